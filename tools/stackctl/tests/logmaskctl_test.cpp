// logmaskctl: the log-mask request alone, with its own channel messages.
#include "tool_fixture.h"

using bttest::make_record;

class Logmaskctl : public ToolTest {};

TEST_F(Logmaskctl, SendsTheMaskWithCarriageReturnSendLines) {
  answers[33] = make_record(34, {1});
  expect_output(logmaskctl({"0x3", "300", "0"}),
                "set log mask to : trace=0x3, primitive=44, prompt=0\n"
                "send msg success : 40\r"
                "[JNI] recv resp=34, bytes=33\n"
                "set log mask success\n");
  expect_log_mask_request(3, 44, 0);
}

TEST_F(Logmaskctl, UsageWithFewerThanThreeArgumentsSendsNothing) {
  expect_output(logmaskctl({"1", "2"}),
                "Usage : logmask trace primitive prompt\n"
                "trace : bit mask of trace group\n"
                "primitive : set other than 0 to mask primitive log\n"
                "prompt : set other than 0 to mask prompt log\n");
  EXPECT_TRUE(received().empty());
}

TEST_F(Logmaskctl, FailedRequestStillEndsWithZero) {
  answers[33] = make_record(34, {0});
  auto r = logmaskctl({"1", "0", "0"});
  EXPECT_EQ(0, r.exit_status);
  EXPECT_NE(std::string::npos, r.out.find("set log mask failed\n"));
  answers[33] = make_record(36, {1});
  r = logmaskctl({"1", "0", "0"});
  EXPECT_NE(std::string::npos,
            r.out.find("[JNI] recv resp=36 is mismatch, expected : 34\nset log mask failed\n"));
}

TEST_F(Logmaskctl, CannotRunWhileTheNameIsHeld) {
  bttest::AbstractNameHolder holder("btlogmask");
  ASSERT_TRUE(holder.ok());
  auto r = logmaskctl({"1", "0", "0"});
  EXPECT_EQ(255, r.exit_status);
  EXPECT_EQ("[ERR] bind hfg api socket failed : Address already in use, errno=98\n", r.out);
  EXPECT_TRUE(received().empty());
}
