// The DUN network device end to end, on the TUN-based "/dev/btn" stand-in,
// inside the private network namespace of the test process: interface
// set-up, a ping whose request leaves as a PPP frame on the link and whose
// reply goes back into the device, link write failures, and the reader
// thread's end. The soak tests run a short count of cycles here and more
// with BT_SOAK_CYCLES=<n>.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "dunppp_test_util.h"
#include "ipv4_echo.h"
#include "test_support.h"

using bttest::LogCapture;
using ppptest::Bytes;
using ppptest::concat;
using ppptest::frame_of;

namespace {

constexpr uint32_t kPeer44 = 0xc0a82c96;  // 192.168.44.150

// Holds a TUN interface of a given name for the life of the object.
class TunHold {
 public:
  explicit TunHold(const char* name) {
    fd_ = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if (fd_ < 0) return;
    struct ifreq ifr;
    memset(&ifr, 0, sizeof(ifr));
    snprintf(ifr.ifr_name, sizeof(ifr.ifr_name), "%s", name);
    ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
    if (ioctl(fd_, TUNSETIFF, &ifr) != 0) {
      error_ = strerror(errno);
      close(fd_);
      fd_ = -1;
    }
  }
  ~TunHold() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  const std::string& error() const { return error_; }

 private:
  int fd_ = -1;
  std::string error_ = "cannot open /dev/net/tun";
};

struct Interface {
  bool exists = false;
  short flags = 0;
  uint32_t addr = 0;  // host order, 0 when none
  uint32_t mask = 0;
};

Interface query_interface(const char* name) {
  Interface info;
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return info;
  struct ifreq ifr;
  memset(&ifr, 0, sizeof(ifr));
  snprintf(ifr.ifr_name, sizeof(ifr.ifr_name), "%s", name);
  if (ioctl(s, SIOCGIFFLAGS, &ifr) == 0) {
    info.exists = true;
    info.flags = ifr.ifr_flags;
    if (ioctl(s, SIOCGIFADDR, &ifr) == 0) {
      info.addr = ntohl(reinterpret_cast<sockaddr_in*>(&ifr.ifr_addr)->sin_addr.s_addr);
    }
    if (ioctl(s, SIOCGIFNETMASK, &ifr) == 0) {
      info.mask = ntohl(reinterpret_cast<sockaddr_in*>(&ifr.ifr_netmask)->sin_addr.s_addr);
    }
  }
  close(s);
  return info;
}

bool wait_until(const std::function<bool()>& cond, int timeout_ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// What a create adds to the process: threads, descriptors, interface btn0.
// A remove, or a failed create, must leave it as it was.
std::string holdings() {
  return "threads " + std::to_string(bttest::running_threads()) + ", descriptors " +
         std::to_string(bttest::open_descriptors()) + ", btn0 " +
         (query_interface("btn0").exists ? "present" : "absent");
}

int count_lines(const LogCapture& log, int priority, const std::string& text) {
  int n = 0;
  for (const bttest::LogLine& l : log.lines()) n += l.priority == priority && l.text == text;
  return n;
}

bool has_line(const LogCapture& log, int priority, const std::string& text) {
  return count_lines(log, priority, text) > 0;
}

// Pings from a raw ICMP socket in the test's own namespace.
class Pinger {
 public:
  Pinger() : fd_(socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP)) {}
  ~Pinger() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

  bool send(uint32_t dst, uint16_t id, uint16_t seq, const Bytes& payload) {
    Bytes icmp{ICMP_ECHO, 0, 0, 0, static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id),
               static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq)};
    icmp.insert(icmp.end(), payload.begin(), payload.end());
    uint16_t sum = dunpeer::inet_checksum(icmp.data(), icmp.size());
    icmp[2] = static_cast<uint8_t>(sum >> 8);
    icmp[3] = static_cast<uint8_t>(sum);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(dst);
    return sendto(fd_, icmp.data(), icmp.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)) ==
           static_cast<ssize_t>(icmp.size());
  }

  // Waits for the echo reply with this id and sequence; gives its payload.
  bool wait_reply(uint16_t id, uint16_t seq, int timeout_ms, Bytes* payload) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
      struct pollfd p = {fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      uint8_t buf[2048];
      ssize_t n = recv(fd_, buf, sizeof(buf), 0);
      if (n <= 0) continue;
      Bytes ip(buf, buf + n);
      dunpeer::IcmpPacket pkt;
      if (!dunpeer::parse_icmp_echo(ip, &pkt) || pkt.type != dunpeer::kIcmpEchoReply) continue;
      if (pkt.id != id || pkt.seq != seq) continue;
      payload->assign(ip.begin() + static_cast<long>(pkt.header_len + 8), ip.end());
      return true;
    }
    return false;
  }

 private:
  int fd_;
};

