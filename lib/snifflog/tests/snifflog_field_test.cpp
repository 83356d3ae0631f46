// Captures fit for devices in the field: rotation by record count, the
// bound on kept captures, and the filtered mode.
#include <android/log.h>
#include <fcntl.h>
#include <sched.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <sys/syscall.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <set>
#include <string>

#include "capture_test_util.h"

using namespace snifftest;

namespace {

constexpr const char* kMaxPackets = "persist.bt.virtualsniff.max_packets";
constexpr const char* kMaxFiles = "persist.bt.virtualsniff.max_files";
constexpr const char* kMode = "persist.bt.virtualsniff.mode";

// An ACL packet (H4 type first) whose payload is its number in the flood.
std::vector<uint8_t> numbered_packet(uint32_t n) {
  return bytes_of({0x02, 0x01, 0x20, 0x04, 0x00, static_cast<int>(n & 0xff),
                   static_cast<int>((n >> 8) & 0xff), static_cast<int>((n >> 16) & 0xff),
                   static_cast<int>(n >> 24)});
}

uint32_t number_of(const Record& r) {
  const std::vector<uint8_t>& d = r.data;
  if (d.size() != 9) return UINT32_MAX;
  return d[5] | d[6] << 8 | d[7] << 16 | static_cast<uint32_t>(d[8]) << 24;
}

void write_text(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string read_text(const std::string& path) {
  std::vector<uint8_t> b = read_file(path);
  return std::string(b.begin(), b.end());
}

// "trace_log<7 to 13 digits>[_<n>][.filtered].log", the names of the
// captures of base name "trace".
bool is_trace_capture(const std::string& name) {
  size_t at = strlen("trace_log");
  if (name.compare(0, at, "trace_log") != 0) return false;
  size_t digits = name.find_first_not_of("0123456789", at) - at;
  if (digits < 7 || digits > 13) return false;
  std::string rest = name.substr(at + digits);
  if (rest.size() > 2 && rest[0] == '_' && rest[1] >= '1' && rest[1] <= '9') {
    rest = rest.substr(rest.find_first_not_of("0123456789", 1));
  }
  return rest == ".log" || rest == ".filtered.log";
}

// Sets a file's modification time seconds_ago in the past.
void age(const std::string& path, int seconds_ago) {
  struct timespec t[2];
  clock_gettime(CLOCK_REALTIME, &t[0]);
  t[0].tv_sec -= seconds_ago;
  t[1] = t[0];
  ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), t, AT_SYMLINK_NOFOLLOW)) << path;
}

// Waits for the start of the next second of the wall clock and returns it.
time_t next_second() {
  time_t now = time(nullptr);
  while (time(nullptr) == now) usleep(2000);
  return time(nullptr);
}

// The log lines that start with a text, with the thread that wrote each,
// gathered by a logger of the test's own for the life of the object.
class LinesByThread {
 public:
  // liblog calls the logger under a lock of its own, which is never taken
  // with mu_ held.
  explicit LinesByThread(const std::string& prefix) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      prefix_ = prefix;
      lines_.clear();
    }
    __android_log_set_logger(&LinesByThread::log);
  }
  ~LinesByThread() { __android_log_set_logger(__android_log_stderr_logger); }
  std::vector<std::pair<pid_t, std::string>> lines() const {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
  }

 private:
  static void log(const struct __android_logger_data*, const char* message) {
    std::lock_guard<std::mutex> lock(mu_);
    if (strncmp(message, prefix_.c_str(), prefix_.size()) == 0) {
      lines_.emplace_back(static_cast<pid_t>(syscall(SYS_gettid)), message);
    }
  }
  static std::mutex mu_;
  static std::string prefix_;
  static std::vector<std::pair<pid_t, std::string>> lines_;
};
std::mutex LinesByThread::mu_;
std::string LinesByThread::prefix_;
std::vector<std::pair<pid_t, std::string>> LinesByThread::lines_;

