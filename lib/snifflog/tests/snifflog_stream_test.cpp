// The live stream: whole records to every viewer from its own start, a
// viewer that never reads, a viewer of another user, the lifecycle with
// viewers connected, a name that is taken, two transport threads at once,
// a process without a free descriptor, and gigabytes streamed. The
// library's sources are built in, for the stream's positions.
#include <android/log.h>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "btplatform/cutils_sockets.h"
#include "capture_test_util.h"
#include "live_stream.h"

using namespace snifftest;

namespace {

constexpr const char* kName = "bt.sniff";
constexpr uid_t kNobody = 65534;

sockaddr_un stream_address(socklen_t* len) {
  sockaddr_un addr;
  memset(&addr, 0, sizeof(addr));
  socket_make_sockaddr_un(kName, ANDROID_SOCKET_NAMESPACE_ABSTRACT, &addr, len);
  return addr;
}

int connect_viewer() {
  socklen_t len = 0;
  sockaddr_un addr = stream_address(&len);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Reads until n bytes came, the stream ended or timeout_ms passed.
std::vector<uint8_t> read_some(int fd, size_t n, int timeout_ms) {
  std::vector<uint8_t> got;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (got.size() < n) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p = {fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    uint8_t buf[65536];
    size_t want = std::min(sizeof(buf), n - got.size());
    ssize_t r = read(fd, buf, want);
    if (r <= 0) break;
    got.insert(got.end(), buf, buf + r);
  }
  return got;
}

std::vector<uint8_t> read_to_end(int fd) { return read_some(fd, SIZE_MAX, 30000); }

// Waits (at most ten seconds) for cond.
bool eventually(const std::function<bool()>& cond) {
  for (int i = 0; i < 1000; ++i) {
    if (cond()) return true;
    usleep(10000);
  }
  return cond();
}

bool same_record(const Record& a, const Record& b) {
  return a.full_length == b.full_length && a.included_length == b.included_length &&
         a.flags == b.flags && a.timestamp == b.timestamp && a.data == b.data;
}

// True when every record of part is one of whole's, in the same order.
bool in_order_within(const std::vector<Record>& part, const std::vector<Record>& whole) {
  size_t at = 0;
  for (const Record& r : part) {
    while (at < whole.size() && !same_record(r, whole[at])) ++at;
    if (at == whole.size()) return false;
    ++at;
  }
  return true;
}

// Reads a viewer's stream to its end on a thread of its own.
class Reader {
 public:
  explicit Reader(int fd)
      : thread_([this, fd] {
          for (;;) {
            pollfd p = {fd, POLLIN, 0};
            uint8_t buf[65536];
            ssize_t n = poll(&p, 1, 30000) > 0 ? read(fd, buf, sizeof(buf)) : 0;
            if (n <= 0) break;
            std::lock_guard<std::mutex> lock(mu_);
            bytes_.insert(bytes_.end(), buf, buf + n);
          }
        }) {}
  ~Reader() { join(); }
  std::vector<uint8_t> bytes() const {
    std::lock_guard<std::mutex> lock(mu_);
    return bytes_;
  }
  void join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  mutable std::mutex mu_;
  std::vector<uint8_t> bytes_;
  std::thread thread_;
};

// An ACL packet (H4 type first) of 9 to 72 bytes whose payload starts with
// its number.
std::vector<uint8_t> numbered_packet(uint32_t n) {
  std::vector<uint8_t> p = bytes_of({0x02, 0x01, 0x20, 0x04, 0x00, static_cast<int>(n & 0xff),
                                     static_cast<int>((n >> 8) & 0xff),
                                     static_cast<int>((n >> 16) & 0xff), static_cast<int>(n >> 24)});
  p.resize(9 + n % 64, static_cast<uint8_t>(n));
  return p;
}

uint32_t number_of(const Record& r) {
  const std::vector<uint8_t>& d = r.data;
  if (d.size() < 9) return UINT32_MAX;
  return d[5] | d[6] << 8 | d[7] << 16 | static_cast<uint32_t>(d[8]) << 24;
}

std::vector<uint8_t> acl_packet(size_t len, uint8_t fill) {
  std::vector<uint8_t> p(len, fill);
  p[0] = 0x02;
  return p;
}

class SniffLogStream : public SniffLogTest {
 protected:
  void start() {
    switch_on();
    root_.set_property("persist.bt.virtualsniff.stream", kName);
    ASSERT_EQ(0, init(nullptr, nullptr));
  }
  // A viewer whose stream's header has come (and is still to be read):
  // every record written from now on is for it.
  int viewer() {
    int fd = connect_viewer();
    EXPECT_GE(fd, 0) << strerror(errno);
    EXPECT_TRUE(eventually([fd] {
      int ready = 0;
      return fd >= 0 && ioctl(fd, FIONREAD, &ready) == 0 && ready >= 16;
    }));
    return fd;
  }
  // A viewer's stream: the capture's header, then whole records.
  Capture stream_of(const std::vector<uint8_t>& bytes) {
    Capture c;
    std::string why;
    EXPECT_TRUE(parse_capture(bytes, &c, &why)) << why;
    EXPECT_EQ(bytes_of({'b', 't', 's', 'n', 'o', 'o', 'p', 0, 0, 0, 0, 1, 0, 0, 3, 0xea}),
              c.header);
    return c;
  }
  size_t lines_starting(const std::string& text) const {
    size_t n = 0;
    for (const bttest::LogLine& l : log_.with_tag("BTSNIFF")) {
      if (l.text.rfind(text, 0) == 0) ++n;
    }
    return n;
  }
};

}  // namespace

TEST_F(SniffLogStream, ViewersGetWholeRecordsFromTheirOwnStart) {
  start();
  // Viewer a stops reading: records as long as HCI packets get fill its
  // socket; the ones that find no room are lost for a.
  int a = viewer();
  const size_t b_first = 12;
  for (size_t i = 0; i < b_first; ++i) {
    std::vector<uint8_t> big = acl_packet(40000 + i * 2000, static_cast<uint8_t>(i));
    ASSERT_EQ(0, writePacket(big.data(), static_cast<int>(big.size())));
    usleep(5000);
  }
  // Viewer b comes half-way and gets only what is written after it.
  int b = viewer();
  Reader read_a(a);
  Reader read_b(b);
  // Small records until one reaches a again, now that it reads: its stream
  // then ends on that whole record.
  const std::vector<uint8_t> small = bytes_of({0x01, 0x03, 0x0c, 0x00});
  size_t written = b_first;
  ASSERT_TRUE(eventually([&] {
    EXPECT_EQ(0, writePacket(small.data(), 4));
    ++written;
    Capture c;
    std::string why;
    return parse_capture(read_a.bytes(), &c, &why) && !c.records.empty() &&
           c.records.back().data == small;
  }));
  deinit();
  read_a.join();
  read_b.join();

  Capture file = parsed(only_capture_in(default_dir()));
  ASSERT_EQ(written, file.records.size());
  // a: the header, then whole records, each as in the file and in order,
  // up to the last one written.
  Capture sa = stream_of(read_a.bytes());
  ASSERT_FALSE(sa.records.empty());
  EXPECT_TRUE(same_record(file.records.front(), sa.records.front()));
  EXPECT_TRUE(same_record(file.records.back(), sa.records.back()));
  EXPECT_TRUE(in_order_within(sa.records, file.records));
  // b: exactly the records from its own start on.
  Capture sb = stream_of(read_b.bytes());
  ASSERT_EQ(written - b_first, sb.records.size());
  for (size_t i = 0; i < sb.records.size(); ++i) {
    EXPECT_TRUE(same_record(file.records[b_first + i], sb.records[i])) << i;
  }
  close(a);
  close(b);
}

TEST_F(SniffLogStream, ViewerThatNeverReadsIsDisconnectedAndTheTransportGoesOn) {
  start();
  int stalled = viewer();
  constexpr uint32_t kRecords = 100000;
  for (uint32_t i = 0; i < kRecords; ++i) {
    std::vector<uint8_t> p =
        bytes_of({0x02, 0x01, 0x20, 0x04, 0x00, static_cast<int>(i & 0xff),
                  static_cast<int>((i >> 8) & 0xff), static_cast<int>(i >> 16), 0});
    ASSERT_EQ(0, writePacket(p.data(), static_cast<int>(p.size())));
  }
  // Disconnected while the transport went on, with its count of losses.
  std::string prefix = "stream client disconnected(pid=" + std::to_string(getpid()) + ") : ";
  ASSERT_TRUE(eventually([&] { return lines_starting(prefix) == 1; }));
  unsigned long lost = 0;
  for (const bttest::LogLine& l : log_.with_tag("BTSNIFF")) {
    if (l.text.rfind(prefix, 0) == 0) {
      EXPECT_EQ(ANDROID_LOG_ERROR, l.priority);
      lost = strtoul(l.text.c_str() + prefix.size(), nullptr, 10);
      EXPECT_NE(std::string::npos, l.text.find(" records lost")) << l.text;
    }
  }
  EXPECT_GE(lost, 1000u);
  deinit();
  ASSERT_EQ(kRecords, parsed(only_capture_in(default_dir())).records.size());
  // What it had been sent is whole, and then the stream ends.
  Capture s = stream_of(read_to_end(stalled));
  EXPECT_FALSE(s.records.empty());
  EXPECT_LE(s.records.size() + lost, kRecords);
  EXPECT_TRUE(in_order_within(s.records, parsed(only_capture_in(default_dir())).records));
  close(stalled);
}

TEST_F(SniffLogStream, ViewerOfAnotherUserIsRefused) {
  start();
  socklen_t len = 0;
  sockaddr_un addr = stream_address(&len);
  pid_t child = fork();
  if (child == 0) {
    alarm(20);
    if (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
        setresuid(kNobody, kNobody, kNobody) != 0) {
      _exit(3);
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) _exit(2);
    char byte;
    // Refused: the stream ends before its first byte.
    _exit(read(fd, &byte, 1) == 0 ? 0 : 1);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status)) << status;
  if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "cannot become nobody here";
  EXPECT_EQ(0, WEXITSTATUS(status));
  EXPECT_TRUE(logged(ANDROID_LOG_ERROR, "stream client refused : uid=" + std::to_string(kNobody) +
                                            ", pid=" + std::to_string(child)));
  // The capture goes on, and so do viewers of the same user.
  int same = viewer();
  EXPECT_EQ(0, writePacket(bytes_of({0x01, 0x03, 0x0c, 0x00}).data(), 4));
  deinit();
  EXPECT_EQ(1u, stream_of(read_to_end(same)).records.size());
  close(same);
}