class NetDev : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!bttest::in_private_netns()) {
      GTEST_SKIP() << "no private network namespace: network device tests skipped";
    }
    TunHold probe("dunprobe%d");
    if (!probe.ok()) GTEST_SKIP() << "no TUN device here (" << probe.error() << "): skipped";
    // Keep IPv6 neighbour discovery off the new interfaces of this namespace,
    // so the link carries only what the tests send.
    int fd = open("/proc/sys/net/ipv6/conf/default/disable_ipv6", O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
      ssize_t ignored = write(fd, "1", 1);
      (void)ignored;
      close(fd);
    }
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, link_));
    EXPECT_EQ(link_[0], ip_dun_setfd(link_[0]));
    active_ = true;
  }

  void TearDown() override {
    if (!active_) return;
    ip_dun_remove_netdev();  // joins the reader thread, if one runs
    ip_dun_setfd(-1);
    if (link_[0] >= 0) close(link_[0]);
    if (link_[1] >= 0) close(link_[1]);
    ppptest::drain_pending();
  }

  // Reads link records until one carries the echo request with this
  // sequence; gives the frame as it came and the IP packet in it.
  bool next_echo_request(uint16_t seq, Bytes* frame, Bytes* ip, int timeout_ms = 3000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
      struct pollfd p = {link_[1], POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      uint8_t buf[8192];
      ssize_t n = recv(link_[1], buf, sizeof(buf), MSG_DONTWAIT);
      if (n <= 0) continue;
      Bytes record(buf, buf + n);
      for (const Bytes& ppp : ppptest::decode_chunk(record)) {
        if (ppp.empty() || ppp[0] != 0x21) continue;
        Bytes packet(ppp.begin() + 1, ppp.end());
        dunpeer::IcmpPacket icmp;
        if (dunpeer::parse_icmp_echo(packet, &icmp) && icmp.type == dunpeer::kIcmpEchoRequest &&
            icmp.seq == seq) {
          *frame = record;
          *ip = packet;
          return true;
        }
      }
    }
    return false;
  }

  // The caller's road back: the peer's frame is decoded and the IP packet
  // without its PPP protocol byte is written into the device.
  int answer(const Bytes& request) {
    Bytes reply = dunpeer::echo_reply_to(request);
    std::vector<Bytes> got = ppptest::decode_chunk(frame_of(concat({Bytes{0x21}, reply}), false));
    if (got.size() != 1 || got[0][0] != 0x21) return -2;
    return ip_send_packet(got[0].data() + 1, static_cast<int>(got[0].size() - 1));
  }

  // Fills the link until its peer's socket is full; gives the record count.
  int stall_link() {
    int filler = 0;
    while (send(link_[0], "j", 1, MSG_DONTWAIT) == 1) ++filler;
    return filler;
  }

  LogCapture log_;
  int link_[2] = {-1, -1};
  bool active_ = false;
};

}  // namespace

TEST_F(NetDev, CreateConfiguresBtnUnitWithAddressMaskAndPeer) {
  char out[16];
  memset(out, 'x', sizeof(out));
  const std::vector<int> inheritable = bttest::inheritable_descriptors();
  testing::internal::CaptureStdout();
  int rc = ip_dun_create_netdev("192.168.44.1", out);
  std::string printed = testing::internal::GetCapturedStdout();
  ASSERT_EQ(0, rc);
  EXPECT_EQ(inheritable, bttest::inheritable_descriptors()) << "the device and the stop pipe are close-on-exec";
  EXPECT_STREQ("192.168.44.150", out);
  EXPECT_EQ("new unit: 0\nip addr: 192.168.44.1\nip addr: 0xc0a82c01\n", printed);
  Interface btn0 = query_interface("btn0");
  ASSERT_TRUE(btn0.exists);
  EXPECT_TRUE(btn0.flags & IFF_UP);
  EXPECT_EQ(0xc0a82c01u, btn0.addr);
  EXPECT_EQ(0xffffff00u, btn0.mask);
  EXPECT_GE(btnfd, 0);
}