class SniffLogField : public SniffLogTest {
 protected:
  // The captures of base name "trace" in dir_, oldest first by their order
  // of writing.
  std::vector<std::string> captures() const {
    std::vector<std::pair<int64_t, std::string>> found;
    for (const std::string& n : files_in(dir_)) {
      if (!is_trace_capture(n)) continue;
      struct stat st;
      if (lstat((dir_ + "/" + n).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      found.emplace_back(static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                         n);
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> names;
    for (const auto& f : found) names.push_back(f.second);
    return names;
  }

  void SetUp() override {
    SniffLogTest::SetUp();
    dir_ = root_.root() + "/traces";
    bttest::make_dirs(dir_);
  }

  std::string dir_;
};

}  // namespace

TEST_F(SniffLogField, RotationAtTheExactCountNeverReusesAName) {
  switch_on();
  root_.set_property(kMaxPackets, "3");
  // Captures of this second, plain and numbered, are there already: the
  // next capture of the second takes the next number and leaves them whole.
  std::string taken;
  std::string numbered;
  for (int attempt = 0;; ++attempt) {
    time_t now = time(nullptr);
    taken = capture_file_name("trace", now);
    numbered = taken.substr(0, taken.size() - 4) + "_1.log";
    write_text(dir_ + "/" + taken, "keep");
    write_text(dir_ + "/" + numbered, "keep too");
    ASSERT_EQ(0, init(dir_.c_str(), "trace"));
    if (time(nullptr) == now) break;
    deinit();
    for (const std::string& n : files_in(dir_)) unlink((dir_ + "/" + n).c_str());
    ASSERT_LT(attempt, 3) << "the clock kept turning to the next second";
  }
  std::string first = taken.substr(0, taken.size() - 4) + "_2.log";
  ASSERT_EQ(3u, files_in(dir_).size());
  int fd = descriptor_of(dir_ + "/" + first);
  ASSERT_GE(fd, 0) << first;
  EXPECT_EQ(FD_CLOEXEC, fcntl(fd, F_GETFD) & FD_CLOEXEC);

  // Three records fill the capture and no empty one follows them.
  for (uint32_t i = 0; i < 3; ++i) {
    std::vector<uint8_t> p = numbered_packet(i);
    ASSERT_EQ(0, writePacket(p.data(), static_cast<int>(p.size())));
  }
  EXPECT_EQ(3u, files_in(dir_).size());
  // The fourth starts the next capture, a received one as well as a sent.
  std::vector<uint8_t> p = numbered_packet(3);
  ASSERT_EQ(8, readPacket(2, p.data() + 1, 8));
  std::vector<std::string> names = files_in(dir_);
  ASSERT_EQ(4u, names.size());
  std::string second;
  for (const std::string& n : names) {
    if (n != taken && n != numbered && n != first) second = n;
  }
  int next = descriptor_of(dir_ + "/" + second);
  ASSERT_GE(next, 0);
  EXPECT_EQ(FD_CLOEXEC, fcntl(next, F_GETFD) & FD_CLOEXEC);
  EXPECT_EQ(-1, fcntl(fd, F_GETFD)) << "the full capture is closed";
  deinit();

  EXPECT_EQ("keep", read_text(dir_ + "/" + taken));
  EXPECT_EQ("keep too", read_text(dir_ + "/" + numbered));
  Capture a = parsed(dir_ + "/" + first);
  Capture b = parsed(dir_ + "/" + second);
  ASSERT_EQ(3u, a.records.size());
  ASSERT_EQ(1u, b.records.size());
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(i, number_of(a.records[i]));
  EXPECT_EQ(3u, number_of(b.records[0]));
  EXPECT_EQ(1u, b.records[0].flags);
  EXPECT_EQ(a.header, b.header);
}

TEST_F(SniffLogField, RemovalTouchesOnlyTheOldestCapturesOfItsName) {
  switch_on();
  root_.set_property(kMaxFiles, "3");
  root_.set_property(kMaxPackets, "1");
  // Three older captures of "trace", one of them filtered...
  const std::vector<std::pair<std::string, int>> old = {{"trace_log12011012345.log", 300},
                                                        {"trace_log12011012346_1.log", 200},
                                                        {"trace_log12011012347.filtered.log", 100}};
  for (const auto& o : old) {
    write_text(dir_ + "/" + o.first, "old");
    age(dir_ + "/" + o.first, o.second);
  }
  // ...and files that only look alike, all older still.
  const std::vector<std::string> others = {"notes.txt",
                                           "trace_log12011012345.log.bak",
                                           "trace2_log12011012345.log",
                                           "xtrace_log12011012345.log",
                                           "trace_logabc.log",
                                           "trace_log12011012345_01.log",
                                           "trace_log123.log",
                                           "trace_log12011012345.txt",
                                           "trace_log12011012345_.log"};
  for (const std::string& o : others) {
    write_text(dir_ + "/" + o, o);
    age(dir_ + "/" + o, 1000);
  }
  // A folder and a link of a capture's name are not captures.
  ASSERT_EQ(0, mkdir((dir_ + "/trace_log12011012340.log").c_str(), 0755));
  write_text(root_.root() + "/elsewhere", "target");
  ASSERT_EQ(0, symlink("../elsewhere", (dir_ + "/trace_log12011012341.log").c_str()));
  age(dir_ + "/trace_log12011012340.log", 1000);
  age(dir_ + "/trace_log12011012341.log", 1000);
  // A mount namespace of this process's own, entered before the library's
  // thread that removes old captures starts, so that it sees the mount
  // made below.
  bool private_mounts =
      unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;

  ASSERT_EQ(0, init(dir_.c_str(), "trace"));
  // The new capture and the two newest old ones, once the library's thread
  // has been through the folder.
  auto has = [&](const std::string& n) { return access((dir_ + "/" + n).c_str(), F_OK) == 0; };
  for (int i = 0; i < 1000 && has(old[0].first); ++i) usleep(10000);
  EXPECT_FALSE(has(old[0].first));
  EXPECT_TRUE(has(old[1].first));
  EXPECT_TRUE(has(old[2].first));
  for (const std::string& o : others) EXPECT_EQ(o, read_text(dir_ + "/" + o));
  EXPECT_TRUE(has("trace_log12011012340.log"));
  EXPECT_EQ("target", read_text(dir_ + "/trace_log12011012341.log"));
  EXPECT_TRUE(logged(ANDROID_LOG_DEBUG, "old capture removed(" + old[0].first + ")"));

  // An old capture that cannot be removed (a mount point here) is reported
  // once and passed over: the next oldest goes instead.
  std::string busy = dir_ + "/" + old[1].first;
  // The mount shows the other file's time: as old as the one it covers.
  age(root_.root() + "/elsewhere", 250);
  if (!private_mounts ||
      mount((root_.root() + "/elsewhere").c_str(), busy.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    GTEST_SKIP() << "no private bind mount here";
  }
  log_.clear();
  std::string first_capture = captures().back();
  for (uint32_t i = 0; i < 3; ++i) {
    std::vector<uint8_t> p = numbered_packet(i);
    ASSERT_EQ(0, writePacket(p.data(), static_cast<int>(p.size())));
  }
  deinit();
  umount2(busy.c_str(), MNT_DETACH);
  size_t reports = 0;
  for (const bttest::LogLine& l : log_.with_tag("BTSNIFF")) {
    if (l.text.rfind("old capture not removed(" + old[1].first + ")", 0) == 0) ++reports;
  }
  EXPECT_EQ(1u, reports);
  EXPECT_TRUE(has(old[1].first));
  EXPECT_FALSE(has(old[2].first));
  EXPECT_FALSE(has(first_capture));
  EXPECT_EQ(3u, captures().size());
  for (const std::string& o : others) EXPECT_EQ(o, read_text(dir_ + "/" + o));
}

TEST_F(SniffLogField, CountsThatAreNotNumbersAreIgnored) {
  switch_on();
  // Each read as a number would cut the capture after its first record.
  // The log line shows the value with what cannot be printed escaped.
  const struct {
    const char* value;
    const char* shown;
  } values[] = {{"1x", "1x"},
                {"-1", "-1"},
                {" 1", " 1"},
                {"1.0", "1.0"},
                {"0x1", "0x1"},
                {"4294967297", "4294967297"},
                {"99999999999", "99999999999"},
                {"1\n2\t\x01\\", "1\\n2\\t\\x01\\\\"},
                {"", ""}};
  for (const auto& v : values) {
    const char* value = v.value;
    SCOPED_TRACE(value);
    root_.set_property(kMaxPackets, value);
    log_.clear();
    ASSERT_EQ(0, init(dir_.c_str(), "trace"));
    for (uint32_t i = 0; i < 2; ++i) {
      std::vector<uint8_t> p = numbered_packet(i);
      ASSERT_EQ(0, writePacket(p.data(), static_cast<int>(p.size())));
    }
    deinit();
    std::vector<std::string> names = captures();
    ASSERT_EQ(1u, names.size());
    // Unset: the name and the capture as without the setting.
    EXPECT_EQ(std::string::npos, names[0].find('_', strlen("trace_log"))) << names[0];
    EXPECT_EQ(2u, parsed(dir_ + "/" + names[0]).records.size());
    bool reported = logged(ANDROID_LOG_ERROR,
                           std::string(kMaxPackets) + " : not a count (" + v.shown + "), ignored");
    EXPECT_EQ(value[0] != '\0', reported);
    unlink((dir_ + "/" + names[0]).c_str());
  }
}

TEST_F(SniffLogField, FilteredCaptureKeepsCommandsEventsAndDataHeaders) {
  switch_on();
  root_.set_property(kMode, "filtered");
  struct Case {
    const char* what;
    std::vector<uint8_t> packet;  // H4 type first
    size_t kept;                  // bytes of it in the record
  };
  const std::vector<Case> cases = {
      {"command", bytes_of({0x01, 0x03, 0x0c, 0x00}), 4},
      {"event", bytes_of({0x04, 0x0e, 0x04, 0x01, 0x03, 0x0c, 0x00}), 7},
      {"ACL start, flushable",
       bytes_of({0x02, 0x01, 0x20, 0x0c, 0x00, 0x08, 0x00, 0x01, 0x00, 0x08, 0x07, 0x04, 0x00, 'p',
                 'i', 'n', 'g'}),
       9},
      {"ACL start, not flushable",
       bytes_of({0x02, 0x01, 0x00, 0x06, 0x00, 0x02, 0x00, 0x40, 0x00, 's', 'e'}), 9},
      {"ACL continuing fragment", bytes_of({0x02, 0x01, 0x10, 0x03, 0x00, 'c', 'r', 't'}), 5},
      {"ACL start with half an L2CAP header", bytes_of({0x02, 0x01, 0x20, 0x02, 0x00, 0x08, 0x00}),
       7},
      {"ACL whose header says less than it carries",
       bytes_of({0x02, 0x01, 0x20, 0x01, 0x00, 0x08, 'x', 'y', 'z'}), 6},
      {"ACL shorter than its header", bytes_of({0x02, 0x01, 0x20}), 3},
      {"SCO", bytes_of({0x03, 0x05, 0x00, 0x03, 'v', 'o', 'x'}), 4},
      {"SCO shorter than its header", bytes_of({0x03, 0x05}), 2},
      {"ISO", bytes_of({0x05, 0x10, 0x40, 0x04, 0x00, 'a', 'u', 'd', 'i'}), 5},
      {"unknown type", bytes_of({0x07, 's', 'e', 'c', 'r', 'e', 't'}), 1},
  };
  ASSERT_EQ(0, init(dir_.c_str(), "trace"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int len = static_cast<int>(c.packet.size());
    EXPECT_EQ(0, writePacket(c.packet.data(), len));
    // The full packet length comes back, as for any packet logged whole.
    EXPECT_EQ(len - 1, readPacket(c.packet[0], c.packet.data() + 1, len - 1));
  }
  EXPECT_EQ(0, writePacket(nullptr, 0));
  deinit();

  std::vector<std::string> names = captures();
  ASSERT_EQ(1u, names.size());
  EXPECT_NE(std::string::npos, names[0].find(".filtered.log")) << names[0];
  Capture capture = parsed(dir_ + "/" + names[0]);
  ASSERT_EQ(cases.size() * 2 + 1, capture.records.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    std::vector<uint8_t> kept(cases[i].packet.begin(), cases[i].packet.begin() + cases[i].kept);
    for (size_t j = 0; j < 2; ++j) {
      const Record& r = capture.records[2 * i + j];
      EXPECT_EQ(cases[i].packet.size(), r.full_length);
      EXPECT_EQ(cases[i].kept, r.included_length);
      EXPECT_EQ(kept, r.data);
      EXPECT_EQ(j, r.flags);
    }
  }
  EXPECT_EQ(0u, capture.records.back().full_length);
}

TEST_F(SniffLogField, FloodKeepsAtMostMaxFilesAndTheLastRecords) {
  switch_on();
  root_.set_property(kMaxPackets, "10000");
  root_.set_property(kMaxFiles, "3");
  write_text(dir_ + "/notes.txt", "notes");
  ASSERT_EQ(0, init(dir_.c_str(), "trace"));
  constexpr uint32_t kRecords = 1000000;
  size_t most = 0;
  for (uint32_t i = 0; i < kRecords; ++i) {
    std::vector<uint8_t> p = numbered_packet(i);
    ASSERT_EQ(0, writePacket(p.data(), static_cast<int>(p.size())));
    if (i % 10000 == 5000) {
      // The per-record debug lines would fill the memory of the capture.
      log_.clear();
      // Half-way through a capture: the library's thread has long removed
      // the oldest one (and is waited for if it has not).
      size_t now = captures().size();
      for (int wait = 0; wait < 1000 && now > 3; ++wait) {
        usleep(10000);
        now = captures().size();
      }
      most = std::max(most, now);
    }
  }
  deinit();
  EXPECT_LE(most, 3u);
  EXPECT_EQ("notes", read_text(dir_ + "/notes.txt"));
  std::vector<std::string> names = captures();
  ASSERT_EQ(3u, names.size());
  // The three newest captures, each whole, hold the last 30000 records in
  // order.
  uint32_t expected = kRecords - 30000;
  for (const std::string& n : names) {
    Capture c = parsed(dir_ + "/" + n);
    ASSERT_EQ(10000u, c.records.size()) << n;
    for (const Record& r : c.records) ASSERT_EQ(expected++, number_of(r)) << n;
  }
  std::string tshark = "/usr/bin/tshark";
  if (access(tshark.c_str(), X_OK) != 0) GTEST_SKIP() << "tshark is not installed";
  for (const std::string& n : names) {
    bttest::ProcessResult r =
        bttest::run_process(tshark, {"-r", dir_ + "/" + n, "-T", "fields", "-e", "frame.number"},
                            {"HOME=" + root_.root()}, 120000);
    EXPECT_EQ(0, r.exit_status) << n << r.err;
    EXPECT_EQ(10000u, bttest::lines_of(r.out).size()) << n;
  }
}

TEST_F(SniffLogField, FolderTooLongForNumberedNamesSaysSoAndRotatesInTheNextSecond) {
  switch_on();
  root_.set_property(kMaxPackets, "2");
  const std::string name = "t";
  for (int attempt = 0;; ++attempt) {
    ASSERT_LT(attempt, 3) << "the clock kept turning to the next second";
    time_t when = next_second();
    // The plain name of this second has 254 characters: "_1" makes 256.
    size_t stamp = capture_file_name("", when).size() - strlen("_log.log");
    size_t dir_len = 254 - (1 + name.size() + strlen("_log") + stamp + strlen(".log"));
    std::string dir = root_.root() + "/" + std::string(dir_len - root_.root().size() - 1, 'd');
    bttest::make_dirs(dir);
    log_.clear();
    ASSERT_EQ(0, init(dir.c_str(), name.c_str()));
    // Said once, at init: numbered names do not fit.
    std::vector<bttest::LogLine> lines = log_.with_tag("BTSNIFF");
    EXPECT_EQ(1, std::count_if(lines.begin(), lines.end(), [](const bttest::LogLine& l) {
                return l.text.rfind("file path too long", 0) == 0;
              }));
    // The third record finds the capture full within its second: the next
    // capture would need a number, so the records go on in this one.
    for (uint32_t i = 0; i < 3; ++i) {
      std::vector<uint8_t> p = numbered_packet(i);
      ASSERT_EQ(0, writePacket(p.data(), static_cast<int>(p.size())));
    }
    if (time(nullptr) != when) {
      deinit();
      for (const std::string& n : files_in(dir)) unlink((dir + "/" + n).c_str());
      continue;
    }
    EXPECT_EQ(1u, files_in(dir).size());
    // In the next second the next record starts the next capture.
    when = next_second();
    std::vector<uint8_t> p = numbered_packet(3);
    ASSERT_EQ(0, writePacket(p.data(), static_cast<int>(p.size())));
    EXPECT_EQ(2u, files_in(dir).size());
    // A second init within that second waits for the next one's name.
    ASSERT_EQ(0, init(dir.c_str(), name.c_str()));
    p = numbered_packet(4);
    ASSERT_EQ(0, writePacket(p.data(), static_cast<int>(p.size())));
    deinit();
    std::vector<std::string> names = files_in(dir);
    ASSERT_EQ(3u, names.size());
    std::vector<uint32_t> numbers;
    for (const std::string& n : names) {
      EXPECT_GE(255u, (dir + "/" + n).size());
      for (const Record& r : parsed(dir + "/" + n).records) numbers.push_back(number_of(r));
    }
    std::sort(numbers.begin(), numbers.end());
    EXPECT_EQ((std::vector<uint32_t>{0, 1, 2, 3, 4}), numbers);
    EXPECT_FALSE(logged(ANDROID_LOG_ERROR, "dbgFileCreate failed"));
    break;
  }
}

TEST_F(SniffLogField, EveryCaptureThatCannotBeRemovedIsReportedOnce) {
  switch_on();
  root_.set_property(kMaxFiles, "3");
  root_.set_property(kMaxPackets, "1");
  // Mount points cannot be removed: 17 old captures are covered by files of
  // their own, more than the library names one by one.
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    GTEST_SKIP() << "no private mount namespace here";
  }
  std::vector<std::string> busy;
  for (int i = 0; i < 17; ++i) {
    busy.push_back("trace_log1201101" + std::to_string(2300 + i) + ".log");
    std::string path = dir_ + "/" + busy.back();
    std::string elsewhere = root_.root() + "/elsewhere" + std::to_string(i);
    write_text(path, "old");
    write_text(elsewhere, "target");
    age(elsewhere, 1000 - i);
    if (mount(elsewhere.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      GTEST_SKIP() << "no bind mount here";
    }
  }
  ASSERT_EQ(0, init(dir_.c_str(), "trace"));
  for (uint32_t i = 0; i < 200; ++i) {
    std::vector<uint8_t> p = numbered_packet(i);
    ASSERT_EQ(0, writePacket(p.data(), static_cast<int>(p.size())));
  }
  deinit();
  for (const std::string& b : busy) umount2((dir_ + "/" + b).c_str(), MNT_DETACH);

  // Each by its name once; those beyond the names, by their count once.
  std::set<std::string> named;
  size_t counted = 0;
  size_t count_lines = 0;
  for (const bttest::LogLine& l : log_.with_tag("BTSNIFF")) {
    if (l.text.rfind("old capture not removed(", 0) == 0) {
      std::string file = l.text.substr(strlen("old capture not removed("));
      file = file.substr(0, file.find(')'));
      EXPECT_TRUE(named.insert(file).second) << l.text;
    } else if (l.text.rfind("old captures not removed : ", 0) == 0) {
      ++count_lines;
      counted = strtoul(l.text.c_str() + strlen("old captures not removed : "), nullptr, 10);
    }
  }
  EXPECT_LE(count_lines, 1u);
  EXPECT_EQ(busy.size(), named.size() + counted);
  for (const std::string& n : named) EXPECT_NE(busy.end(), std::find(busy.begin(), busy.end(), n));
  // The last capture beside them.
  EXPECT_EQ(busy.size() + 1, captures().size());
}

TEST_F(SniffLogField, BacklogOfOldCapturesIsRemovedBesideTheTransport) {
  switch_on();
  root_.set_property(kMaxFiles, "3");
  root_.set_property(kMaxPackets, "100");
  // 300 old captures, more than one look at the folder used to take.
  std::vector<std::string> old;
  for (int i = 0; i < 300; ++i) {
    old.push_back("trace_log12011" + std::to_string(100000 + i) + ".log");
    write_text(dir_ + "/" + old.back(), "old");
    age(dir_ + "/" + old.back(), 1000 - i);
  }
  int threads = bttest::running_threads();
  std::vector<std::pair<pid_t, std::string>> removed;
  {
    LinesByThread lines("old capture removed(");
    ASSERT_EQ(0, init(dir_.c_str(), "trace"));
    // Two rotations.
    for (uint32_t i = 0; i < 250; ++i) {
      std::vector<uint8_t> p = numbered_packet(i);
      ASSERT_EQ(0, writePacket(p.data(), static_cast<int>(p.size())));
    }
    deinit();
    removed = lines.lines();
  }
  // Nothing is left running; the old captures went, oldest first, and
  // none of them on the transport's thread.
  EXPECT_EQ(threads, bttest::running_threads());
  ASSERT_EQ(old.size(), removed.size());
  pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
  for (size_t i = 0; i < removed.size(); ++i) {
    EXPECT_EQ("old capture removed(" + old[i] + ")", removed[i].second);
    EXPECT_NE(self, removed[i].first) << removed[i].second;
  }
  std::vector<std::string> names = captures();
  ASSERT_EQ(3u, names.size());
  for (const std::string& n : names) {
    EXPECT_EQ(n == names.back() ? 50u : 100u, parsed(dir_ + "/" + n).records.size()) << n;
  }
}