TEST_F(SniffLogStream, InitDeinitAndReinitWithViewersLeaveNothingBehind) {
  // One cycle first: what the process sets up once for its first thread
  // (a sanitizer's own thread) or first log line stays, and is no leak.
  start();
  deinit();
  int fds = bttest::open_descriptors();
  int threads = bttest::running_threads();
  const std::vector<uint8_t> reset = bytes_of({0x01, 0x03, 0x0c, 0x00});
  std::set<std::string> before;
  DIR* listing = opendir("/proc/self/fd");
  ASSERT_NE(nullptr, listing);
  while (dirent* e = readdir(listing)) {
    if (atoi(e->d_name) != dirfd(listing)) before.insert(e->d_name);
  }
  closedir(listing);
  for (int cycle = 0; cycle < 200; ++cycle) {
    SCOPED_TRACE(cycle);
    start();
    int v1 = viewer();
    int v2 = viewer();
    if (cycle == 0) {
      // Every descriptor the library holds is closed when the transport
      // starts a program.
      DIR* d = opendir("/proc/self/fd");
      ASSERT_NE(nullptr, d);
      std::set<int> mine = {v1, v2, dirfd(d)};
      int checked = 0;
      while (dirent* e = readdir(d)) {
        int fd = atoi(e->d_name);
        if (before.count(e->d_name) || mine.count(fd)) continue;
        char target[256] = "";
        ssize_t n = readlink(("/proc/self/fd/" + std::string(e->d_name)).c_str(), target,
                             sizeof(target) - 1);
        if (n > 0) target[n] = '\0';
        EXPECT_EQ(FD_CLOEXEC, fcntl(fd, F_GETFD) & FD_CLOEXEC) << fd << " " << target;
        ++checked;
      }
      closedir(d);
      // The capture, the listening socket, the wake-up and two viewers.
      EXPECT_GE(checked, 5);
    }
    ASSERT_EQ(0, writePacket(reset.data(), 4));
    // A second init replaces the capture and the stream: the viewers of the
    // first get its record and then its end.
    ASSERT_EQ(0, init(nullptr, nullptr));
    for (int v : {v1, v2}) {
      Capture c = stream_of(read_to_end(v));
      EXPECT_EQ(1u, c.records.size());
      close(v);
    }
    int v3 = viewer();
    ASSERT_EQ(0, writePacket(reset.data(), 4));
    deinit();
    EXPECT_EQ(1u, stream_of(read_to_end(v3)).records.size());
    close(v3);
    ASSERT_EQ(fds, bttest::open_descriptors());
    ASSERT_EQ(threads, bttest::running_threads());
    for (const std::string& n : files_in(default_dir())) unlink((default_dir() + "/" + n).c_str());
    log_.clear();
  }
}

