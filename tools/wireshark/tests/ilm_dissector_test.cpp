// The dissector reads what the emulator and the tap write: every kind of
// record the layer sends and receives, by name and field. Its names are the
// project's own tables'.
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

// Runs a session of stackctl, pcmclient, factorytool and sim_service against the emulator while
// the emulator and the ilmtap collector each write a capture, then runs tshark with the Lua
// dissector over both captures to check record names and chosen decoded fields. A second test runs
// the name generation script in check mode against the build tree. find_program locates tshark,
// capinfos and friends, and decode builds each tshark command line. The order matters: the
// emulator, the collector and the imaging name holder must be up before any client runs, and the
// collector is stopped before its capture is decoded.
const std::string kSource = BT_SOURCE_DIR;
const std::string kDissector = kSource + "/tools/wireshark/ilm.lua";

// Only these three directories are searched, in this order, and PATH is not consulted; an empty
// string means not found, which the tests use to skip.
std::string find_program(const std::string& name) {
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    std::string path = std::string(dir) + "/" + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return "";
}

// tshark with the dissector over a capture: one line per packet, the
// fields given, '|' apart.
std::vector<std::string> decode(const std::string& capture, const std::vector<std::string>& fields,
                                const std::string& filter = "") {
  // Field output with '|' as separator gives one line per packet, e.g. three logmask fields come
  // back as "0x000001ff|1|0".
  std::vector<std::string> args = {"-X", "lua_script:" + kDissector, "-r", capture, "-T",
                                   "fields", "-E", "separator=|"};
  // The display filter keeps only packets of the chosen msg_id, so each expectation below sees a
  // single record kind.
  if (!filter.empty()) args.insert(args.end(), {"-Y", filter});
  for (const std::string& f : fields) args.insert(args.end(), {"-e", f});
  // HOME points at the test sysroot so tshark reads no preferences or plugins from the user's own
  // home.
  bttest::ProcessResult r = bttest::run_process(find_program("tshark"), args,
                                                {"HOME=" + std::string(getenv("BT_SYSROOT"))});
  EXPECT_EQ(0, r.exit_status) << r.err;
  return bttest::lines_of(r.out);
}

}  // namespace

