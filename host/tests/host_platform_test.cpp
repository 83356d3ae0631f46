// The host platform layer: properties, fixed paths, the descriptor log call
// and the ANDROID_LOG_TAGS filter.
#include <android/log.h>
#include <cutils/properties.h>
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "btplatform/sysroot.h"
#include "test_support.h"
#include "xlog/xlog.h"

using bttest::LogCapture;
using bttest::TempSysroot;

TEST(Properties, ValueIsFileContentWithOneNewlineDropped) {
  const struct {
    const char* name;
    const char* content;
    const char* value;
  } cases[] = {
      {"persist.bt.virtualsniff", "1\n", "1"},
      {"persist.bt.virtualsniff", "two lines\n\n", "two lines\n"},
      {"persist.bt.virtualsniff", "", ""},
      // Names past the old 32-character bound, as the platform takes them.
      {"persist.bt.virtualsniff.max_packets", "10000", "10000"},
  };
  TempSysroot root;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    char value[PROPERTY_VALUE_MAX];
    root.set_property(c.name, c.content);
    EXPECT_EQ(static_cast<int>(strlen(c.value)), property_get(c.name, value, "0"));
    EXPECT_STREQ(c.value, value);
  }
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
// process that logs one line at each priority ("<tag> <V|D|I|W|E>") under the
// tags "probe" and "other".
class LogTags : public testing::Test {
 protected:
  // Runs the probe with ANDROID_LOG_TAGS set to tags (unset when null) and
  // checks which of its lines come out.
  void expect_lines(const char* tags, const std::vector<std::string>& shown,
                    const std::vector<std::string>& hidden) {
    const std::string probe = bttest::build_path("tests/host_log_probe");
    auto r = tags != nullptr
                 ? bttest::run_process(probe, {}, {std::string("ANDROID_LOG_TAGS=") + tags})
                 : bttest::run_process("/usr/bin/env", {"-u", "ANDROID_LOG_TAGS", probe});
    EXPECT_EQ(0, r.exit_status);
    for (const std::string& line : shown) EXPECT_NE(std::string::npos, r.err.find(line)) << line;
    for (const std::string& line : hidden) EXPECT_EQ(std::string::npos, r.err.find(line)) << line;
  }
};

TEST_F(LogTags, VerboseShowsDebugAndVerboseLines) {
  expect_lines("*:v", {"probe V", "probe D", "other D"}, {});
}

TEST_F(LogTags, ErrorShowsOnlyErrors) { expect_lines("*:e", {"probe E"}, {"probe W", "probe I"}); }

TEST_F(LogTags, OneTagSetApart) {
  expect_lines("other:d *:e", {"other D", "probe E"}, {"probe D"});
}

TEST_F(LogTags, UnsetKeepsTheHostDefault) { expect_lines(nullptr, {"probe I"}, {"probe D"}); }
