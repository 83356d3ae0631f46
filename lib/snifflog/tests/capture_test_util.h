// Helpers of the sniffer log tests: reading captures back, finding them, and
// the names the library gives them.
#pragma once

#include <stdint.h>
#include <time.h>

#include <string>
#include <vector>

namespace snifftest {

// Microseconds from year 0 to 1970, the usual btsnoop epoch offset.
constexpr uint64_t kYear0To1970Us = 0x00DCDDB30F2F8000ULL;

struct Record {
  uint32_t full_length = 0;
  uint32_t included_length = 0;
  uint32_t flags = 0;
  uint32_t drops = 0;
  uint64_t timestamp = 0;
  std::vector<uint8_t> data;

  // Wall-clock microseconds since 1970 that the timestamp stands for.
  int64_t unix_us() const { return static_cast<int64_t>(timestamp - kYear0To1970Us); }
};

struct Capture {
  std::vector<uint8_t> header;  // first 16 bytes
  std::vector<Record> records;
};

std::vector<uint8_t> read_file(const std::string& path);
// Parses a whole capture; false (with a reason) when any record is cut or a
// length is out of bounds.
bool parse_capture(const std::vector<uint8_t>& bytes, Capture* out, std::string* why);

// Regular files in dir, sorted; empty when dir cannot be read.
std::vector<std::string> files_in(const std::string& dir);
// The descriptor of this process that has path open, -1 if none.
int descriptor_of(const std::string& path);

// "<prefix>_log<local time numbers>.log" for the given time.
std::string capture_file_name(const std::string& prefix, time_t when);

int64_t now_us();
uint32_t be32(const uint8_t* p);
std::vector<uint8_t> bytes_of(std::initializer_list<int> values);

}  // namespace snifftest

#include <gtest/gtest.h>

#include "snifflog.h"
#include "test_support.h"

namespace snifftest {

// Each case starts with logging off, in a fresh BT_SYSROOT, with its log
// lines captured; whatever it leaves open is closed.
class SniffLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    deinit();
    log_.clear();
  }
  void TearDown() override { deinit(); }

  void switch_on() { root_.set_property("persist.bt.virtualsniff", "1"); }
  // The host folder behind the default directory "/data/@btzem/".
  std::string default_dir() const { return root_.path("/data/@btzem"); }
  // The single capture in dir (fails the test when there is not exactly one).
  std::string only_capture_in(const std::string& dir) {
    std::vector<std::string> names = files_in(dir);
    EXPECT_EQ(1u, names.size()) << dir;
    return names.size() == 1 ? dir + "/" + names[0] : std::string();
  }
  Capture parsed(const std::string& path) {
    Capture c;
    std::string why;
    EXPECT_TRUE(parse_capture(read_file(path), &c, &why)) << why;
    return c;
  }
  bool logged(int priority, const std::string& text) const {
    return log_.has("BTSNIFF", priority, text);
  }

  bttest::TempSysroot root_;
  bttest::LogCapture log_;
};

}  // namespace snifftest