TEST_F(NetDev, UnitNumberRaisesTheThirdOctet) {
  TunHold btn0("btn0"), btn1("btn1");
  ASSERT_TRUE(btn0.ok() && btn1.ok());
  char out[16];
  testing::internal::CaptureStdout();
  int rc = ip_dun_create_netdev("192.168.44.1", out);
  std::string printed = testing::internal::GetCapturedStdout();
  ASSERT_EQ(0, rc);
  EXPECT_EQ("new unit: 2\nip addr: 192.168.44.1\nip addr: 0xc0a82e01\n", printed);
  EXPECT_STREQ("192.168.46.150", out);
  Interface btn2 = query_interface("btn2");
  EXPECT_EQ(0xc0a82e01u, btn2.addr);
  EXPECT_EQ(0xffffff00u, btn2.mask);
}

TEST_F(NetDev, RaisedThirdOctetKeepsItsLowEightBitsInBothAddresses) {
  TunHold btn0("btn0");
  ASSERT_TRUE(btn0.ok());
  char out[16];
  ASSERT_EQ(0, ip_dun_create_netdev("10.1.255.7", out));
  EXPECT_STREQ("10.1.0.150", out);
  EXPECT_EQ(0x0a010007u, query_interface("btn1").addr);
}

TEST_F(NetDev, PingGoesOutAsAPppFrameAndItsReplyComesBack) {
  char out[16];
  ASSERT_EQ(0, ip_dun_create_netdev("192.168.44.1", out));
  Pinger ping;
  ASSERT_TRUE(ping.ok());
  // Flag and escape bytes and control characters in the payload.
  const Bytes payload{0x7e, 0x7d, 0x01, 0x1f, 0x20, 'p', 'p', 'p', 0x7e, 0x00, 0xff, 0x03};
  ASSERT_TRUE(ping.send(kPeer44, 0x4242, 1, payload));

  Bytes frame, ip;
  ASSERT_TRUE(next_echo_request(1, &frame, &ip));
  dunpeer::IcmpPacket req;
  ASSERT_TRUE(dunpeer::parse_icmp_echo(ip, &req));
  EXPECT_EQ(0xc0a82c01u, req.src);
  EXPECT_EQ(kPeer44, req.dst);
  // flag, 0x21, the packet with 0x7e and 0x7d escaped, FCS, flag.
  EXPECT_EQ(bttest::hex(frame_of(concat({Bytes{0x21}, ip}), false)), bttest::hex(frame));
  EXPECT_GE(frame.size(), ip.size() + 5);
  EXPECT_TRUE(has_line(log_, ANDROID_LOG_INFO, "write ppp packet to bt: " + std::to_string(frame.size())));

  Bytes reply = dunpeer::echo_reply_to(ip);
  EXPECT_EQ(static_cast<int>(reply.size()), answer(ip));
  EXPECT_TRUE(has_line(log_, ANDROID_LOG_INFO, "send ip packet: len " + std::to_string(reply.size())));
  Bytes echoed;
  ASSERT_TRUE(ping.wait_reply(0x4242, 1, 3000, &echoed));
  EXPECT_EQ(payload, echoed);
}

