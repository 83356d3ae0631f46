// The adaptor's socket: what goes on the wire, the way back to the adaptor
// itself, draining, and the socket's life.
#include <android/log.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>

#include "btplatform/cutils_sockets.h"
#include "simap_test_util.h"

using bttest::AbstractNameHolder;
using bttest::Datagram;
using bttest::FakeStackServer;
using bttest::LogCapture;
using bttest::TempSysroot;
using simaptest::EventRecorder;
using simaptest::events;
using simaptest::receive_record;
using simaptest::SimapWire;

namespace {

const char kPorting[] = "BTSIMAP_PORTING";
// The whole line is compared exactly, the text after the function name included.
const char kNotInitialized[] = "bt_simap_send_msg_socket@278:Socket is not yet initialized.";


// Starts a program that lives until it is killed, and returns once it runs
// it: the pipe's end that the child holds is closed by its exec.
pid_t start_lingering_program() {
  // Both ends are close-on-exec, so a successful execl closes the child's write end. A failed exec
  // reaches _exit, which closes it as well. Either way the parent's read sees end of file without
  // anything being written.
  int exec_seen[2];
  if (pipe2(exec_seen, O_CLOEXEC) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
    _exit(127);
  }
  // The parent closes its own write end first; otherwise read would never see end of file.
  close(exec_seen[1]);
  char c;
  TEMP_FAILURE_RETRY(read(exec_seen[0], &c, 1));
  close(exec_seen[0]);
  return pid;
}

// A pid of 0 or -1 would make kill signal a whole group or every process it may signal, so it is
// skipped. waitpid reaps the killed child.
void end_program(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// A peer that keeps sending: every datagram that the drain takes (and logs)
// brings another, up to kRefills.
constexpr int kRefills = 100000;
// The logger callback takes no context, so the peer's socket, address and count live in globals.
int g_refill_fd = -1;
sockaddr_un g_adaptor_addr;
socklen_t g_adaptor_len = 0;
int g_drained = 0;

// This runs for every log line once installed, but only the drain's per-datagram line sends a
// refill. MSG_DONTWAIT makes a full queue drop the send rather than block inside the drain.
void refilling_logger(const struct __android_logger_data*, const char* message) {
  if (strcmp(message, "Clearing socket...") != 0) return;
  if (++g_drained < kRefills) {
    sendto(g_refill_fd, "x", 1, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&g_adaptor_addr),
           g_adaptor_len);
  }
}

// Counts only lines of the adaptor's tag whose text equals text exactly.
size_t count_lines(const LogCapture& log, const std::string& text) {
  size_t n = 0;
  for (const auto& l : log.with_tag(kPorting)) n += l.text == text ? 1 : 0;
  return n;
}

}  // namespace

using SimapTransport = SimapWire;

TEST_F(SimapTransport, BareSendIsTheHeaderFromTheAdaptorsName) {
  LogCapture log;
  bt_simap_send_msg(2400, nullptr, 0);
  Datagram d = only_datagram();
  ASSERT_EQ(28u, d.bytes.size());
  EXPECT_EQ("@bt.ext.adp.simap.mr2", d.sender);
  // All zeros except msg_id at offsets 4 and 5, low byte first (0x0960 = 2400), and 2 at offset
  // 12.
  std::vector<uint8_t> expected(28, 0);
  expected[4] = 0x60;  // 2400
  expected[5] = 0x09;
  expected[12] = 2;    // src_mod
  EXPECT_EQ(bttest::hex(expected), bttest::hex(d.bytes));
  // Here the log shows mod 0 while offset 12 of the header holds 2.
  EXPECT_TRUE(log.has(kPorting, ANDROID_LOG_INFO, "bt_simap_send_msg_socket, msg:[2400] mod:[0]"));
}

