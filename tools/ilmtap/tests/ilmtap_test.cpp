// The stack-message tap and its collector: what a process sends to and
// receives from the stack server reaches the collector byte for byte, only a
// collector of root or of the process's own user gets it, a stalled one
// never holds a request, nothing is opened while the property is unset, and
// no capture carries a SIM PIN.
#include <android/log.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bt_local_socket.h"
#include "ilm_tap_format.h"
#include "pcmroute.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uid_t kNobody = 65534;
constexpr const char* kServerPath = "/dev/socket/bt.int.adp.mr2";

struct Packet {
  uint8_t direction = 0;
  uint32_t pid = 0;
  uint32_t orig_len = 0;
  std::string local;
  std::string peer;
  Bytes datagram;

  uint32_t msg_id() const {
    return datagram.size() >= 8 ? ilmtap::get_le32(datagram.data() + 4) : 0;
  }
};

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A tap packet (tap header and datagram) into its fields.
bool parse_packet(const uint8_t* p, size_t len, Packet* out) {
  if (len < sizeof(ilmtap::TapHeader)) return false;
  ilmtap::TapHeader h;
  memcpy(&h, p, sizeof(h));
  if (h.version != ilmtap::kTapVersion || ilmtap::get_le16(h.header_len) != sizeof(h)) return false;
  out->direction = h.direction;
  out->pid = ilmtap::get_le32(h.pid);
  out->orig_len = ilmtap::get_le32(h.orig_len);
  out->local.assign(h.local, strnlen(h.local, sizeof(h.local)));
  out->peer.assign(h.peer, strnlen(h.peer, sizeof(h.peer)));
  out->datagram.assign(p + sizeof(h), p + len);
  return true;
}

// A whole pcap capture of tap packets; false (with why) when any part of it
// is not one.
bool read_capture(const std::string& path, std::vector<Packet>* out, std::string* why) {
  Bytes b = read_file(path);
  if (b.size() < sizeof(ilmtap::PcapFileHeader)) return *why = "no file header", false;
  if (ilmtap::get_le32(b.data()) != ilmtap::kPcapMagic ||
      ilmtap::get_le32(b.data() + 20) != ilmtap::kLinkTypeUser0) {
    return *why = "not a USER0 pcap", false;
  }
  size_t at = sizeof(ilmtap::PcapFileHeader);
  while (at < b.size()) {
    if (b.size() - at < sizeof(ilmtap::PcapRecordHeader)) return *why = "cut record header", false;
    uint32_t incl = ilmtap::get_le32(b.data() + at + 8);
    at += sizeof(ilmtap::PcapRecordHeader);
    if (b.size() - at < incl) return *why = "cut record", false;
    Packet p;
    if (!parse_packet(b.data() + at, incl, &p)) return *why = "not a tap packet", false;
    out->push_back(p);
    at += incl;
  }
  return true;
}

