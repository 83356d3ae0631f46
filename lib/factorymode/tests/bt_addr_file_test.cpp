// The address file and the factory address cell.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "factorymode.h"
#include "test_support.h"

namespace {

using bttest::LogCapture;

// Priorities as the Android log numbers them (debug 3, error 6), matched against the priority
// field of each captured LogLine.
constexpr int kDebug = 3;
constexpr int kError = 6;
const char* const kTag = "ext_testmode";
// The factory address cell as the library loads it, which the first test checks and TearDown puts
// back.
const unsigned char kLoadTime[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
const unsigned char kAddr[6] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};

// Binary mode keeps bytes such as 0x9A as they are; a file that does not exist reads as an empty
// string.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string bytes(const unsigned char* b, size_t n) {
  return std::string(reinterpret_cast<const char*>(b), n);
}

// The cell through its public reader, which must give 1; any other result marks the calling test
// as failed.
std::string cell() {
  unsigned char c[6];
  EXPECT_EQ(1, QRL_FacReadBtAddr(c));
  return bytes(c, 6);
}

class AddrFile : public ::testing::Test {
 protected:
  // The cell is process-wide: every test leaves it as it was loaded.
  void TearDown() override { QRL_FacWriteBtAddr(kLoadTime); }
  // The path under the test's TempSysroot that the library opens for "/data/BT_Addr".
  std::string file_path() const { return root_.path("/data/BT_Addr"); }
  bttest::TempSysroot root_;
};

// Null for either argument returns 0 and leaves the cell as the last good write set it.
TEST_F(AddrFile, FactoryCellStartsAtLoadTimeValueAndTakesWrites) {
  EXPECT_EQ(bytes(kLoadTime, 6), cell());
  EXPECT_EQ(1, QRL_FacWriteBtAddr(kAddr));
  EXPECT_EQ(bytes(kAddr, 6), cell());
  EXPECT_EQ(0, QRL_FacReadBtAddr(nullptr));
  EXPECT_EQ(0, QRL_FacWriteBtAddr(nullptr));
  EXPECT_EQ(bytes(kAddr, 6), cell());
}

// A 10-byte file: only its first 6 bytes change, so "GHIJ" stays. The file is overwritten in
// place, not truncated, and a success logs nothing above debug.
TEST_F(AddrFile, WriteKeepsByteOrderAndTheRestOfTheFile) {
  root_.write_file("/data/BT_Addr", "ABCDEFGHIJ");
  LogCapture log;
  EXPECT_EQ(1, writeBTAddr(kAddr));
  EXPECT_EQ(bytes(kAddr, 6) + "GHIJ", read_file(file_path()));
  EXPECT_EQ(bytes(kAddr, 6), cell());
  EXPECT_TRUE(log.has(kTag, kDebug, "addr = 12,34,56,78,9A,BC"));
  for (const bttest::LogLine& l : log.with_tag(kTag)) {
    EXPECT_EQ(kDebug, l.priority) << l.text;
  }
}

// The cell is replaced before the file is tried, so it changes even though the call returns -1.
// The failed open creates no file.
TEST_F(AddrFile, WriteWithoutFileUpdatesTheCellOnly) {
  LogCapture log;
  EXPECT_EQ(-1, writeBTAddr(kAddr));
  EXPECT_EQ(bytes(kAddr, 6), cell());
  EXPECT_NE(0, access(file_path().c_str(), F_OK)) << "the file is not created";
  EXPECT_TRUE(log.has(kTag, kError, "open /data/BT_Addr failed : ferror=2"));
}

// A null address returns 1 at once, with neither the file nor the cell touched.
TEST_F(AddrFile, NullAddressTouchesNothing) {
  root_.write_file("/data/BT_Addr", "abcdef");
  EXPECT_EQ(1, writeBTAddr(nullptr));
  EXPECT_EQ("abcdef", read_file(file_path()));
  EXPECT_EQ(bytes(kLoadTime, 6), cell());
}

// The write to /dev/full is buffered and fails only when flushed. The call still returns -1 and
// still replaces the cell.
TEST_F(AddrFile, FailedWriteIsReportedAsAFailure) {
  // A device that takes no bytes: the write fails when the stream is flushed.
  ASSERT_EQ(0, symlink("/dev/full", file_path().c_str()));
  LogCapture log;
  EXPECT_EQ(-1, writeBTAddr(kAddr)) << "the address is not in the file";
  EXPECT_EQ(bytes(kAddr, 6), cell());
  EXPECT_TRUE(log.has(kTag, kError, "fwrite failed : ferror=1"));
}

// Reading takes the first 6 bytes, ignores the tail and leaves the cell alone. It logs exactly two
// lines.
TEST_F(AddrFile, ReadGivesTheFileBytesAndLeavesTheCell) {
  root_.write_file("/data/BT_Addr", bytes(kAddr, 6) + "tail");
  unsigned char got[6] = {0};
  LogCapture log;
  EXPECT_EQ(1, readBTAddr(got));
  EXPECT_EQ(bytes(kAddr, 6), bytes(got, 6));
  EXPECT_EQ(bytes(kLoadTime, 6), cell());
  EXPECT_EQ(2u, log.with_tag(kTag).size()) << "readBTAddr and readTmpAddr, no failure";
}

// A 4-byte file: the call returns 0, and the 0xEE fill shows that no byte reached the destination.
TEST_F(AddrFile, ShortFileReadsNothingIntoTheDestination) {
  root_.write_file("/data/BT_Addr", "\x01\x02\x03\x04");
  unsigned char got[6] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  LogCapture log;
  EXPECT_EQ(0, readBTAddr(got));
  EXPECT_EQ(std::string(6, '\xEE'), bytes(got, 6)) << "a failed read wrote nothing";
  EXPECT_TRUE(log.has(kTag, kError, "fread failed : ret=0, ferror=0"));
}

TEST_F(AddrFile, ReadRefusesNullAndMissingFile) {
  LogCapture log;
  EXPECT_EQ(-1, readBTAddr(nullptr));
  EXPECT_TRUE(log.has(kTag, kError, "addr is null"));
  unsigned char got[6] = {0};
  EXPECT_EQ(-1, readBTAddr(got));
  EXPECT_TRUE(log.has(kTag, kError, "open /data/BT_Addr failed : ferror=2"));
}

}  // namespace