TEST_F(NetDev, FullLinkDropsOnlyThatFrameWithAWarning) {
  char out[16];
  ASSERT_EQ(0, ip_dun_create_netdev("192.168.44.1", out));
  ASSERT_EQ(0, fcntl(link_[0], F_SETFL, O_NONBLOCK));
  int filler = stall_link();
  ASSERT_EQ(EAGAIN, errno);
  ASSERT_GT(filler, 0);

  Pinger ping;
  ASSERT_TRUE(ping.ok());
  ASSERT_TRUE(ping.send(kPeer44, 7, 1, Bytes(16, 0xa5)));
  EXPECT_TRUE(wait_until(
      [&] { return has_line(log_, ANDROID_LOG_WARN, "write: warning: Resource temporarily unavailable (11)"); },
      3000));
  // Only the filler is on the link: the frame was dropped, not queued.
  uint8_t buf[64];
  int drained = 0;
  while (recv(link_[1], buf, sizeof(buf), MSG_DONTWAIT) == 1 && buf[0] == 'j') ++drained;
  EXPECT_EQ(filler, drained);
  EXPECT_EQ(-1, recv(link_[1], buf, sizeof(buf), MSG_DONTWAIT));

  // The next packet goes through, both ways.
  ASSERT_TRUE(ping.send(kPeer44, 7, 2, Bytes(16, 0x5a)));
  Bytes frame, ip;
  ASSERT_TRUE(next_echo_request(2, &frame, &ip));
  EXPECT_GT(answer(ip), 0);
  Bytes echoed;
  EXPECT_TRUE(ping.wait_reply(7, 2, 3000, &echoed));
}

// A link whose reader has gone: a stream socket (as an RFCOMM socket is)
// and a pipe, blocking or not, raise SIGPIPE on a plain write once the other
// end is closed, and a service with the default action dies of it. Each
// frame's failed write is one error line; the reader goes on, and remove
// returns.
TEST_F(NetDev, ClosedLinkPeerIsAnErrorLineNotASignal) {
  struct Link {
    const char* what;
    std::function<bool(int ends[2])> make;  // ends[0] becomes the link, ends[1] is closed
  } links[] = {
      {"stream socket", [](int ends[2]) { return socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0; }},
      {"pipe",
       [](int ends[2]) {
         int p[2];
         if (pipe2(p, O_CLOEXEC) != 0) return false;
         ends[0] = p[1];
         ends[1] = p[0];
         return true;
       }},
      {"non-blocking pipe",
       [](int ends[2]) {
         int p[2];
         if (pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0) return false;
         ends[0] = p[1];
         ends[1] = p[0];
         return true;
       }},
  };
  Pinger ping;
  ASSERT_TRUE(ping.ok());
  uint16_t seq = 0;
  for (const Link& link : links) {
    SCOPED_TRACE(link.what);
    int ends[2] = {-1, -1};
    ASSERT_TRUE(link.make(ends));
    close(ends[1]);
    ip_dun_setfd(ends[0]);
    log_.clear();
    char out[16];
    ASSERT_EQ(0, ip_dun_create_netdev("192.168.44.1", out));
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(ping.send(kPeer44, 9, ++seq, Bytes(8, 1)));
      EXPECT_TRUE(wait_until([&] { return count_lines(log_, ANDROID_LOG_ERROR, "write: Broken pipe (32)") > i; }, 3000));
    }
    EXPECT_EQ(0, ip_dun_remove_netdev());
    EXPECT_EQ(2, count_lines(log_, ANDROID_LOG_ERROR, "write: Broken pipe (32)")) << "one line a frame";
    ip_dun_setfd(link_[0]);
    close(ends[0]);
  }
}

namespace {

// Holds back the reader thread's last line for a moment: a remove that did
// not wait for the thread would return while it still runs (and still holds
// the device), and the check after it would see that.
std::atomic<int> g_reader_ends{0};
void slow_reader_end_logger(const struct __android_logger_data*, const char* message) {
  if (strcmp(message, "receive ip packet: device removed, reader thread ends") != 0) return;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ++g_reader_ends;
}

}  // namespace