// Waits until the file holds text (or 5 s passed).
bool file_has(const std::string& path, const std::string& text) {
  for (int i = 0; i < 500; ++i) {
    Bytes b = read_file(path);
    if (std::string(b.begin(), b.end()).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The collector, writing its capture into the sysroot.
class Collector {
 public:
  Collector(const bttest::TempSysroot& root, const std::string& name,
            const std::vector<std::string>& more = {})
      : capture_(root.path("/" + name + ".pcap")), out_(root.path("/" + name + ".out")) {
    std::vector<std::string> args = {name, "-w", capture_};
    args.insert(args.end(), more.begin(), more.end());
    process_ = std::make_unique<bttest::BackgroundProcess>(bttest::build_path("bin/ilmtap"), args,
                                                           out_);
    listening_ = file_has(out_, "ilmtap: listening on @" + name);
  }
  bool listening() const { return listening_; }
  int wait() { return process_->wait(); }
  int stop() { return process_->stop(); }
  std::vector<Packet> packets() const {
    std::vector<Packet> out;
    std::string why;
    EXPECT_TRUE(read_capture(capture_, &out, &why)) << why;
    return out;
  }
  std::string output() const {
    Bytes b = read_file(out_);
    return std::string(b.begin(), b.end());
  }
  const std::string& capture() const { return capture_; }

 private:
  std::string capture_;
  std::string out_;
  std::unique_ptr<bttest::BackgroundProcess> process_;
  bool listening_ = false;
};

// The lines of the emulator's --record file (bytes in hex, apart), as bytes.
std::vector<Bytes> recorded(const std::string& path) {
  std::vector<Bytes> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    Bytes b;
    unsigned byte;
    while (words >> std::hex >> byte) b.push_back(static_cast<uint8_t>(byte));
    out.push_back(b);
  }
  return out;
}

class Tap : public testing::Test {
 protected:
  void tap_on(const std::string& name) { root_.set_property("persist.bt.adp.ipc_tap", name); }
  bttest::TempSysroot root_;
};

}  // namespace

// stackctl's request and the emulator's answer reach the collector whole:
// the tap header says who and which way, the datagram is the bytes that went
// over the socket. A second collector on the same name is refused.
TEST_F(Tap, RequestAndAnswerReachTheCollectorByteForByte) {
  tap_on("bt.tap.one");
  bttest::Emulator emu({"--record", root_.path("/requests.hex")});
  ASSERT_TRUE(emu.ready());
  Collector collector(root_, "bt.tap.one", {"-c", "2"});
  ASSERT_TRUE(collector.listening()) << collector.output();

  bttest::ProcessResult second =
      bttest::run_process(bttest::build_path("bin/ilmtap"), {"bt.tap.one", "-c", "1"});
  EXPECT_EQ(1, second.exit_status);
  EXPECT_EQ("ilmtap: @bt.tap.one is taken: another collector listens on it\n", second.err);

  bttest::ProcessResult r = bttest::run_process(bttest::build_path("bin/stackctl"),
                                                {"1", "1ff", "1", "0"});
  ASSERT_NE(std::string::npos, r.out.find("set log mask success")) << r.out;
  ASSERT_EQ(0, collector.wait());
  std::vector<Packet> p = collector.packets();
  ASSERT_EQ(2u, p.size());
  std::vector<Bytes> requests = recorded(root_.path("/requests.hex"));
  ASSERT_EQ(1u, requests.size());

  EXPECT_EQ(ilmtap::kToServer, p[0].direction);
  EXPECT_EQ("@btlogmask", p[0].local);
  EXPECT_EQ(kServerPath, p[0].peer);
  EXPECT_EQ(requests[0], p[0].datagram);
  EXPECT_EQ(40u, p[0].orig_len);
  EXPECT_EQ(ilmtap::kFromServer, p[1].direction);
  EXPECT_EQ(34u, p[1].msg_id());
  EXPECT_EQ(p[1].orig_len, p[1].datagram.size());
  EXPECT_NE(0u, p[0].pid);
  EXPECT_EQ(p[0].pid, p[1].pid);
  EXPECT_NE(std::string::npos, collector.output().find("ilmtap: 2 packets")) << collector.output();
}

// With the property unset, a request opens nothing beyond its own socket.
TEST_F(Tap, UnsetOpensNoSocket) {
  bttest::FakeStackServer server([](const bttest::Datagram& d) {
    return bttest::make_record(d.msg_id() + 1, {0});
  });
  const unsigned char data[4] = {0x23, 0x10, 0x00, 0x00};
  int before = bttest::open_descriptors();
  EXPECT_EQ(0, setPCM(data, 4));
  EXPECT_EQ(before, bttest::open_descriptors());
}

// A collector that never takes what it is sent: every request still returns
// as it would without it, and the collector holds only what fitted its
// queue, each a whole tap packet.
TEST_F(Tap, StalledCollectorNeverHoldsARequest) {
  android::base::unique_fd listener = bttest::listen_seqpacket("bt.tap.stalled");
  ASSERT_TRUE(listener.ok());
  tap_on("bt.tap.stalled");
  bttest::FakeStackServer server([](const bttest::Datagram& d) {
    return bttest::make_record(d.msg_id() + 1, {0});
  });
  const unsigned char data[4] = {0x23, 0x10, 0x00, 0x00};
  constexpr int kCalls = 200;
  for (int i = 0; i < kCalls; ++i) ASSERT_EQ(0, setPCM(data, 4)) << i;
  EXPECT_EQ(static_cast<size_t>(kCalls), server.received().size());

  android::base::unique_fd taken(accept4(listener.get(), nullptr, nullptr, SOCK_NONBLOCK));
  ASSERT_TRUE(taken.ok());
  int got = 0;
  uint8_t buf[4096];
  for (ssize_t n; (n = recv(taken.get(), buf, sizeof(buf), 0)) > 0; ++got) {
    Packet p;
    ASSERT_TRUE(parse_packet(buf, static_cast<size_t>(n), &p));
    EXPECT_EQ(got % 2 == 0 ? 39u : 40u, p.msg_id());
  }
  EXPECT_GT(got, 0);
  EXPECT_LT(got, 2 * kCalls) << "a stalled collector took everything";
}

// A collector of another user gets nothing; the process says so once.
TEST_F(Tap, CollectorOfAnotherUserGetsNothing) {
  int ready[2];
  ASSERT_EQ(0, pipe(ready));
  pid_t child = fork();
  if (child == 0) {
    alarm(20);
    close(ready[0]);
    if (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
        setresuid(kNobody, kNobody, kNobody) != 0) {
      _exit(3);
    }
    android::base::unique_fd listener = bttest::listen_seqpacket("bt.tap.other");
    if (!listener.ok()) _exit(2);
    char one = 1;
    if (write(ready[1], &one, 1) != 1) _exit(2);
    // Whatever connects within two seconds and sends: a failure.
    pollfd p = {listener.get(), POLLIN, 0};
    if (poll(&p, 1, 2000) <= 0) _exit(0);
    android::base::unique_fd s(accept(listener.get(), nullptr, nullptr));
    uint8_t buf[4096];
    pollfd q = {s.get(), POLLIN, 0};
    _exit(s.ok() && poll(&q, 1, 1000) > 0 && recv(s.get(), buf, sizeof(buf), 0) > 0 ? 1 : 0);
  }
  ASSERT_GT(child, 0);
  close(ready[1]);
  char one = 0;
  bool up = read(ready[0], &one, 1) == 1;
  close(ready[0]);
  int status = 0;
  if (!up) {
    ASSERT_EQ(child, waitpid(child, &status, 0));
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3) GTEST_SKIP() << "cannot become nobody here";
    FAIL() << "the other user's collector did not start: " << status;
  }

  tap_on("bt.tap.other");
  bttest::LogCapture log;
  bttest::FakeStackServer server([](const bttest::Datagram& d) {
    return bttest::make_record(d.msg_id() + 1, {0});
  });
  const unsigned char data[4] = {0x23, 0x10, 0x00, 0x00};
  EXPECT_EQ(0, setPCM(data, 4));
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(0, WEXITSTATUS(status)) << "the other user's collector got a packet";
  EXPECT_TRUE(log.has("ilmtap", ANDROID_LOG_ERROR,
                      "ipc tap @bt.tap.other : collector of uid 65534 refused"));
}

