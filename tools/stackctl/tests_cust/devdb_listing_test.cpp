// stackctl 6, the device database listing, run as a program against
// database files the tests write under BT_SYSROOT.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "devdb_testdata.h"
#include "test_support.h"

using bttest::build_path;
using bttest::FakeStackServer;
using bttest::ProcessResult;
using bttest::run_process;
using bttest::TempSysroot;
using devdbtest::Device;
using devdbtest::device;
using devdbtest::file;
using devdbtest::kFullSize;
using devdbtest::kHeaderSize;
using devdbtest::kSlotSize;
using devdbtest::lines;

namespace {

constexpr char kDevDb[] = "/data/@btzem/devdb";

class DevDbListing : public ::testing::Test {
 protected:
  // stackctl opens the request channel before every command, so a stack
  // server must be there; the listing itself sends nothing.
  std::string list() {
    ProcessResult r = run_process(build_path("bin/stackctl"), {"6"});
    EXPECT_EQ(0, r.exit_status) << r.err;
    EXPECT_TRUE(server_.received().empty());
    return r.out;
  }
  void write_db(const std::string& bytes) { root_.write_file(kDevDb, bytes); }

  static std::vector<Device> devices(int n) {
    std::vector<Device> all;
    for (int i = 0; i < n; ++i) all.push_back(device(i));
    return all;
  }
  static std::string listing(const std::vector<Device>& all, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += lines(all[i]);
    return out;
  }

  TempSysroot root_;
  FakeStackServer server_;
};

TEST_F(DevDbListing, KnownRecordPrintsAddressAndReversedKey) {
  Device d = {{0x01, 0x02, 0x03, 0x04, 0x05, 0x06},
              {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D,
               0x0E, 0x0F}};
  write_db(file(1, {d}));
  EXPECT_EQ("  01:02:03:04:05:06\n    key : 0F0E0D0C0B0A09080706050403020100\n", list());
}

TEST_F(DevDbListing, CountSelectsRecordsInSlotOrder) {
  std::vector<Device> all = devices(40);
  write_db(file(0, all));
  EXPECT_EQ("", list()) << "a count of 0 lists nothing";
  write_db(file(3, all));
  EXPECT_EQ(listing(all, 3), list());
  write_db(file(40, all));
  EXPECT_EQ(listing(all, 40), list());
}

// A count beyond the whole records read is never followed past them: the
// records read are listed, then what the header announced.
TEST_F(DevDbListing, ShortFileListsOnlyTheWholeRecordsRead) {
  std::vector<Device> all = devices(3);
  size_t two_and_a_half = kHeaderSize + 2 * kSlotSize + kSlotSize / 2;
  write_db(file(2, all, two_and_a_half));
  EXPECT_EQ(listing(all, 2), list()) << "a short file is accepted";
  write_db(file(3, all, two_and_a_half));
  EXPECT_EQ(listing(all, 2) + "header announces 3 records, 2 listed\n", list());
  write_db(file(1, {}, kHeaderSize));
  EXPECT_EQ("header announces 1 records, 0 listed\n", list());
  write_db(std::string(1, '\x05'));
  EXPECT_EQ("header announces 5 records, 0 listed\n", list()) << "a header cut short";
}

TEST_F(DevDbListing, CountAboveFortyListsTheFortySlots) {
  std::vector<Device> all = devices(41);
  write_db(file(41, all, kFullSize));
  EXPECT_EQ(listing(all, 40) + "header announces 41 records, 40 listed\n", list());
  write_db(file(65535, all, kFullSize));
  EXPECT_EQ(listing(all, 40) + "header announces 65535 records, 40 listed\n", list());
  // Bytes beyond the 40 slots are not part of the database.
  write_db(file(41, all, kFullSize + kSlotSize));
  EXPECT_EQ(listing(all, 40) + "header announces 41 records, 40 listed\n", list());
}

TEST_F(DevDbListing, MissingEmptyOrUnreadableFile) {
  EXPECT_EQ("No records\n", list());
  write_db("");
  EXPECT_EQ("Error read ddb\n", list());
  ASSERT_EQ(0, remove(root_.path(kDevDb).c_str()));
  ASSERT_EQ(0, mkdir(root_.path(kDevDb).c_str(), 0755));
  std::string out = list();
  // The descriptor number, then the error.
  const std::string head = "Error read file(";
  const std::string tail = ") : errno=21, Is a directory\nError read ddb\n";
  ASSERT_GT(out.size(), head.size() + tail.size()) << out;
  EXPECT_EQ(head, out.substr(0, head.size()));
  EXPECT_EQ(tail, out.substr(out.size() - tail.size()));
  std::string fd = out.substr(head.size(), out.size() - head.size() - tail.size());
  EXPECT_EQ(std::string::npos, fd.find_first_not_of("0123456789")) << out;
}

}  // namespace