// Soak: when remove returns, the reader thread has ended and the interface
// is gone, so every create after it gets btn0 (and the peer x.y.44.150).
TEST_F(NetDev, RemoveEndsTheReaderAndTakesTheInterfaceAway) {
  const std::string before = holdings();
  g_reader_ends = 0;
  __android_log_set_logger(slow_reader_end_logger);
  const int cycles = bttest::soak_cycles(50);
  int old_fd = -1;
  for (int i = 0; i < cycles; ++i) {
    SCOPED_TRACE("cycle " + std::to_string(i));
    char out[16];
    testing::internal::CaptureStdout();
    int rc = ip_dun_create_netdev("192.168.44.1", out);
    std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_EQ(0, rc);
    ASSERT_EQ(0u, printed.rfind("new unit: 0\n", 0)) << printed;
    ASSERT_STREQ("192.168.44.150", out);
    ASSERT_TRUE(query_interface("btn0").exists);
    old_fd = btnfd;
    ASSERT_EQ(0, ip_dun_remove_netdev());
    ASSERT_EQ(old_fd, btnfd) << "btnfd keeps its old value";
    ASSERT_EQ(before, holdings());
  }
  EXPECT_EQ(cycles, g_reader_ends.load());

  // Nothing is written to or closed on the old descriptor number any more.
  LogCapture log;
  EXPECT_EQ(-1, ip_send_packet("\x45", 1));
  EXPECT_TRUE(has_line(log, ANDROID_LOG_ERROR, "write error: Bad file descriptor (9)"));
  EXPECT_EQ(-1, ip_dun_remove_netdev());
}

// Soak: a reader that waits for room on a link whose peer has stopped
// reading is ended by remove all the same, and its frame is dropped.
TEST_F(NetDev, RemoveEndsAReaderWaitingOnAStalledLink) {
  Pinger ping;
  ASSERT_TRUE(ping.ok());
  const std::string before = holdings();
  const int cycles = bttest::soak_cycles(20);
  for (int i = 0; i < cycles; ++i) {
    SCOPED_TRACE("cycle " + std::to_string(i));
    log_.clear();
    char out[16];
    ASSERT_EQ(0, ip_dun_create_netdev("192.168.44.1", out));
    int filler = stall_link();
    ASSERT_TRUE(ping.send(kPeer44, 11, static_cast<uint16_t>(i), Bytes(64, 0x11)));
    // The reader has framed the packet and goes on to the full link.
    ASSERT_TRUE(wait_until(
        [&] {
          for (const bttest::LogLine& l : log_.lines()) {
            if (l.text.rfind("write ppp packet to bt: ", 0) == 0) return true;
          }
          return false;
        },
        3000));
    ASSERT_EQ(0, ip_dun_remove_netdev());
    ASSERT_EQ(before, holdings());
    EXPECT_TRUE(has_line(log_, ANDROID_LOG_INFO, "receive ip packet: device removed, reader thread ends"));
    uint8_t buf[64];
    int drained = 0;
    while (recv(link_[1], buf, sizeof(buf), MSG_DONTWAIT) == 1 && buf[0] == 'j') ++drained;
    ASSERT_EQ(filler, drained) << "only the filler was on the link";
    ASSERT_EQ(-1, recv(link_[1], buf, sizeof(buf), MSG_DONTWAIT)) << "the waiting frame was dropped";
  }
}

// A serial link that reports room and then takes fewer bytes than the frame
// (a pseudo-terminal that turns every tab into eight spaces, whose peer does
// not read): remove ends a reader that is in the middle of a frame as
// promptly as one that waits for room, and the link's descriptor keeps its
// flags.
TEST_F(NetDev, RemoveEndsAReaderThatTheLinkTakesOnlyPartOfAFrame) {
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(0, grantpt(master));
  ASSERT_EQ(0, unlockpt(master));
  int tty = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(tty, 0);
  struct termios mode;
  ASSERT_EQ(0, tcgetattr(tty, &mode));
  cfmakeraw(&mode);
  mode.c_oflag |= OPOST | TAB3;
  ASSERT_EQ(0, tcsetattr(tty, TCSANOW, &mode));
  const int flags = fcntl(tty, F_GETFL);
  ip_dun_setfd(tty);
  char out[16];
  ASSERT_EQ(0, ip_dun_create_netdev("192.168.44.1", out));

  // The first frame fits; the second gets room for an eighth of it.
  Pinger ping;
  ASSERT_TRUE(ping.ok());
  for (uint16_t seq = 1; seq <= 2; ++seq) ASSERT_TRUE(ping.send(kPeer44, 21, seq, Bytes(1400, '\t')));
  ASSERT_TRUE(wait_until(
      [&] {
        int frames = 0;
        for (const bttest::LogLine& l : log_.lines()) frames += l.text.rfind("write ppp packet to bt: ", 0) == 0;
        return frames >= 2;
      },
      3000));
  // Time for the reader to get into the second frame's write (a remove
  // before it finds the reader waiting for room, which ends at once too).
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  std::atomic<bool> removed{false};
  std::thread remover([&] {
    EXPECT_EQ(0, ip_dun_remove_netdev());
    removed = true;
  });
  EXPECT_TRUE(wait_until([&] { return removed.load(); }, 5000)) << "remove waits for the link's peer";
  while (!removed) {
    // Let the reader finish, so that the test can end.
    char buf[4096];
    struct pollfd p = {master, POLLIN, 0};
    if (poll(&p, 1, 10) > 0 && read(master, buf, sizeof(buf)) < 0) break;
  }
  remover.join();
  EXPECT_EQ(flags, fcntl(tty, F_GETFL)) << "the link's flags are the caller's";
  ip_dun_setfd(link_[0]);
  close(tty);
  close(master);
}