TEST_F(SimapTransport, LocalHeaderIsWrittenOverTheCallersFirstBytes) {
  const uint8_t area[6] = {0xAA, 0xBB, 0xCC, 0xDD, 0x05, 0x06};
  bt_simap_send_msg(2402, area, sizeof(area));
  Datagram d = only_datagram();
  ASSERT_EQ(34u, d.bytes.size());
  // The 6 data bytes follow the 28-byte header. The caller's first four bytes arrive as 01 00 06
  // 00; bytes 30 and 31 hold the data length 6, low byte first, and the last two bytes pass
  // through.
  EXPECT_EQ("01 00 06 00 05 06", bttest::hex(simaptest::slice(d, 28, 6)));
  EXPECT_EQ(0u, d.u32_at(16)) << "dest_mod 0: the stack server";
  // The caller's array is unchanged, so the header went into the sent bytes only.
  EXPECT_EQ(0xAA, area[0]) << "the caller's bytes stay as they were";
}

TEST_F(SimapTransport, WholeDataAreaGoesAndALongerOneIsRefused) {
  std::vector<uint8_t> area(ILM_DATA_SIZE + 1, 0x5A);
  bt_simap_send_msg(2433, area.data(), static_cast<uint16_t>(ILM_DATA_SIZE));
  Datagram d = only_datagram();
  // 28 header bytes plus 2048 data bytes; the length field at offset 30 holds 2048, and the last
  // byte, at 2075, is the caller's 0x5A.
  ASSERT_EQ(2076u, d.bytes.size());
  EXPECT_EQ(2048, d.u16_at(30));
  EXPECT_EQ(0x5A, d.bytes[2075]);

  // With a fresh server, received()[0] is the next datagram and not the one checked above.
  restart_server();
  LogCapture log;
  bt_simap_send_msg(2433, area.data(), static_cast<uint16_t>(ILM_DATA_SIZE + 1));
  // This bare send works as a marker. If it is the first datagram to arrive, the 2049-byte one was
  // refused before anything was sent.
  bt_simap_send_msg(2400, nullptr, 0);
  ASSERT_TRUE(server_->wait_for(1));
  EXPECT_EQ(2400u, server_->received()[0].msg_id()) << "the over-long message never left";
  EXPECT_TRUE(log.has(kPorting, ANDROID_LOG_ERROR,
                      "bt_simap_send_msg_socket: msg 2433 not sent: data length 2049 exceeds 2048"));
}

TEST_F(SimapTransport, ToSelfComesBackAndRaisesItsEvent) {
  EventRecorder recorder;
  const uint8_t area[6] = {0, 0, 0, 0, 1, 0};
  bt_simap_send_msg_toself(2405, area, sizeof(area));
  bt_simap_send_msg_toself(2412, nullptr, 0);

  IlmMessage msg;
  // Sends to self come back on the adaptor's own socket with src_mod and dest_mod both 2: 34 bytes
  // with data, 28 without.
  ASSERT_EQ(34, receive_record(fd_, &msg));
  EXPECT_EQ(2u, msg.src_mod);
  EXPECT_EQ(2u, msg.dest_mod);
  btzem_simap_handle_message(&msg);
  ASSERT_EQ(28, receive_record(fd_, &msg));
  btzem_simap_handle_message(&msg);

  ASSERT_EQ(2u, events().size());
  EXPECT_EQ(SIMAP_EVENT_ACTIVATE_CNF, events()[0].event);
  // As on the wire, the first four data bytes become 01 00 06 00.
  EXPECT_EQ("01 00 06 00 01 00", bttest::hex(events()[0].bytes));
  EXPECT_EQ(SIMAP_EVENT_ATR_RSP_SENT_IND, events()[1].event);
  EXPECT_TRUE(server_->received().empty()) << "nothing went to the stack server";
}

TEST_F(SimapTransport, SecondInitKeepsTheSocketThatHoldsTheName) {
  int before = bttest::open_descriptors();
  // A second init returns the fd it already has and opens no descriptor.
  EXPECT_EQ(fd_, bt_simap_init_socket());
  EXPECT_EQ(before, bttest::open_descriptors()) << "no second socket";
  // Proves the bound name still belongs to the fd the caller reads.
  ASSERT_TRUE(server_->send_to_abstract("bt.ext.adp.simap.mr2", bttest::make_record(2406, {0, 0})));
  IlmMessage msg;
  EXPECT_EQ(34, receive_record(fd_, &msg)) << "indications reach the socket the caller reads";
}

