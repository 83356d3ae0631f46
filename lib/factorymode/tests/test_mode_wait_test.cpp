// A response that never comes: the 15-second wait passes and the step ends.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "factorymode.h"
#include "test_support.h"

namespace {

TEST(TestModeWait, UnansweredPowerOnEndsTheSequenceAfterFifteenSeconds) {
  bttest::TempSysroot root;
  root.write_file("/data/BT_Addr", "OLDOLD");
  bttest::FakeStackServer server([](const bttest::Datagram& d) -> std::vector<uint8_t> {
    switch (d.msg_id()) {
      case 45: return bttest::make_record(46, {0});
      case 47: return bttest::make_record(48, {1});
      default: return {};  // power on is never answered
    }
  });
  bttest::LogCapture log;
  const unsigned char addr[6] = {1, 2, 3, 4, 5, 6};
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(-1, enableTestMode(1, addr));
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(14900));
  EXPECT_LT(waited, std::chrono::milliseconds(18000));
  EXPECT_TRUE(log.has("", 6,
                      "recv_message_timeout@125:[EXT][ext_interlayer][recvMessage()]: select() "
                      "timeout"));
  EXPECT_TRUE(log.has("ext_testmode", 6, "wait 145 failed"));
  EXPECT_TRUE(log.has("ext_testmode", 6, "Power on failed"));
  EXPECT_EQ(3u, server.received().size()) << "nothing after the unanswered power-on";
}

}  // namespace