// The PIN of a VERIFY APDU, sent by the stack server to the SIM side, and
// the link key in the stack server's answer to a link-key request are
// zeroed in the emulator's capture and in the tap's; the APDU keeps its
// header, Lc and length, and every datagram its length.
TEST_F(Tap, SecretsAreInNoCapture) {
  tap_on("bt.tap.sim");
  std::string emu_capture = root_.path("/emu.pcap");
  const std::string key = "a1a2a3a4a5a6a7a8a9aaabacadaeafb0";
  bttest::Emulator emu(
      {"--pcap", emu_capture, "--set", "simap.script=0", "--payload", "195:20=" + key});
  ASSERT_TRUE(emu.ready());
  Collector collector(root_, "bt.tap.sim");
  ASSERT_TRUE(collector.listening()) << collector.output();
  bttest::BackgroundProcess sim(bttest::build_path("bin/sim_service"), {"--listen", "1500"},
                                root_.path("/sim.out"));
  ASSERT_TRUE(bttest::abstract_name_bound("bt.ext.adp.simap.mr2"));
  ASSERT_TRUE(emu.control("simap SIM_APDU_REQ apdu=00:20:00:01:08:31:32:33:34:35:36:37:38"));
  EXPECT_EQ(0, sim.wait());
  bttest::ProcessResult r =
      bttest::run_process(bttest::build_path("bin/stackctl"), {"9", "13:71:DA:7D:1A:00"});
  ASSERT_NE(std::string::npos, r.out.find("getDevLinkkey success")) << r.out;
  // The emulator's line of its answer follows the answer's record.
  ASSERT_NE(std::string::npos, emu.output_with("GET_LINK_KEY_CNF").find("GET_LINK_KEY_CNF"));
  collector.stop();

  std::vector<Packet> emu_packets;
  std::string why;
  // The emulator goes on running until the object goes: its capture is
  // valid after every record.
  ASSERT_TRUE(read_capture(emu_capture, &emu_packets, &why)) << why;
  std::vector<Packet> tap_packets = collector.packets();
  for (const auto* packets : {&emu_packets, &tap_packets}) {
    SCOPED_TRACE(packets == &emu_packets ? "the emulator's capture" : "the tap's capture");
    int apdus = 0;
    int keys = 0;
    for (const Packet& p : *packets) {
      if (p.msg_id() == 196) {
        ++keys;
        ASSERT_EQ(p.orig_len, p.datagram.size());
        ASSERT_GE(p.datagram.size(), 72u);
        EXPECT_EQ(Bytes(20, 0), Bytes(p.datagram.begin() + 52, p.datagram.begin() + 72));
        EXPECT_EQ(1u, p.datagram[72]) << "persist flag";
      }
      if (p.msg_id() != 2425) continue;
      ++apdus;
      ASSERT_EQ(p.orig_len, p.datagram.size());
      ASSERT_GE(p.datagram.size(), 36u + 13u);
      EXPECT_EQ(Bytes({0x00, 0x20, 0x00, 0x01, 0x08}),
                Bytes(p.datagram.begin() + 36, p.datagram.begin() + 41));
      EXPECT_EQ(Bytes(8, 0), Bytes(p.datagram.begin() + 41, p.datagram.begin() + 49));
    }
    std::string ids;
    for (const Packet& p : *packets) ids += " " + std::to_string(p.msg_id());
    EXPECT_EQ(1, apdus) << ids;
    EXPECT_EQ(1, keys) << ids;
  }
  const Bytes key_bytes = {0xa1, 0xa2, 0xa3, 0xa4};
  for (const std::string& file : {emu_capture, collector.capture()}) {
    Bytes b = read_file(file);
    std::string text(b.begin(), b.end());
    EXPECT_EQ(std::string::npos, text.find("12345678")) << file;
    EXPECT_EQ(std::string::npos, text.find(std::string(key_bytes.begin(), key_bytes.end())))
        << file;
  }
}