TEST_F(SimapTransport, ClearDrainsDatagramsOfAnySizeAndLeavesTheSocketBlocking) {
  // Datagrams of 5 bytes, 2076 bytes, no bytes and one record: each is drained and logged, the
  // empty one too.
  ASSERT_TRUE(server_->send_to_abstract("bt.ext.adp.simap.mr2", {1, 2, 3, 4, 5}));
  ASSERT_TRUE(server_->send_to_abstract("bt.ext.adp.simap.mr2", std::vector<uint8_t>(2076, 7)));
  ASSERT_TRUE(server_->send_to_abstract("bt.ext.adp.simap.mr2", {}));
  ASSERT_TRUE(server_->send_to_abstract("bt.ext.adp.simap.mr2", bttest::make_record(2405, {0, 0})));
  LogCapture log;
  EXPECT_EQ(0, bt_simap_clear_socket_data());
  EXPECT_EQ(4u, count_lines(log, "Clearing socket..."));
  auto lines = log.with_tag(kPorting);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ("Socket clear.", lines.back().text);

  pollfd pfd = {fd_, POLLIN, 0};
  // A zero timeout makes poll report at once that nothing is left.
  EXPECT_EQ(0, poll(&pfd, 1, 0)) << "nothing left waiting";
  // The drain must give the socket back in blocking mode after it set O_NONBLOCK.
  EXPECT_EQ(0, fcntl(fd_, F_GETFL) & O_NONBLOCK);
}

TEST_F(SimapTransport, ClearEndsWhileAPeerKeepsSending) {
  ASSERT_EQ(0, socket_make_sockaddr_un("bt.ext.adp.simap.mr2", ANDROID_SOCKET_NAMESPACE_ABSTRACT,
                                       &g_adaptor_addr, &g_adaptor_len));
  g_refill_fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(g_refill_fd, 0);
  g_drained = 0;
  // The first datagram is sent here; every drained one then brings another, so the socket is never
  // empty when the drain checks it.
  ASSERT_EQ(1, sendto(g_refill_fd, "x", 1, 0, reinterpret_cast<sockaddr*>(&g_adaptor_addr),
                      g_adaptor_len));
  // Verbose priority makes sure the per-datagram line reaches the logger.
  __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
  __android_log_set_logger(refilling_logger);
  int result = bt_simap_clear_socket_data();
  // The logger is put back right away, so later log lines send nothing.
  __android_log_set_logger(__android_log_stderr_logger);
  close(g_refill_fd);
  EXPECT_EQ(0, result);
  EXPECT_GT(g_drained, 0);
  // The drain must end on its own before the peer has sent kRefills datagrams.
  EXPECT_LT(g_drained, kRefills) << "the drain ended before the peer stopped sending";
  EXPECT_EQ(0, fcntl(fd_, F_GETFL) & O_NONBLOCK);
}

// A stack server that stops reading: the send ends after the 5-second limit
// with the transport's failure line.
TEST(SimapSocketLife, StalledServerEndsTheSendAfterFiveSeconds) {
  TempSysroot root;
  bttest::StalledStackServer server;
  ASSERT_TRUE(server.ok());
  ASSERT_GE(bt_simap_init_socket(), 0);
  LogCapture log;
  auto start = std::chrono::steady_clock::now();
  btzem_simap_activate_req();
  auto waited = std::chrono::steady_clock::now() - start;
  // The lower bound of 4900 ms allows for clock slack around the 5-second limit; the upper one
  // leaves room for a slow machine.
  EXPECT_GE(waited, std::chrono::milliseconds(4900));
  EXPECT_LT(waited, std::chrono::milliseconds(15000));
  // ETIMEDOUT is 110 on Linux; the line holds both its text and its number.
  EXPECT_TRUE(log.has(kPorting, ANDROID_LOG_ERROR,
                      "bt_simap_send_msg_socket@272:Sending msg failed: " +
                          std::string(strerror(ETIMEDOUT)) + ", 110"));
  bt_simap_deinit_socket();
}