TEST_F(SniffLogStream, NameThatIsTakenLeavesTheStreamOffAndTheCaptureOn) {
  // Another stream socket holds the name.
  socklen_t len = 0;
  sockaddr_un addr = stream_address(&len);
  int holder = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(0, bind(holder, reinterpret_cast<sockaddr*>(&addr), len)) << strerror(errno);
  int threads = bttest::running_threads();
  start();
  // No thread was started.
  EXPECT_EQ(threads, bttest::running_threads());
  EXPECT_EQ(1u, lines_starting("stream off"));
  EXPECT_TRUE(logged(ANDROID_LOG_ERROR, "stream off(@" + std::string(kName) +
                                            ") : err=" + strerror(EADDRINUSE) +
                                            ", errno=" + std::to_string(EADDRINUSE)));
  EXPECT_EQ(0, writePacket(bytes_of({0x01, 0x03, 0x0c, 0x00}).data(), 4));
  deinit();
  EXPECT_EQ(1u, parsed(only_capture_in(default_dir())).records.size());
  close(holder);
}

TEST_F(SniffLogStream, TwoTransportThreadsKeepEveryRecordWholeAndInOrder) {
  // The transport sends on one thread and receives on another; rotation
  // starts captures under both.
  root_.set_property("persist.bt.virtualsniff.max_packets", "10000");
  start();
  int v = viewer();
  Reader reading(v);
  constexpr uint32_t kPerThread = 60000;
  std::thread sending([this] {
    for (uint32_t i = 0; i < kPerThread; ++i) {
      std::vector<uint8_t> p = numbered_packet(i);
      ASSERT_EQ(0, writePacket(p.data(), static_cast<int>(p.size())));
      // The per-record debug lines would fill the memory of the capture.
      if (i % 10000 == 0) log_.clear();
    }
  });
  std::thread receiving([] {
    for (uint32_t i = 0; i < kPerThread; ++i) {
      std::vector<uint8_t> p = numbered_packet(i);
      int len = static_cast<int>(p.size()) - 1;
      ASSERT_EQ(len, readPacket(p[0], p.data() + 1, len));
    }
  });
  sending.join();
  receiving.join();
  deinit();
  reading.join();

  // The captures in the order they were written, each whole and full.
  std::vector<Capture> captures;
  for (const std::string& n : files_in(default_dir())) captures.push_back(parsed(default_dir() + "/" + n));
  std::sort(captures.begin(), captures.end(), [](const Capture& a, const Capture& b) {
    return !a.records.empty() && !b.records.empty() &&
           a.records.front().timestamp < b.records.front().timestamp;
  });
  std::vector<Record> file;
  for (const Capture& c : captures) {
    EXPECT_EQ(10000u, c.records.size());
    file.insert(file.end(), c.records.begin(), c.records.end());
  }
  // Each thread's records, every one of them, in its order.
  uint32_t next[2] = {0, 0};
  for (const Record& r : file) {
    ASSERT_LT(r.flags, 2u);
    ASSERT_EQ(next[r.flags], number_of(r));
    ASSERT_EQ(numbered_packet(next[r.flags]++), r.data);
  }
  EXPECT_EQ(kPerThread, next[0]);
  EXPECT_EQ(kPerThread, next[1]);
  // The viewer: whole records, each as in the file and in its order.
  Capture s = stream_of(reading.bytes());
  EXPECT_FALSE(s.records.empty());
  EXPECT_TRUE(in_order_within(s.records, file));
  close(v);
}

