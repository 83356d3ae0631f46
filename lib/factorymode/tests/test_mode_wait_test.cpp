// The 15-second limits: a response that never comes, and a stack server
// that stops reading.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "factorymode.h"
#include "test_support.h"

namespace {

// Enters test mode, which must fail, and checks that it took `limits` times
// 15 seconds (plus slack).
void expect_entering_fails_after(int limits) {
  const unsigned char addr[6] = {1, 2, 3, 4, 5, 6};
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(-1, enableTestMode(1, addr));
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(limits * 15000 - 100));
  EXPECT_LT(waited, std::chrono::milliseconds(limits * 15000 + 3000 * limits));
}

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
  expect_entering_fails_after(1);
  EXPECT_TRUE(log.has("", 6,
                      "recv_message_timeout@125:[EXT][ext_interlayer][recvMessage()]: select() "
                      "timeout"));
  EXPECT_TRUE(log.has("ext_testmode", 6, "wait 145 failed"));
  EXPECT_TRUE(log.has("ext_testmode", 6, "Power on failed"));
  EXPECT_EQ(3u, server.received().size()) << "nothing after the unanswered power-on";
}

// A stack server that stops reading: each send waits its 15 seconds, no
// more, and fails with the send lines; the query fails, so entering is
// attempted and its first request fails the same way.
TEST(TestModeWait, StalledServerEndsEachSendAfterFifteenSeconds) {
  bttest::TempSysroot root;
  root.write_file("/data/BT_Addr", "OLDOLD");
  bttest::StalledStackServer server;
  ASSERT_TRUE(server.ok());
  bttest::LogCapture log;
  expect_entering_fails_after(2);  // the query's send, then entering's first
  std::vector<std::string> errors;
  for (const bttest::LogLine& l : log.lines()) {
    if (l.priority == 6) errors.push_back(l.text);
  }
  const std::string send_failed =
      "send_message@157:[EXT][ext_interlayer][sendMessage()]: send failed: Connection timed "
      "out(errno=110)";
  EXPECT_EQ((std::vector<std::string>{send_failed, "send msg(45) failed", "Test command failed",
                                      send_failed, "send msg(47) failed",
                                      "Switch server port failed"}),
            errors);
}

}  // namespace