TEST(SimapSocketLife, SendsWithoutASocketSendNothingAndLog) {
  TempSysroot root;
  FakeStackServer server;
  LogCapture log;
  // Before init, a send only logs; the same holds after a deinit, and the server then gets nothing
  // within 200 ms.
  btzem_simap_activate_req();
  EXPECT_TRUE(log.has(kPorting, ANDROID_LOG_ERROR, kNotInitialized));

  ASSERT_GE(bt_simap_init_socket(), 0);
  EXPECT_EQ(0, bt_simap_deinit_socket());
  log.clear();
  btzem_sim_disconnect_cnf(0);
  EXPECT_TRUE(log.has(kPorting, ANDROID_LOG_ERROR, kNotInitialized));
  EXPECT_FALSE(server.wait_for(1, 200));
}

TEST(SimapSocketLife, DeinitTwiceClosesOnce) {
  TempSysroot root;
  ASSERT_GE(bt_simap_init_socket(), 0);
  LogCapture log;
  EXPECT_EQ(0, bt_simap_deinit_socket());
  // The second deinit returns -1, but it logs its line as well, so two lines are counted.
  EXPECT_EQ(-1, bt_simap_deinit_socket());
  EXPECT_EQ(2u, count_lines(log, " bt_simap_deinit_socket..."));
}

TEST(SimapSocketLife, BindFailureIsReportedAndALaterInitRecovers) {
  TempSysroot root;
  FakeStackServer server;
  LogCapture log;
  {
    // While another socket holds the abstract name, bind fails and init returns -1.
    AbstractNameHolder other("bt.ext.adp.simap.mr2");
    ASSERT_TRUE(other.ok());
    EXPECT_EQ(-1, bt_simap_init_socket());
    EXPECT_TRUE(log.has(kPorting, ANDROID_LOG_ERROR, "bt_simap_init_socket@165:Bind server socket failed."));
  }
  // The holder is gone once its scope ends, and the failed init left nothing behind that blocks
  // this one.
  int fd = bt_simap_init_socket();
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(server.send_to_abstract("bt.ext.adp.simap.mr2", bttest::make_record(2405, {0, 0})));
  IlmMessage msg;
  EXPECT_EQ(34, receive_record(fd, &msg));
  EXPECT_EQ(0, bt_simap_deinit_socket());
}

// Soak: a program that the caller starts between init and deinit does not
// inherit the socket, so while it still runs the name is free again after
// deinit and the next init binds it (BT_SOAK_CYCLES=<n> for more cycles).
TEST(SimapSocketLife, ProgramsStartedMeanwhileDoNotKeepTheName) {
  TempSysroot root;
  const int descriptors = bttest::open_descriptors();
  const int cycles = bttest::soak_cycles(20);
  pid_t program = -1;
  for (int i = 0; i < cycles; ++i) {
    SCOPED_TRACE("cycle " + std::to_string(i));
    // The program from the last cycle is still running here. If it had inherited the socket, the
    // name would still be bound and this init would fail.
    ASSERT_GE(bt_simap_init_socket(), 0) << "the program started in the last cycle holds the name";
    // The old program is ended only after init succeeded, so each init runs while it is alive.
    end_program(program);
    program = start_lingering_program();
    ASSERT_GT(program, 0);
    ASSERT_EQ(0, bt_simap_deinit_socket());
    // Each cycle must return to the starting descriptor count, so nothing leaks.
    ASSERT_EQ(descriptors, bttest::open_descriptors());
  }
  end_program(program);
}

