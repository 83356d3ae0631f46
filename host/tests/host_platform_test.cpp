// The host platform layer: properties, fixed paths, the descriptor log call
// and the ANDROID_LOG_TAGS filter.
#include <android/log.h>
#include <cutils/properties.h>
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "btplatform/sysroot.h"
#include "test_support.h"
#include "xlog/xlog.h"

using bttest::LogCapture;
using bttest::TempSysroot;

TEST(Properties, ValueIsFileContentWithOneNewlineDropped) {
  TempSysroot root;
  char value[PROPERTY_VALUE_MAX];
  root.set_property("persist.bt.virtualsniff", "1\n");
  EXPECT_EQ(1, property_get("persist.bt.virtualsniff", value, "0"));
  EXPECT_STREQ("1", value);

  root.set_property("persist.bt.virtualsniff", "two lines\n\n");
  EXPECT_EQ(10, property_get("persist.bt.virtualsniff", value, "0"));
  EXPECT_STREQ("two lines\n", value);

  root.set_property("persist.bt.virtualsniff", "");
  EXPECT_EQ(0, property_get("persist.bt.virtualsniff", value, "0"));
  EXPECT_STREQ("", value);

  // Names past the old 32-character bound, as the platform takes them.
  root.set_property("persist.bt.virtualsniff.max_packets", "10000");
  EXPECT_EQ(5, property_get("persist.bt.virtualsniff.max_packets", value, "0"));
  EXPECT_STREQ("10000", value);
}

TEST(Properties, MissingFileGivesTheDefault) {
  TempSysroot root;
  char value[PROPERTY_VALUE_MAX];
  EXPECT_EQ(1, property_get("persist.bt.unset", value, "0"));
  EXPECT_STREQ("0", value);
  EXPECT_EQ(0, property_get("persist.bt.unset", value, nullptr));
  EXPECT_STREQ("", value);
}

TEST(Properties, LongValueIsCutAndNamesCannotLeaveTheFolder) {
  TempSysroot root;
  char value[PROPERTY_VALUE_MAX];
  memset(value, 'x', sizeof(value));
  root.set_property("long.value", std::string(500, 'a'));
  EXPECT_EQ(PROPERTY_VALUE_MAX - 1, property_get("long.value", value, "0"));
  EXPECT_EQ('\0', value[PROPERTY_VALUE_MAX - 1]);

  root.write_file("/data/secret", "s");
  EXPECT_EQ(1, property_get("../secret", value, "d"));
  EXPECT_STREQ("d", value);
}

TEST(Sysroot, FixedPathsResolveUnderTheRootOrStandAsTheyAre) {
  char out[64];
  {
    TempSysroot root;
    ASSERT_NE(nullptr, bt_sysroot_path("/data/BT_Addr", out, sizeof(out)));
    EXPECT_EQ(root.root() + "/data/BT_Addr", out);
  }
  unsetenv("BT_SYSROOT");
  ASSERT_NE(nullptr, bt_sysroot_path("/data/BT_Addr", out, sizeof(out)));
  EXPECT_STREQ("/data/BT_Addr", out);
  // Too long for the buffer: refused, nothing written past it.
  char small[8];
  errno = 0;
  EXPECT_EQ(nullptr, bt_sysroot_path("/data/BT_Addr", small, sizeof(small)));
  EXPECT_EQ(ENAMETOOLONG, errno);
  EXPECT_STREQ("", small);
}

TEST(DescriptorLog, KeepsTagPriorityAndFormatsValues) {
  LogCapture log;
  XLOG_SITE("BTSIMAP_PORTING", ANDROID_LOG_ERROR, "%s@%d:Sending msg failed: %s, %d",
            "bt_simap_send_msg_socket", 272, "Broken pipe", 32);
  XLOG_SITE("", ANDROID_LOG_INFO, "public static final int X = %u;", 2900u);
  auto lines = log.lines();
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ("BTSIMAP_PORTING", lines[0].tag);
  EXPECT_EQ(ANDROID_LOG_ERROR, lines[0].priority);
  EXPECT_EQ("bt_simap_send_msg_socket@272:Sending msg failed: Broken pipe, 32", lines[0].text);
  EXPECT_EQ("", lines[1].tag);  // an empty tag stays empty
  EXPECT_EQ(ANDROID_LOG_INFO, lines[1].priority);
  EXPECT_EQ("public static final int X = 2900;", lines[1].text);
}

// ANDROID_LOG_TAGS is read when the host layer loads: check it on a child
// process that logs one line at each priority.
class LogTags : public testing::Test {
 protected:
  std::string run_with(const std::string& tags) {
    auto r = bttest::run_process(bttest::build_path("tests/host_log_probe"), {},
                                 {"ANDROID_LOG_TAGS=" + tags});
    EXPECT_EQ(0, r.exit_status);
    return r.err;
  }
};

TEST_F(LogTags, VerboseShowsDebugAndVerboseLines) {
  std::string err = run_with("*:v");
  EXPECT_NE(std::string::npos, err.find("probe V"));
  EXPECT_NE(std::string::npos, err.find("probe D"));
  EXPECT_NE(std::string::npos, err.find("other D"));
}

TEST_F(LogTags, ErrorShowsOnlyErrors) {
  std::string err = run_with("*:e");
  EXPECT_EQ(std::string::npos, err.find("probe W"));
  EXPECT_EQ(std::string::npos, err.find("probe I"));
  EXPECT_NE(std::string::npos, err.find("probe E"));
}

TEST_F(LogTags, OneTagSetApart) {
  std::string err = run_with("other:d *:e");
  EXPECT_NE(std::string::npos, err.find("other D"));
  EXPECT_EQ(std::string::npos, err.find("probe D"));
  EXPECT_NE(std::string::npos, err.find("probe E"));
}

TEST_F(LogTags, UnsetKeepsTheHostDefault) {
  auto r = bttest::run_process("/usr/bin/env", {"-u", "ANDROID_LOG_TAGS",
                                                bttest::build_path("tests/host_log_probe")});
  EXPECT_EQ(std::string::npos, r.err.find("probe D"));
  EXPECT_NE(std::string::npos, r.err.find("probe I"));
}