namespace {

// Holds the reader at its first frame until the test opens the gate, and
// slows every frame after it, so that the device holds a backlog.
struct FrameGate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  int frames = 0;

  void pass() {
    std::unique_lock<std::mutex> lock(mu);
    ++frames;
    cv.notify_all();
    cv.wait(lock, [this] { return open; });
  }
  bool await_frames(int n) {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(3), [&] { return frames >= n; });
  }
  void set_open() {
    std::lock_guard<std::mutex> lock(mu);
    open = true;
    cv.notify_all();
  }
};
FrameGate g_frame_gate;

void frame_gate_logger(const struct __android_logger_data*, const char* message) {
  if (strncmp(message, "write ppp packet to bt: ", 24) != 0) return;
  g_frame_gate.pass();
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
}

}  // namespace

// The reader takes what the device holds in runs, between which it looks at
// the stop pipe: remove does not wait until a backlog is drained.
TEST_F(NetDev, RemoveEndsAReaderDrainingABacklog) {
  Pinger ping;
  ASSERT_TRUE(ping.ok());
  char out[16];
  ASSERT_EQ(0, ip_dun_create_netdev("192.168.44.1", out));
  __android_log_set_logger(frame_gate_logger);
  struct OpenAtEnd {
    ~OpenAtEnd() { g_frame_gate.set_open(); }
  } open_at_end;
  constexpr int kBacklog = 150;
  ASSERT_TRUE(ping.send(kPeer44, 13, 0, Bytes(8, 0x13)));
  ASSERT_TRUE(g_frame_gate.await_frames(1));
  for (int i = 1; i < kBacklog; ++i) ASSERT_TRUE(ping.send(kPeer44, 13, static_cast<uint16_t>(i), Bytes(8, 0x13)));
  g_frame_gate.set_open();
  ASSERT_EQ(0, ip_dun_remove_netdev());
  uint8_t buf[256];
  int frames = 0;
  while (recv(link_[1], buf, sizeof(buf), MSG_DONTWAIT) > 0) ++frames;
  EXPECT_GT(frames, 1);
  EXPECT_LT(frames, kBacklog) << "remove waited for the whole backlog";
  EXPECT_EQ(frames, g_frame_gate.frames);
}

TEST_F(NetDev, SecondCreateIsRefusedUntilTheDeviceIsRemoved) {
  char out[16];
  ASSERT_EQ(0, ip_dun_create_netdev("192.168.44.1", out));
  char again[16] = "untouched";
  EXPECT_EQ(-1, ip_dun_create_netdev("10.0.0.1", again));
  EXPECT_STREQ("untouched", again);
  EXPECT_FALSE(query_interface("btn1").exists) << "no second device was opened";
  bool logged = false;
  for (const bttest::LogLine& l : log_.lines()) {
    logged |= l.priority == ANDROID_LOG_ERROR && l.text.find("already open") != std::string::npos;
  }
  EXPECT_TRUE(logged);

  EXPECT_EQ(0, ip_dun_remove_netdev());
  ASSERT_EQ(0, ip_dun_create_netdev("192.168.44.1", out));
  EXPECT_TRUE(query_interface("btn0").flags & IFF_UP);
}