TEST(SimapSocketLife, FailuresOfTheSystemCallsAreLoggedWithErrno) {
  TempSysroot root;  // no stack server bound
  LogCapture log;
  // Without a socket, reading its flags fails with EBADF (9), and the drain returns -1.
  EXPECT_EQ(-1, bt_simap_clear_socket_data());
  EXPECT_TRUE(log.has(kPorting, ANDROID_LOG_ERROR,
                      "bt_simap_clear_socket_data@189:Get socket flags failed. Reason: [9]" +
                          std::string(strerror(EBADF))));
  ASSERT_GE(bt_simap_init_socket(), 0);
  // Now the socket exists, but no stack server is bound at the target, so the send fails with
  // ENOENT (2).
  btzem_simap_activate_req();
  EXPECT_TRUE(log.has(kPorting, ANDROID_LOG_ERROR,
                      "bt_simap_send_msg_socket@272:Sending msg failed: " +
                          std::string(strerror(ENOENT)) + ", 2"));
  bt_simap_deinit_socket();
}

TEST(SimapLibrary, ExportsExactlyItsInterface) {
  // nm -D --defined-only lists the dynamic symbols the library defines, one per line, with the
  // name as the last field.
  auto r = bttest::run_process("/usr/bin/nm", {"-D", "--defined-only",
                                               bttest::build_path("lib/libsimaccess.so")});
  // Exit status 127 is taken to mean nm could not be run, and the test is skipped instead of
  // failing.
  if (r.exit_status == 127) GTEST_SKIP() << "nm is not installed";
  ASSERT_EQ(0, r.exit_status) << r.err;
  std::set<std::string> exported;
  for (const std::string& line : bttest::lines_of(r.out)) {
    // Lines with no space are skipped; rfind takes the last field even when the line has more than
    // two.
    size_t sp = line.rfind(' ');
    if (sp == std::string::npos) continue;
    std::string name = line.substr(sp + 1);
    // Reserved names are the toolchain's (a sanitizer's markers), not ours.
    if (name.rfind("_", 0) != 0) exported.insert(name);
  }
  const std::set<std::string> expected = {
      "bt_simap_init_socket", "bt_simap_deinit_socket", "bt_simap_clear_socket_data",
      "bt_simap_send_msg", "bt_simap_send_msg_toself",
      "btzem_simap_register_mmi_callback_req", "btzem_simap_activate_req",
      "btzem_simap_deactivate_req", "btzem_simap_auth_rsp",
      "btzem_simap_send_status_ind_with_unavailable_req", "btzem_simap_disconnect_req",
      "btzem_sim_connect_cnf", "btzem_sim_reset_cnf", "btzem_sim_apdu_cnf",
      "btzem_sim_disconnect_cnf", "btzem_sim_power_off_cnf", "btzem_simap_inject_message_req",
      "g_SIMAP_MMI_Callback", "btzem_simap_handle_message",
      "btzem_simap_handle_activate_cnf", "btzem_simap_handle_deactivate_cnf",
      "btzem_simap_handle_auth_req", "btzem_simap_handle_connect_ind",
      "btzem_simap_handle_disconnect_cnf", "btzem_simap_handle_disconnect_ind",
      "btzem_simap_handle_atr_rsp_sent_ind", "btzem_simap_handle_apdu_rsp_sent_ind",
      "btzem_simap_handle_sim_on_rsp_sent_ind", "btzem_simap_handle_sim_off_rsp_sent_ind",
      "btzem_simap_handle_sim_reset_rsp_sent_ind", "btzem_simap_handle_card_status_ind_sent_ind",
      "btzem_simap_handle_card_reader_status_rsp_sent_ind",
      "btzem_simap_handle_set_transport_protocol_rsp_sent_ind",
      "btzem_simap_handle_auth_req_timeout_rfclose_ind", "btzem_simap_handle_bt_reset_ind",
      "btzem_sim_handle_connect_req", "btzem_sim_handle_reset_req", "btzem_sim_handle_apdu_req",
      "btzem_sim_handle_disconnect_req", "btzem_sim_handle_power_off_req",
  };
  // Set equality: any extra export, as well as any missing one, fails the test.
  EXPECT_EQ(expected, exported);
}
