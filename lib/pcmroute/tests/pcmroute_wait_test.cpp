// A stack server that never answers: the 5-second wait passes and the
// request counts as done (it went out); no answer byte is logged for it.
#include <gtest/gtest.h>

#include <chrono>

#include "pcmroute.h"
#include "test_support.h"

namespace {

TEST(PcmRouteWait, UnansweredSettingSucceedsAfterFiveSeconds) {
  bttest::TempSysroot root;
  bttest::FakeStackServer server;  // records, never answers
  bttest::LogCapture log;
  const unsigned char data[4] = {0x23, 0x10, 0x00, 0x00};
  testing::internal::CaptureStdout();
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(0, setPCM(data, 4));
  auto waited = std::chrono::steady_clock::now() - start;
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_GE(waited, std::chrono::milliseconds(4900));
  EXPECT_LT(waited, std::chrono::milliseconds(7000));
  EXPECT_NE(std::string::npos, out.find("[JNI] timeout waiting response, in 5 milliseconds\n"));
  EXPECT_TRUE(log.has("btpcm", 3, "setPCM success\n"));
  EXPECT_EQ(1u, server.received().size());

  // The record still holds the accept value that was sent; it is not the
  // stack server's answer.
  log.clear();
  testing::internal::CaptureStdout();
  EXPECT_EQ(0, setSCOAccept(1));
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(log.has("btpcm", 3, "setSCOAccept returns 1\n"));
  EXPECT_TRUE(log.has("btpcm", 3, "setSCOAccept success\n"));
}

}  // namespace
