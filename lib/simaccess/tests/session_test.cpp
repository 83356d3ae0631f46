// The adaptor against the bundled stack-server emulator: the SIM-side
// stand-in plays a whole session, and single indications built from fields
// arrive as the dispatcher expects them.
#include <android/log.h>

#include "simap_test_util.h"

using bttest::Emulator;
using bttest::LogCapture;
using bttest::TempSysroot;
using simaptest::EventRecorder;
using simaptest::events;
using simaptest::receive_record;

namespace {

// Positions of the lines that start with each prefix, in order; fails when
// one is missing or out of order.
void expect_in_order(const std::string& text, const std::vector<std::string>& prefixes) {
  // The search does not check line starts: each prefix may match anywhere, even mid-line, but only
  // after the end of the previous match. ASSERT_NE returns from this helper alone, so the test
  // goes on after a missing prefix.
  size_t from = 0;
  for (const std::string& p : prefixes) {
    size_t at = text.find(p, from);
    ASSERT_NE(std::string::npos, at) << "missing after offset " << from << ": " << p << "\n" << text;
    // Example: if "event 83 (6 bytes)" ends at offset 40, "event 88" is searched for from offset
    // 40 on, so a match at 12 would not count.
    from = at + p.size();
  }
}

}  // namespace

// Only the order of the expected lines is checked in both outputs; other lines may fall between
// them.
TEST(SimapSession, SimServiceAnswersTheEmulatorsSession) {
  TempSysroot root;
  Emulator emu;
  ASSERT_TRUE(emu.ready());
  auto r = bttest::run_process(bttest::build_path("bin/sim_service"), {},
                               {"ANDROID_LOG_TAGS=*:w"}, 20000);
  EXPECT_EQ(0, r.exit_status) << r.out << r.err;
  expect_in_order(r.out, {"event 83 (6 bytes)", "event 88 (12 bytes)", "event 85 (16 bytes)",
                          "event 99 (0 bytes)", "event 89", "event 101 (270 bytes): APDU 00 a4 00 04 02 3f 00",
                          "event 90", "event 100", "event 86 (6 bytes): disconnected, cid=1",
                          "event 84", "done"});
  // The emulator's own log shows each request the service sent, with its size, in the order it
  // arrived.
  expect_in_order(emu.output(), {"SIMAP_ACTIVATE_REQ(2400) 28 bytes", "SIMAP_AUTH_RSP(2402) 34 bytes",
                                 "SIM_CONNECT_CNF(2428) 78 bytes", "SIM_APDU_CNF(2430) 294 bytes",
                                 "SIM_DISCONNECT_CNF(2431) 34 bytes",
                                 "SIMAP_DEACTIVATE_REQ(2401) 28 bytes"});
}

TEST(SimapSession, EmulatorSendsIndicationsWithTheGivenFields) {
  TempSysroot root;
  Emulator emu;
  ASSERT_TRUE(emu.ready());
  int fd = bt_simap_init_socket();
  ASSERT_GE(fd, 0);
  EventRecorder recorder;
  LogCapture log;

  // The log line shows lap padded to eight hex digits and uap and nap as given.
  ASSERT_TRUE(emu.control("simap CONNECT_IND cid=3 lap=0x12 uap=0x34 nap=0x5678"));
  IlmMessage msg;
  // 44 is the whole datagram's length as recv returned it.
  ASSERT_EQ(44, receive_record(fd, &msg));
  btzem_simap_handle_message(&msg);
  EXPECT_TRUE(log.has("BTSIMAP_EXT_HDL", ANDROID_LOG_INFO,
                      "SIMAP CONNECT_IND: cid=3; lap=00000012, uap=34, nap=5678\n"));

  // A numeric id is accepted where a name was. Bytes 4 to 10 of the copied event data carry 01
  // from type, 00 09 00 around len, and the apdu bytes 00 a4.
  ASSERT_TRUE(emu.control("simap 2425 type=1 apdu=00:a4 len=9"));
  ASSERT_EQ(298, receive_record(fd, &msg));
  btzem_simap_handle_message(&msg);
  // The CONNECT_IND above raised events()[0], so this is the second event.
  ASSERT_EQ(2u, events().size());
  EXPECT_EQ(SIM_EVENT_APDU_REQ, events()[1].event);
  EXPECT_EQ("01 00 09 00 00 a4 00", bttest::hex({events()[1].bytes.begin() + 4,
                                                 events()[1].bytes.begin() + 11}));

  ASSERT_TRUE(emu.control("simap sim_connect_req"));
  EXPECT_EQ(28, receive_record(fd, &msg)) << "indications without data are bare headers";

  // An unknown field, a value too big for its field and a request id all make the control call
  // return false.
  EXPECT_FALSE(emu.control("simap CONNECT_IND status=1")) << "a field the record lacks";
  EXPECT_FALSE(emu.control("simap CONNECT_IND cid=256"));
  EXPECT_FALSE(emu.control("simap 2404")) << "a request, not an indication";

  // With the script off, requests are only recorded.
  ASSERT_TRUE(emu.control("set simap.script 0"));
  // The request still reaches the emulator, but no reply comes back within 300 ms, so
  // receive_record returns -1.
  btzem_simap_activate_req();
  EXPECT_EQ(-1, receive_record(fd, &msg, 300));
  bt_simap_deinit_socket();
}