TEST_F(SniffLogStream, StalledViewerOfLargeRecordsIsClosedOnAWholeRecord) {
  start();
  // Records of 50 to 60 KB, which an HCI transport can carry, fill the socket of
  // a viewer that does not read while the capture ends.
  int stalled = viewer();
  for (int i = 0; i < 20; ++i) {
    std::vector<uint8_t> big = acl_packet(50000 + 500 * i, static_cast<uint8_t>(i));
    ASSERT_EQ(0, writePacket(big.data(), static_cast<int>(big.size())));
  }
  deinit();
  Capture s = stream_of(read_to_end(stalled));
  EXPECT_FALSE(s.records.empty());
  EXPECT_TRUE(in_order_within(s.records, parsed(only_capture_in(default_dir())).records));
  close(stalled);
}

TEST_F(SniffLogStream, ViewerWhenNoDescriptorIsFreeIsServedOnceOneIs) {
  start();
  socklen_t len = 0;
  sockaddr_un addr = stream_address(&len);
  int v = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(v, 0);
  // No descriptor above the lowest free one: the stream cannot accept.
  rlimit old;
  ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &old));
  int lowest = dup(0);
  ASSERT_GE(lowest, 0);
  close(lowest);
  rlimit low = {static_cast<rlim_t>(lowest), old.rlim_max};
  ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &low));
  int connected = connect(v, reinterpret_cast<sockaddr*>(&addr), len);
  int err = errno;
  usleep(300000);
  ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &old));
  ASSERT_EQ(0, connected) << strerror(err);
  // Said once, while the viewer waited.
  EXPECT_EQ(1u, lines_starting("stream accept failed : err=" + std::string(strerror(EMFILE))));
  EXPECT_EQ(1u, lines_starting("stream accept failed"));
  // Served once a descriptor is free: its header, then the records.
  EXPECT_EQ(16u, read_some(v, 16, 10000).size());
  EXPECT_TRUE(eventually([this] { return lines_starting("stream client connected(") == 1; }));
  ASSERT_EQ(0, writePacket(bytes_of({0x01, 0x03, 0x0c, 0x00}).data(), 4));
  deinit();
  std::vector<uint8_t> rest = read_to_end(v);
  Capture c;
  std::string why;
  rest.insert(rest.begin(), 16, 0);
  ASSERT_TRUE(parse_capture(rest, &c, &why)) << why;
  EXPECT_EQ(1u, c.records.size());
  close(v);
}

