// The capture's bytes, name, switch and lifecycle.
#include <android/log.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "capture_test_util.h"

using namespace snifftest;

namespace {

const std::vector<uint8_t> kReset = bytes_of({0x01, 0x03, 0x0c, 0x00});
const std::vector<uint8_t> kResetComplete = bytes_of({0x0e, 0x04, 0x01, 0x03, 0x0c, 0x00});

std::vector<uint8_t> slice(const std::vector<uint8_t>& v, size_t from, size_t n) {
  return std::vector<uint8_t>(v.begin() + from, v.begin() + from + n);
}

// Sets the local time zone for the life of the object.
class LocalZone {
 public:
  explicit LocalZone(const char* tz) {
    const char* old = getenv("TZ");
    had_old_ = old != nullptr;
    if (had_old_) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~LocalZone() {
    if (had_old_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  bool had_old_ = false;
  std::string old_;
};

}  // namespace

TEST_F(SniffLogTest, HeaderAndRecordsHaveTheKnownBytes) {
  switch_on();
  ASSERT_EQ(0, init(nullptr, nullptr));
  EXPECT_EQ(0, writePacket(kReset.data(), 4));
  EXPECT_EQ(6, readPacket(4, kResetComplete.data(), 6));
  deinit();

  std::vector<uint8_t> f = read_file(only_capture_in(default_dir()));
  ASSERT_EQ(16u + 24 + 4 + 24 + 7, f.size());
  EXPECT_EQ(bytes_of({0x62, 0x74, 0x73, 0x6e, 0x6f, 0x6f, 0x70, 0x00, 0x00, 0x00, 0x00, 0x01,
                      0x00, 0x00, 0x03, 0xea}),
            slice(f, 0, 16));
  // writePacket: lengths 4 and 4, flags 0 (sent), drops 0, then the packet.
  EXPECT_EQ(bytes_of({0, 0, 0, 4, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0}), slice(f, 16, 16));
  EXPECT_EQ(kReset, slice(f, 40, 4));
  // readPacket(4, ..., 6): lengths 7 and 7, flags 1 (received), the type byte
  // and then the 6 bytes.
  EXPECT_EQ(bytes_of({0, 0, 0, 7, 0, 0, 0, 7, 0, 0, 0, 1, 0, 0, 0, 0}), slice(f, 44, 16));
  EXPECT_EQ(bytes_of({0x04, 0x0e, 0x04, 0x01, 0x03, 0x0c, 0x00}), slice(f, 68, 7));
}

TEST_F(SniffLogTest, ReadPacketKeepsOnlyTheLowByteOfTheType) {
  switch_on();
  ASSERT_EQ(0, init(nullptr, nullptr));
  const std::vector<uint8_t> acl = bytes_of({0x01, 0x20, 0x00, 0x00});
  EXPECT_EQ(4, readPacket(0x7702, acl.data(), 4));
  // An empty packet still carries its type byte.
  EXPECT_EQ(0, readPacket(4, nullptr, 0));
  deinit();
  Capture c = parsed(only_capture_in(default_dir()));
  ASSERT_EQ(2u, c.records.size());
  EXPECT_EQ(bytes_of({0x02, 0x01, 0x20, 0x00, 0x00}), c.records[0].data);
  EXPECT_EQ(5u, c.records[0].full_length);
  EXPECT_EQ(bytes_of({0x04}), c.records[1].data);
  EXPECT_EQ(1u, c.records[1].full_length);
}

TEST_F(SniffLogTest, TimestampIsTheWallClockOfTheWrite) {
  switch_on();
  ASSERT_EQ(0, init(nullptr, nullptr));
  int64_t before = now_us();
  ASSERT_EQ(0, writePacket(kReset.data(), 4));
  int64_t after = now_us();
  deinit();
  Capture c = parsed(only_capture_in(default_dir()));
  ASSERT_EQ(1u, c.records.size());
  // Within the call, which is well inside a second of the clock.
  EXPECT_LE(before, c.records[0].unix_us());
  EXPECT_GE(after, c.records[0].unix_us());

  // The log lines show the microseconds since 2000 and the stored bytes.
  uint64_t since_2000 = c.records[0].timestamp - 0x00E03AB44A676000ULL;
  EXPECT_TRUE(logged(ANDROID_LOG_DEBUG, "ts=" + std::to_string(since_2000)));
  std::string bytes_line = "ucTemp[16~23]=";
  for (int i = 0; i < 8; ++i) {
    if (i > 0) bytes_line += ", ";
    bytes_line += std::to_string((c.records[0].timestamp >> (56 - 8 * i)) & 0xff);
  }
  EXPECT_TRUE(logged(ANDROID_LOG_DEBUG, bytes_line)) << bytes_line;
}

TEST_F(SniffLogTest, DefaultNameComesFromTheLocalTime) {
  // Five hours east of UTC, so a name from UTC would differ in its hour.
  LocalZone zone("BTT-5");
  switch_on();
  time_t before = time(nullptr);
  ASSERT_EQ(0, init(nullptr, nullptr));
  time_t after = time(nullptr);

  std::vector<std::string> names = files_in(default_dir());
  ASSERT_EQ(1u, names.size());
  std::string early = capture_file_name("hci_sniffer_log", before);
  std::string late = capture_file_name("hci_sniffer_log", after);
  EXPECT_TRUE(names[0] == early || names[0] == late) << names[0] << " vs " << early;

  // The log line shows the path as the system names it, not the host folder.
  EXPECT_TRUE(logged(ANDROID_LOG_DEBUG, "open file(/data/@btzem/" + names[0] + ")"));
  EXPECT_TRUE(logged(ANDROID_LOG_DEBUG, "persist.bt.virtualsniff : len=1, 1"));
  EXPECT_TRUE(logged(ANDROID_LOG_DEBUG, "[VS] init(NULL, NULL)\n"));
}

TEST_F(SniffLogTest, CallerDirectoryAndNameAreUsedAsGiven) {
  switch_on();
  // A caller's directory is never moved under the system root.
  std::string dir = root_.root() + "/sdcard";
  bttest::make_dirs(dir);
  ASSERT_EQ(0, init(dir.c_str(), "trace"));
  EXPECT_EQ(0, writePacket(kReset.data(), 4));
  deinit();
  std::vector<std::string> names = files_in(dir);
  ASSERT_EQ(1u, names.size());
  EXPECT_EQ(0u, names[0].rfind("trace_log", 0)) << names[0];
  EXPECT_TRUE(files_in(default_dir()).empty());
  EXPECT_TRUE(logged(ANDROID_LOG_DEBUG, "open file(" + dir + "/" + names[0] + ")"));
  EXPECT_TRUE(logged(ANDROID_LOG_DEBUG, "[VS] init(" + dir + ", trace)\n"));
  ASSERT_EQ(0, unlink((dir + "/" + names[0]).c_str()));

  // A trailing slash gives a doubled one, which the file system accepts.
  log_.clear();
  ASSERT_EQ(0, init((dir + "/").c_str(), nullptr));
  deinit();
  names = files_in(dir);
  ASSERT_EQ(1u, names.size());
  EXPECT_EQ(0u, names[0].rfind("hci_sniffer_log_log", 0)) << names[0];
  EXPECT_TRUE(logged(ANDROID_LOG_DEBUG, "open file(" + dir + "//" + names[0] + ")"));

  // Empty texts mean the defaults.
  ASSERT_EQ(0, init("", ""));
  deinit();
  EXPECT_EQ(1u, files_in(default_dir()).size());
}

TEST_F(SniffLogTest, PathLongerThanItsBufferIsRefused) {
  switch_on();
  std::string dir = root_.root() + "/" + std::string(60, 'd') + "/" + std::string(50, 'e');
  bttest::make_dirs(dir);
  // The fixed part after the base name: "_log" + numbers + ".log".
  auto name_for_total = [&](size_t total, time_t when) {
    size_t fixed = capture_file_name("", when).size();
    return std::string(total - dir.size() - 1 - fixed, 'n');
  };

  // 255 characters and the terminator fill the 256-byte buffer exactly.
  for (int attempt = 0;; ++attempt) {
    time_t when = time(nullptr);
    std::string name = name_for_total(255, when);
    int r = init(dir.c_str(), name.c_str());
    deinit();
    std::vector<std::string> names = files_in(dir);
    if (names.size() == 1 && (dir + "/" + names[0]).size() == 255) break;
    // The numbers of the time changed their width meanwhile: try again.
    for (const std::string& n : names) unlink((dir + "/" + n).c_str());
    ASSERT_LT(attempt, 3) << "init gave " << r;
  }
  for (const std::string& n : files_in(dir)) unlink((dir + "/" + n).c_str());

  // One more character is refused: nothing created, nothing logged to.
  log_.clear();
  std::string name = name_for_total(256, time(nullptr));
  EXPECT_EQ(-1, init(dir.c_str(), name.c_str()));
  EXPECT_TRUE(files_in(dir).empty());
  EXPECT_EQ(-1, writePacket(kReset.data(), 4));
  EXPECT_TRUE(logged(ANDROID_LOG_ERROR, "dbgFileCreate failed"));
  EXPECT_TRUE(logged(ANDROID_LOG_ERROR, "deinit"));

  // Far too long, in the default directory and in a caller's one.
  std::string huge(600, 'x');
  EXPECT_EQ(-1, init(nullptr, huge.c_str()));
  EXPECT_EQ(-1, init(huge.c_str(), nullptr));
  EXPECT_TRUE(files_in(default_dir()).empty());
}

TEST_F(SniffLogTest, NewCaptureOfTheSameNameStartsEmptyAndLeavesTheEarlierWhole) {
  switch_on();
  std::vector<uint8_t> big(3000, 0x5a);
  big[0] = 0x02;
  // The earlier capture with or without the field properties; the later
  // one without them. Within one second both have the same name.
  for (const char* max_packets : {"", "5"}) {
    SCOPED_TRACE(max_packets);
    for (int attempt = 0;; ++attempt) {
      int fds = bttest::open_descriptors();
      root_.set_property("persist.bt.virtualsniff.max_packets", max_packets);
      // At the start of a second no earlier capture has its name.
      time_t when = time(nullptr);
      while (time(nullptr) == when) usleep(2000);
      when = time(nullptr);
      ASSERT_EQ(0, init(nullptr, nullptr));
      ASSERT_EQ(0, writePacket(big.data(), static_cast<int>(big.size())));
      // A second init while the first capture is open closes it first.
      root_.set_property("persist.bt.virtualsniff.max_packets", "");
      ASSERT_EQ(0, init(nullptr, nullptr));
      EXPECT_EQ(fds + 1, bttest::open_descriptors());
      ASSERT_EQ(0, writePacket(kReset.data(), 4));
      deinit();
      EXPECT_EQ(fds, bttest::open_descriptors());
      bool same_second = time(nullptr) == when;
      std::vector<std::string> names = files_in(default_dir());
      if (same_second) {
        // The later capture takes the next number; the earlier one keeps
        // its name and its record.
        std::string first = capture_file_name("hci_sniffer_log", when);
        std::string second = first.substr(0, first.size() - 4) + "_1.log";
        ASSERT_EQ((std::vector<std::string>{first, second}), names);
        Capture a = parsed(default_dir() + "/" + first);
        ASSERT_EQ(1u, a.records.size());
        EXPECT_EQ(big, a.records[0].data);
        // Only the second capture's record, none of the first one's tail.
        EXPECT_EQ(16u + 24 + 4, read_file(default_dir() + "/" + second).size());
        Capture b = parsed(default_dir() + "/" + second);
        ASSERT_EQ(1u, b.records.size());
        EXPECT_EQ(kReset, b.records[0].data);
      }
      for (const std::string& n : names) unlink((default_dir() + "/" + n).c_str());
      if (same_second) break;
      // The second fell into the next second: another name; try again.
      ASSERT_LT(attempt, 3);
    }
  }
}

TEST_F(SniffLogTest, PropertyOffUnsetEmptyOrZeroWritesNothing) {
  struct Case {
    const char* value;  // nullptr: unset
    const char* logged;
  };
  const Case cases[] = {{nullptr, "persist.bt.virtualsniff : len=1, 0"},
                        {"", "persist.bt.virtualsniff : len=0, "},
                        {"0", "persist.bt.virtualsniff : len=1, 0"},
                        {"0x1", "persist.bt.virtualsniff : len=3, 0x1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value != nullptr ? c.value : "(unset)");
    if (c.value != nullptr) root_.set_property("persist.bt.virtualsniff", c.value);
    log_.clear();
    EXPECT_EQ(0, init(nullptr, nullptr));
    EXPECT_EQ(-1, writePacket(kReset.data(), 4));
    EXPECT_EQ(-1, readPacket(4, kResetComplete.data(), 6));
    EXPECT_TRUE(files_in(default_dir()).empty());
    EXPECT_TRUE(logged(ANDROID_LOG_DEBUG, c.logged));
  }

  // Any other value switches it on.
  root_.set_property("persist.bt.virtualsniff", "true");
  ASSERT_EQ(0, init(nullptr, nullptr));
  // Switched off later, init leaves the open capture as it is.
  root_.set_property("persist.bt.virtualsniff", "0");
  EXPECT_EQ(0, init(nullptr, nullptr));
  EXPECT_EQ(0, writePacket(kReset.data(), 4));
  deinit();
  EXPECT_EQ(1u, parsed(only_capture_in(default_dir())).records.size());
}

TEST_F(SniffLogTest, DeinitAnyTimeAndTwice) {
  int fds = bttest::open_descriptors();
  deinit();
  auto lines = log_.with_tag("BTSNIFF");
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ(ANDROID_LOG_ERROR, lines[0].priority);
  EXPECT_EQ("deinit", lines[0].text);
  EXPECT_EQ(fds, bttest::open_descriptors());
  EXPECT_EQ(-1, writePacket(kReset.data(), 4));

  switch_on();
  ASSERT_EQ(0, init(nullptr, nullptr));
  deinit();
  deinit();
  EXPECT_EQ(fds, bttest::open_descriptors());
  EXPECT_EQ(-1, writePacket(kReset.data(), 4));
  EXPECT_EQ(-1, readPacket(4, kResetComplete.data(), 6));
  EXPECT_EQ(0u, parsed(only_capture_in(default_dir())).records.size());
}

TEST_F(SniffLogTest, PacketsThatAreNotThereAreRefused) {
  switch_on();
  ASSERT_EQ(0, init(nullptr, nullptr));
  std::string path = only_capture_in(default_dir());
  EXPECT_EQ(-1, writePacket(nullptr, 4));
  EXPECT_EQ(-1, writePacket(kReset.data(), -1));
  EXPECT_EQ(-1, readPacket(4, nullptr, 6));
  EXPECT_EQ(-1, readPacket(4, kResetComplete.data(), -6));
  // Its length plus the type byte would not fit the record's length field.
  EXPECT_EQ(-1, readPacket(4, kResetComplete.data(), INT_MAX));
  // Longer than the longest H4 packet: an ACL packet of 65535 bytes of
  // data, its 4-byte header and the type byte.
  std::vector<uint8_t> huge(300000, 0x5a);
  huge[0] = 0x02;
  EXPECT_EQ(-1, writePacket(huge.data(), 65541));
  EXPECT_EQ(-1, readPacket(2, huge.data(), 65540));
  EXPECT_EQ(-1, writePacket(huge.data(), static_cast<int>(huge.size())));
  EXPECT_TRUE(logged(ANDROID_LOG_ERROR, "writePacket refused : data=NULL, len=4"));
  EXPECT_TRUE(logged(ANDROID_LOG_ERROR, "writePacket refused : data=set, len=65541"));
  EXPECT_TRUE(logged(ANDROID_LOG_ERROR, "readPacket refused : data=set, len=65540"));
  EXPECT_EQ(16u, read_file(path).size());
  // Logging goes on, the longest packets among it.
  EXPECT_EQ(0, writePacket(kReset.data(), 4));
  EXPECT_EQ(16u + 28, read_file(path).size());
  EXPECT_EQ(0, writePacket(huge.data(), 65540));
  EXPECT_EQ(65539, readPacket(2, huge.data(), 65539));
  deinit();
  Capture c = parsed(path);
  ASSERT_EQ(3u, c.records.size());
  EXPECT_EQ(65540u, c.records[1].full_length);
  EXPECT_EQ(65540u, c.records[2].included_length);
}