TEST_F(NetDev, AddressTextIsCheckedBeforeAnythingIsOpened) {
  const char* bad[] = {"",          "192.168.44",    "192.168.44.1.5", "256.1.1.1",    "1.2.3.-4",
                       " 1.2.3.4",  "1.2.3.4 ",      "1.2.3.4x",       "a.b.c.d",      "1..2.3",
                       "1234.1.1.1", "0001.1.1.1",   "1.2.3.",         "+1.2.3.4",     nullptr};
  int fd_before = btnfd;
  for (const char* text : bad) {
    char out[16] = "untouched";
    log_.clear();
    EXPECT_EQ(-1, ip_dun_create_netdev(text, out)) << (text ? text : "(null)");
    EXPECT_STREQ("untouched", out);
    EXPECT_EQ(1u, log_.lines().size());
    EXPECT_EQ(ANDROID_LOG_ERROR, log_.lines().empty() ? 0 : log_.lines()[0].priority);
  }
  EXPECT_EQ(fd_before, btnfd);
  EXPECT_FALSE(query_interface("btn0").exists);
  EXPECT_EQ(-1, ip_dun_create_netdev("1.2.3.4", nullptr));
  EXPECT_FALSE(query_interface("btn0").exists);
}

// Soak: a create that fails half-way (the address request is refused)
// leaves no interface, descriptor or thread, and the next create works.
TEST_F(NetDev, FailedCreateLeavesNothingAndTheNextCreateGetsBtn0) {
  const std::string before = holdings();
  const int cycles = bttest::soak_cycles(50);
  for (int i = 0; i < cycles; ++i) {
    SCOPED_TRACE("cycle " + std::to_string(i));
    log_.clear();
    char out[16] = "untouched";
    ASSERT_EQ(-1, ip_dun_create_netdev("224.0.0.1", out));
    EXPECT_STREQ("untouched", out);
    EXPECT_TRUE(has_line(log_, ANDROID_LOG_ERROR, "ip_dun_config_netdev set ip address failed,  Invalid argument(22)"));
    EXPECT_EQ(-1, btnfd);
    ASSERT_EQ(before, holdings());
    EXPECT_EQ(-1, ip_dun_remove_netdev()) << "nothing is left to remove";

    ASSERT_EQ(0, ip_dun_create_netdev("192.168.44.1", out));
    ASSERT_STREQ("192.168.44.150", out);
    ASSERT_EQ(0, ip_dun_remove_netdev());
    ASSERT_EQ(before, holdings());
  }
}

// The reader thread's body on descriptors other than the device: a closed
// pipe, and a non-blocking packet socket standing for a device that hands
// over one packet per read.
namespace {

struct ReaderRun {
  std::atomic<bool> done{false};
  std::atomic<bool> sigpipe_blocked_after{false};  // in the thread's mask once the body returned
  int fd;
  void start() {
    std::thread([this] {
      ip_dun_rcv_loop(&fd);
      sigset_t mask;
      pthread_sigmask(SIG_BLOCK, nullptr, &mask);
      sigpipe_blocked_after = sigismember(&mask, SIGPIPE) == 1;
      done = true;
    }).detach();
  }
};

}  // namespace

TEST(ReaderThread, EndsWithOneLineOnAClosedDescriptor) {
  LogCapture log;
  int p[2];
  ASSERT_EQ(0, pipe(p));
  close(p[0]);
  close(p[1]);
  auto* run = new ReaderRun{};
  run->fd = p[0];
  run->start();
  ASSERT_TRUE(wait_until([&] { return run->done.load(); }, 3000)) << "reader spins on a closed descriptor";
  delete run;
  EXPECT_EQ(1, count_lines(log, ANDROID_LOG_ERROR, "read error: Bad file descriptor (9)"));
  EXPECT_EQ(1, count_lines(log, ANDROID_LOG_INFO, "receive ip packet"));
}