TEST_F(SniffLogStream, ViewerIsServedHoweverManyBytesHavePassedSinceItJoined) {
  start();
  int v = viewer();
  const std::vector<uint8_t> reset = bytes_of({0x01, 0x03, 0x0c, 0x00});
  // Positions as after 2 GiB streamed since the viewer joined, after the
  // 32-bit positions turn past 4 GiB, and after 8 GiB.
  for (uint64_t skip : {uint64_t{1} << 31, (uint64_t{1} << 32) - 4096, uint64_t{1} << 33}) {
    ASSERT_TRUE(snifflog::skip_stream_positions_for_test(skip));
    ASSERT_EQ(0, writePacket(reset.data(), 4));
  }
  deinit();
  Capture c = stream_of(read_to_end(v));
  EXPECT_EQ(3u, c.records.size());
  close(v);
}

// With secrets and addresses taken out, a viewer gets exactly the bytes the
// file gets: no key on the stream either, the same pseudonyms.
TEST_F(SniffLogStream, ViewerSeesTheMaskedBytesOfTheFile) {
  root_.set_property("persist.bt.virtualsniff.redact", "1");
  root_.set_property("persist.bt.virtualsniff.mask_addresses", "1");
  start();
  int fd = viewer();
  Reader reader(fd);
  // Link_Key_Notification (address, key 0x55..., key type) and an SMP
  // Encryption Information PDU on the LE pairing channel (key 0x66...).
  std::vector<uint8_t> notification = {0x04, 0x18, 0x17, 1, 2, 3, 4, 5, 6};
  notification.resize(9 + 16, 0x55);
  notification.push_back(0x04);
  std::vector<uint8_t> smp = {0x02, 0x40, 0x20, 0x15, 0x00, 0x11, 0x00, 0x06, 0x00, 0x06};
  smp.resize(smp.size() + 16, 0x66);
  ASSERT_EQ(0, writePacket(notification.data(), static_cast<int>(notification.size())));
  const int smp_len = static_cast<int>(smp.size() - 1);
  ASSERT_EQ(smp_len, readPacket(2, smp.data() + 1, smp_len));
  ASSERT_TRUE(eventually([&] {
    Capture c;
    std::string why;
    return parse_capture(reader.bytes(), &c, &why) && c.records.size() == 2;
  }));
  deinit();
  reader.join();
  Capture file = parsed(only_capture_in(default_dir()));
  Capture seen = stream_of(reader.bytes());
  ASSERT_EQ(2u, file.records.size());
  ASSERT_EQ(2u, seen.records.size());
  for (size_t i = 0; i < 2; ++i) EXPECT_TRUE(same_record(file.records[i], seen.records[i])) << i;
  const std::vector<uint8_t>& key = seen.records[0].data;
  EXPECT_EQ(std::vector<uint8_t>(16, 0), std::vector<uint8_t>(key.begin() + 9, key.begin() + 25));
  EXPECT_NE(std::vector<uint8_t>({1, 2, 3, 4, 5, 6}),
            std::vector<uint8_t>(key.begin() + 3, key.begin() + 9));
  const std::vector<uint8_t>& ltk = seen.records[1].data;
  EXPECT_EQ(std::vector<uint8_t>(16, 0), std::vector<uint8_t>(ltk.begin() + 10, ltk.end()));
  close(fd);
}
