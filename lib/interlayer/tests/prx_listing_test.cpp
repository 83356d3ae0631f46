// The proximity message-number listing: every line, in order, at info
// priority with no tag.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ext_interlayer.h"
#include "test_support.h"

namespace {

// The 31 lines print_message_id logs, in order. Each is a complete constant declaration, and every
// group's start constant shares its value with the group's first member.
const char* const kExpected[] = {
    "public static final int MSG_ID_BT_PRXM_GROUP_START = 2900;",
    "public static final int MSG_ID_BT_PRXM_CONNECT_REQ = 2900;",
    "public static final int MSG_ID_BT_PRXM_CONNECT_CNF = 2901;",
    "public static final int MSG_ID_BT_PRXM_DISCONNECT_REQ = 2902;",
    "public static final int MSG_ID_BT_PRXM_DISCONNECT_IND = 2903;",
    "public static final int MSG_ID_BT_PRXM_GET_CAPABILITY_REQ = 2904;",
    "public static final int MSG_ID_BT_PRXM_GET_CAPABILITY_CNF = 2905;",
    "public static final int MSG_ID_BT_PRXM_GET_REMOTE_TXPOWER_REQ = 2906;",
    "public static final int MSG_ID_BT_PRXM_GET_REMOTE_TXPOWER_CNF = 2907;",
    "public static final int MSG_ID_BT_PRXM_SET_PATHLOSS_REQ = 2908;",
    "public static final int MSG_ID_BT_PRXM_SET_PATHLOSS_CNF = 2909;",
    "public static final int MSG_ID_BT_PRXM_SET_LINKLOSS_REQ = 2910;",
    "public static final int MSG_ID_BT_PRXM_SET_LINKLOSS_CNF = 2911;",
    "public static final int MSG_ID_BT_PRXM_GET_RSSI_REQ = 2912;",
    "public static final int MSG_ID_BT_PRXM_GET_RSSI_CNF = 2913;",
    "public static final int MSG_ID_BT_PRXM_GROUP_END = 2916;",
    "public static final int MSG_ID_BT_PRXR_GROUP_START = 3000;",
    "public static final int MSG_ID_BT_PRXR_REGISTER_REQ = 3000;",
    "public static final int MSG_ID_BT_PRXR_REGISTER_CNF = 3001;",
    "public static final int MSG_ID_BT_PRXR_DEREGISTER_REQ = 3002;",
    "public static final int MSG_ID_BT_PRXR_DEREGISTER_CNF = 3003;",
    "public static final int MSG_ID_BT_PRXR_AUTHORIZE_IND = 3004;",
    "public static final int MSG_ID_BT_PRXR_AUTHORIZE_RSP = 3005;",
    "public static final int MSG_ID_BT_PRXR_CONNECT_IND = 3006;",
    "public static final int MSG_ID_BT_PRXR_DISCONNECT_REQ = 3007;",
    "public static final int MSG_ID_BT_PRXR_DISCONNECT_IND = 3008;",
    "public static final int MSG_ID_BT_PRXR_PATHLOSS_IND = 3009;",
    "public static final int MSG_ID_BT_PRXR_LINKLOSS_IND = 3010;",
    "public static final int MSG_ID_BT_PRXR_UPDATE_TXPOWER_REQ = 3011;",
    "public static final int MSG_ID_BT_PRXR_UPDATE_TXPOWER_CNF = 3012;",
    "public static final int MSG_ID_BT_PRXR_GROUP_END = 3013;",
};
// Element count of kExpected, used for both the expected total and the wrap-around index.
constexpr size_t kCount = sizeof(kExpected) / sizeof(kExpected[0]);

// Two calls check that the listing keeps no state between calls: the second writes exactly the
// same lines again.
TEST(MessageIdListing, TwoCallsWriteTheSameThirtyOneLinesInOrder) {
  // The assert ties the table's size to the count in the test's name at compile time.
  static_assert(kCount == 31, "31 constants");
  bttest::LogCapture log;
  print_message_id();
  print_message_id();
  // All captured lines, of every tag, so any extra line from print_message_id breaks the count.
  std::vector<bttest::LogLine> lines = log.lines();
  ASSERT_EQ(2 * kCount, lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    // Every line is untagged and at priority 4.
    EXPECT_EQ("", lines[i].tag) << i;
    EXPECT_EQ(4, lines[i].priority) << i;
    EXPECT_EQ(kExpected[i % kCount], lines[i].text) << i;
  }
}

}  // namespace