TEST(ReaderThread, FramesEachPacketOfABurstToTheCurrentLinkAndEndsAtEndOfDevice) {
  LogCapture log;
  int dev[2], link[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, dev));
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, link));
  ip_dun_setfd(-1);
  auto* run = new ReaderRun{};
  run->fd = dev[0];
  run->start();

  // Before any link is set the frame fails with an error line.
  ASSERT_EQ(2, write(dev[1], "\x45\x7e", 2));
  EXPECT_TRUE(wait_until([&] { return has_line(log, ANDROID_LOG_ERROR, "write: Bad file descriptor (9)"); }, 3000));

  ip_dun_setfd(link[0]);
  const Bytes packet{0x45, 0x00, 0x7d, 0x01, 0x7e};
  ASSERT_EQ(5, write(dev[1], packet.data(), packet.size()));
  struct pollfd pfd = {link[1], POLLIN, 0};
  ASSERT_EQ(1, poll(&pfd, 1, 3000));
  uint8_t buf[64];
  ssize_t n = recv(link[1], buf, sizeof(buf), 0);
  ASSERT_GT(n, 0);
  EXPECT_EQ(bttest::hex(frame_of(concat({Bytes{0x21}, packet}), false)), bttest::hex(Bytes(buf, buf + n)));

  // A burst is read until the device has none left (EAGAIN), which is
  // neither an error nor the end: the reader waits for the next packet.
  const Bytes burst[] = {{0x45, 1}, {0x45, 0x7e, 2}, {0x45, 0x7d, 0x5e, 3}};
  for (const Bytes& p : burst) ASSERT_EQ(static_cast<ssize_t>(p.size()), write(dev[1], p.data(), p.size()));
  for (const Bytes& p : burst) {
    ASSERT_EQ(1, poll(&pfd, 1, 3000));
    n = recv(link[1], buf, sizeof(buf), 0);
    ASSERT_GT(n, 0);
    EXPECT_EQ(bttest::hex(frame_of(concat({Bytes{0x21}, p}), false)), bttest::hex(Bytes(buf, buf + n)));
  }
  EXPECT_FALSE(run->done.load());

  // A pipe (written through a description of the reader's own) carries the
  // frame whole.
  int piped[2];
  ASSERT_EQ(0, pipe2(piped, O_CLOEXEC));
  ip_dun_setfd(piped[1]);
  const Bytes over_pipe{0x45, 0x7e, 0x7d, 4};
  ASSERT_EQ(4, write(dev[1], over_pipe.data(), over_pipe.size()));
  struct pollfd pipe_in = {piped[0], POLLIN, 0};
  ASSERT_EQ(1, poll(&pipe_in, 1, 3000));
  n = read(piped[0], buf, sizeof(buf));
  ASSERT_GT(n, 0);
  EXPECT_EQ(bttest::hex(frame_of(concat({Bytes{0x21}, over_pipe}), false)), bttest::hex(Bytes(buf, buf + n)));
  EXPECT_EQ(0, fcntl(piped[1], F_GETFL) & O_NONBLOCK) << "the pipe keeps its flags";
  close(piped[0]);

  // A pipe whose reader has gone: the SIGPIPE of the write is kept from the
  // process while the body runs on the caller's thread, and taken before
  // the thread's own mask is given back.
  int gone[2];
  ASSERT_EQ(0, pipe2(gone, O_CLOEXEC));
  close(gone[0]);
  ip_dun_setfd(gone[1]);
  ASSERT_EQ(2, write(dev[1], "\x45\x03", 2));
  EXPECT_TRUE(wait_until([&] { return has_line(log, ANDROID_LOG_ERROR, "write: Broken pipe (32)"); }, 3000));

  close(dev[1]);
  ASSERT_TRUE(wait_until([&] { return run->done.load(); }, 3000)) << "reader spins at end of device";
  EXPECT_FALSE(run->sigpipe_blocked_after.load()) << "the caller's thread has its own mask back";
  delete run;
  close(piped[1]);
  close(gone[1]);
  EXPECT_EQ(1, count_lines(log, ANDROID_LOG_ERROR, "read error: end of device (0)"));
  EXPECT_EQ(8, count_lines(log, ANDROID_LOG_INFO, "receive ip packet")) << "one a packet, one for the end";
  int errors = 0;
  for (const bttest::LogLine& l : log.lines()) errors += l.priority >= ANDROID_LOG_WARN;
  EXPECT_EQ(3, errors) << "the write before any link was set, the gone reader, and the end";
  ip_dun_setfd(-1);
  close(dev[0]);
  close(link[0]);
  close(link[1]);
}