// The generated names of the dissector are what the emulator and the
// layer's headers name today.
TEST(IlmDissector, NamesAreTheProjectsTables) {
  if (access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "bash is not installed";
  bttest::ProcessResult r =
      bttest::run_process("/bin/bash", {kSource + "/scripts/gen-ilm-names.sh", "--check",
                                        bttest::build_path("")});
  EXPECT_EQ(0, r.exit_status) << r.err;
}

// A session of every piece that talks to the stack server, captured by the
// emulator and by the tap: tshark names each record and decodes its main
// fields; capinfos takes both files.
TEST(IlmDissector, DecodesEveryRecordKindOfASession) {
  if (find_program("tshark").empty()) GTEST_SKIP() << "tshark is not installed";
  bttest::TempSysroot root;
  root.write_file("/data/BT_Addr", "OLDOLD");
  // The tap property names the socket the collector binds, and the assert below waits for that
  // binding before any client runs, so the tap sees the whole session.
  root.set_property("persist.bt.adp.ipc_tap", "bt.tap.dissector");
  std::string emu_capture = root.path("/emu.pcap");
  std::string tap_capture = root.path("/tap.pcap");
  bttest::Emulator emu({"--pcap", emu_capture});
  ASSERT_TRUE(emu.ready());
  bttest::BackgroundProcess collector(bttest::build_path("bin/ilmtap"),
                                      {"bt.tap.dissector", "-w", tap_capture},
                                      root.path("/ilmtap.out"));
  ASSERT_TRUE(bttest::abstract_name_bound("bt.tap.dissector"));
  // Keeps this abstract name bound for the whole test; it is the name the emulator is later told
  // to send the imaging record to.
  bttest::AbstractNameHolder imaging("bt.ext.adp.bip.mr2");
  ASSERT_TRUE(imaging.ok());

  auto run = [](const char* program, std::vector<std::string> args) {
    bttest::ProcessResult r = bttest::run_process(bttest::build_path(std::string("bin/") + program),
                                                  args);
    EXPECT_EQ(0, r.exit_status) << program << " " << r.out << r.err;
  };
  // Each argument list is one stackctl run. Command 6, the device database listing, sends no
  // request, so it would add no record.
  for (auto args : std::vector<std::vector<std::string>>{{"1", "1ff", "1", "0"},
                                                         {"2", "x.log"},
                                                         {"3", "0x10"},
                                                         {"4"},
                                                         {"5", "a", "b"},
                                                         {"7"},
                                                         {"8"},
                                                         {"9", "13:71:DA:7D:1A:00"}}) {
    run("stackctl", args);
  }
  run("pcmclient", {"set-pcm", "23100000"});
  run("pcmclient", {"switch-pcm", "01"});
  run("pcmclient", {"sco-accept", "1"});
  run("factorytool", {"enter", "00:11:22:33:44:55"});
  run("factorytool", {"leave"});
  run("sim_service", {});
  ASSERT_TRUE(emu.control("send bt.ext.adp.bip.mr2 702 00"));
  collector.stop();

  // A set's count is 0 or 1, so the check below asks only that each name appears; the Info column
  // must equal the name exactly.
  const std::set<std::string> every = {
      "SET_LOG_MASK", "SET_LOG_MASK_CNF", "LOG_TO_FILE", "LOG_TO_FILE_CNF", "INSPECT_CONTEXT",
      "INSPECT_CONTEXT_CNF", "MANUAL_DUMP", "TEST_CMD", "DISCONNECT_ALL", "DISCONNECT_ALL_CNF",
      "ALLOW_LINK", "ALLOW_LINK_CNF", "GET_LINK_KEY", "GET_LINK_KEY_CNF", "SET_PCM",
      "SET_PCM_CNF", "SWITCH_PCM", "SWITCH_PCM_CNF", "SET_SCO_ACCEPT", "SET_SCO_ACCEPT_CNF",
      "TESTMODE_SET", "TESTMODE_SET_CNF", "TESTMODE_SWITCH_PORT", "TESTMODE_SWITCH_PORT_CNF",
      "TESTMODE_POWERON", "TESTMODE_POWERON_CNF", "TESTMODE_WRITE_SCAN_ENABLE",
      "TESTMODE_WRITE_SCAN_ENABLE_CNF", "TESTMODE_POWEROFF", "TESTMODE_POWEROFF_CNF",
      "SIMAP_ACTIVATE_REQ", "ACTIVATE_CNF", "AUTH_REQ", "SIMAP_AUTH_RSP", "CONNECT_IND",
      "SIM_CONNECT_REQ", "SIM_CONNECT_CNF", "SIM_APDU_REQ", "SIM_APDU_CNF",
      "SIMAP_DEACTIVATE_REQ", "DEACTIVATE_CNF"};
  for (const std::string& capture : {emu_capture, tap_capture}) {
    SCOPED_TRACE(capture);
    std::set<std::string> seen;
    for (const std::string& line : decode(capture, {"_ws.col.Info"})) seen.insert(line);
    for (const std::string& name : every) EXPECT_EQ(1u, seen.count(name)) << name;

    // The expectations are whole vectors, so each filter must match exactly one packet per
    // capture. For example, stackctl "1 1ff 1 0" gives trace 0x000001ff, primitive 1 and prompt 0.
    EXPECT_EQ(std::vector<std::string>({"0x000001ff|1|0"}),
              decode(capture, {"ilm.logmask.trace", "ilm.logmask.primitive", "ilm.logmask.prompt"},
                     "ilm.msg_id == 33"));
    EXPECT_EQ(std::vector<std::string>({"1|0x005a020c|4|1"}),
              decode(capture, {"ilm.result", "ilm.linkkey.cod", "ilm.linkkey.type",
                               "ilm.linkkey.persist"},
                     "ilm.msg_id == 196"));
    // Eight hex digits from set-pcm make 4 bytes, hence the length 4.
    EXPECT_EQ(std::vector<std::string>({"4|23100000"}),
              decode(capture, {"ilm.pcm.len", "ilm.pcm.data"}, "ilm.msg_id == 39"));
    EXPECT_EQ(std::vector<std::string>({"3"}),
              decode(capture, {"ilm.testmode.scan"}, "ilm.msg_id == 109"));
    // The APDU length depends on what sim_service sends, so only its presence is checked.
    std::vector<std::string> apdu = decode(capture, {"ilm.sim.apdu_len"}, "ilm.msg_id == 2425");
    ASSERT_EQ(1u, apdu.size());
    EXPECT_NE("", apdu[0]);
    std::vector<std::string> dirs = decode(capture, {"ilm.dir"}, "ilm.msg_id == 2400");
    EXPECT_EQ(std::vector<std::string>({"0"}), dirs) << "the SIM side's request goes to the server";
  }
  // The imaging indication the emulator sent, by its range.
  EXPECT_EQ(std::vector<std::string>({"BIPI_ENABLE_CNF|initiator"}),
            decode(emu_capture, {"_ws.col.Info", "ilm.bip.role"}, "ilm.msg_id == 702"));

  // capinfos is optional; when it is installed, it must accept both capture files.
  std::string capinfos = find_program("capinfos");
  if (!capinfos.empty()) {
    for (const std::string& capture : {emu_capture, tap_capture}) {
      bttest::ProcessResult r = bttest::run_process(capinfos, {capture});
      EXPECT_EQ(0, r.exit_status) << r.out << r.err;
    }
  }
}
