// Failure paths: directories that cannot take the capture, and writes that
// fail part-way through a record.
#include <android/log.h>
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "capture_test_util.h"

using namespace snifftest;

namespace {

const std::vector<uint8_t> kReset = bytes_of({0x01, 0x03, 0x0c, 0x00});

std::vector<uint8_t> acl_packet(size_t len) {
  std::vector<uint8_t> p(len, 0xa5);
  p[0] = 0x02;
  return p;
}

std::string errno_text(int err) {
  return "errno=" + std::to_string(err) + ", " + strerror(err);
}

// A 4 KiB file system of its own, mounted in a private mount namespace so
// nothing outside this process sees it.
class SmallFileSystem {
 public:
  explicit SmallFileSystem(const std::string& dir) : dir_(dir) {
    mkdir(dir.c_str(), 0755);
    if (unshare(CLONE_NEWNS) != 0) {
      why_ = std::string("unshare(CLONE_NEWNS): ") + strerror(errno);
      return;
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=4k") != 0) {
      why_ = std::string("mount: ") + strerror(errno);
      return;
    }
    mounted_ = true;
  }
  ~SmallFileSystem() {
    if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }

 private:
  std::string dir_;
  std::string why_;
  bool mounted_ = false;
};

class SniffLogFailure : public SniffLogTest {};

}  // namespace

TEST_F(SniffLogFailure, DirectoryThatCannotBeOpened) {
  switch_on();
  std::string missing = root_.root() + "/missing";
  EXPECT_EQ(-1, init(missing.c_str(), nullptr));
  EXPECT_TRUE(logged(ANDROID_LOG_DEBUG, "Open file failed : " + errno_text(ENOENT)));
  EXPECT_TRUE(logged(ANDROID_LOG_ERROR, "dbgFileCreate failed"));
  EXPECT_TRUE(logged(ANDROID_LOG_ERROR, "deinit"));
  EXPECT_EQ(-1, writePacket(kReset.data(), 4));
  EXPECT_EQ(-1, readPacket(4, kReset.data(), 4));

  // A file where the directory should be.
  log_.clear();
  root_.write_file("/plainfile", "x");
  EXPECT_EQ(-1, init(root_.path("/plainfile").c_str(), nullptr));
  EXPECT_TRUE(logged(ANDROID_LOG_DEBUG, "Open file failed : " + errno_text(ENOTDIR)));

  // The default directory missing under the system root.
  log_.clear();
  ASSERT_EQ(0, rmdir(default_dir().c_str()));
  EXPECT_EQ(-1, init(nullptr, nullptr));
  EXPECT_TRUE(logged(ANDROID_LOG_DEBUG, "Open file failed : " + errno_text(ENOENT)));
  EXPECT_EQ(-1, writePacket(kReset.data(), 4));
}

TEST_F(SniffLogFailure, FullFileSystemCutsNoRecord) {
  switch_on();
  std::string dir = root_.root() + "/small";
  SmallFileSystem fs(dir);
  if (!fs.mounted()) GTEST_SKIP() << "no private tmpfs here: " << fs.why();

  ASSERT_EQ(0, init(dir.c_str(), "full"));
  std::string path = only_capture_in(dir);
  // 16 + 24 + 4050 = 4090: six bytes left of the file system's one page.
  std::vector<uint8_t> big = acl_packet(4050);
  ASSERT_EQ(0, writePacket(big.data(), static_cast<int>(big.size())));
  ASSERT_EQ(4090u, read_file(path).size());

  // The record header gets six bytes out, then the file system is full.
  log_.clear();
  EXPECT_EQ(0, writePacket(kReset.data(), 4));
  EXPECT_TRUE(logged(ANDROID_LOG_ERROR, "dbgWrite failed : nWritten=-1, err=" +
                                            std::string(strerror(ENOSPC)) + ", errno=28"));
  EXPECT_TRUE(logged(ANDROID_LOG_ERROR, "cut record taken back : 6 bytes"));
  EXPECT_EQ(4090u, read_file(path).size());
  // The same for a received packet: none of its data bytes are kept.
  EXPECT_EQ(0, readPacket(4, kReset.data(), 4));
  EXPECT_EQ(4090u, read_file(path).size());
  deinit();
  Capture c = parsed(path);
  ASSERT_EQ(1u, c.records.size());
  EXPECT_EQ(big, c.records[0].data);

  // Now the header and type byte fit and the data runs out part-way:
  // 16 + 24 + 4000 = 4040, then 25 bytes of header and type, 31 of data.
  ASSERT_EQ(0, unlink(path.c_str()));
  ASSERT_EQ(0, init(dir.c_str(), "full"));
  path = only_capture_in(dir);
  big = acl_packet(4000);
  ASSERT_EQ(0, writePacket(big.data(), static_cast<int>(big.size())));
  log_.clear();
  std::vector<uint8_t> answer = acl_packet(100);
  EXPECT_EQ(0, readPacket(2, answer.data(), static_cast<int>(answer.size())));
  EXPECT_TRUE(logged(ANDROID_LOG_ERROR, "cut record taken back : 56 bytes"));
  EXPECT_EQ(4040u, read_file(path).size());
  // Logging goes on where there is room.
  EXPECT_EQ(0, writePacket(kReset.data(), 4));
  deinit();
  c = parsed(path);
  ASSERT_EQ(2u, c.records.size());
  EXPECT_EQ(kReset, c.records[1].data);
}

TEST_F(SniffLogFailure, FullFileSystemWhileWritingTheHeader) {
  switch_on();
  std::string dir = root_.root() + "/small";
  SmallFileSystem fs(dir);
  if (!fs.mounted()) GTEST_SKIP() << "no private tmpfs here: " << fs.why();
  // tmpfs hands out whole pages: with its only page taken the capture is
  // created but gets no byte of its header.
  std::string filler = dir + "/filler";
  {
    int fd = open(filler.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> fill(4096, 0);
    ASSERT_EQ(static_cast<ssize_t>(fill.size()), write(fd, fill.data(), fill.size()));
    close(fd);
  }
  int fds = bttest::open_descriptors();
  EXPECT_EQ(-1, init(dir.c_str(), "hdr"));
  EXPECT_TRUE(logged(ANDROID_LOG_DEBUG, "write fileId failed"));
  EXPECT_TRUE(logged(ANDROID_LOG_ERROR, "dbgFileCreate failed"));
  EXPECT_TRUE(logged(ANDROID_LOG_ERROR, "deinit"));
  EXPECT_EQ(fds, bttest::open_descriptors());
  EXPECT_EQ(-1, writePacket(kReset.data(), 4));
}

TEST_F(SniffLogFailure, FullFileSystemDuringARotationLeavesWholeCapturesOnly) {
  switch_on();
  root_.set_property("persist.bt.virtualsniff.max_packets", "1");
  std::string dir = root_.root() + "/small";
  SmallFileSystem fs(dir);
  if (!fs.mounted()) GTEST_SKIP() << "no private tmpfs here: " << fs.why();

  ASSERT_EQ(0, init(dir.c_str(), "full"));
  std::string path = only_capture_in(dir);
  // 16 + 24 + 4000 = 4040: the file system's only page is taken, and the
  // next capture gets no byte of its header.
  std::vector<uint8_t> big = acl_packet(4000);
  ASSERT_EQ(0, writePacket(big.data(), static_cast<int>(big.size())));
  log_.clear();
  EXPECT_EQ(0, writePacket(kReset.data(), 4));
  EXPECT_TRUE(logged(ANDROID_LOG_DEBUG, "write fileId failed"));
  EXPECT_TRUE(
      logged(ANDROID_LOG_ERROR, "next capture not started, 1 more records go on in this one"));
  // No capture without its header is left; the record went on in the open
  // one, which stays whole when the next record no longer fits.
  EXPECT_EQ(path, only_capture_in(dir));
  EXPECT_EQ(0, readPacket(2, big.data(), 100));
  EXPECT_EQ(path, only_capture_in(dir));
  deinit();
  Capture c = parsed(path);
  ASSERT_EQ(2u, c.records.size());
  EXPECT_EQ(kReset, c.records[1].data);
}

TEST_F(SniffLogFailure, DescriptorThatFailsEveryWrite) {
  switch_on();
  ASSERT_EQ(0, init(nullptr, nullptr));
  std::string path = only_capture_in(default_dir());
  int fd = descriptor_of(path);
  ASSERT_GE(fd, 0);
  int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (full < 0) GTEST_SKIP() << "no /dev/full";
  ASSERT_EQ(fd, dup2(full, fd));
  close(full);

  std::string failed = "dbgWrite failed : nWritten=-1, err=" + std::string(strerror(ENOSPC)) +
                       ", errno=" + std::to_string(ENOSPC);
  EXPECT_EQ(0, writePacket(kReset.data(), 4));
  EXPECT_TRUE(logged(ANDROID_LOG_ERROR, failed));
  EXPECT_EQ(0, readPacket(4, kReset.data(), 4));
  EXPECT_EQ(16u, read_file(path).size());

  // The descriptor closed under the library.
  log_.clear();
  close(fd);
  EXPECT_EQ(0, writePacket(kReset.data(), 4));
  EXPECT_TRUE(logged(ANDROID_LOG_ERROR, "dbgWrite failed : nWritten=-1, err=" +
                                            std::string(strerror(EBADF)) + ", errno=9"));
}

TEST_F(SniffLogFailure, CutRecordThatCannotBeTakenBackClosesTheCapture) {
  switch_on();
  ASSERT_EQ(0, init(nullptr, nullptr));
  int fd = descriptor_of(only_capture_in(default_dir()));
  ASSERT_GE(fd, 0);
  // A pipe with one page of room takes part of a big record, then would
  // block; a pipe cannot be cut back.
  int p[2];
  ASSERT_EQ(0, pipe2(p, O_CLOEXEC | O_NONBLOCK));
  int room = fcntl(p[1], F_SETPIPE_SZ, 4096);
  ASSERT_GE(room, 4096);
  ASSERT_EQ(fd, dup2(p[1], fd));
  close(p[1]);

  std::vector<uint8_t> big = acl_packet(static_cast<size_t>(room) * 2);
  EXPECT_EQ(0, writePacket(big.data(), static_cast<int>(big.size())));
  EXPECT_TRUE(logged(ANDROID_LOG_ERROR, "dbgWrite failed : nWritten=-1, err=" +
                                            std::string(strerror(EAGAIN)) + ", errno=" +
                                            std::to_string(EAGAIN)));
  EXPECT_TRUE(logged(ANDROID_LOG_ERROR, "cut record not taken back, capture closed : err=" +
                                            std::string(strerror(ESPIPE)) + ", errno=" +
                                            std::to_string(ESPIPE)));
  // Nothing more goes after the cut record.
  EXPECT_EQ(-1, writePacket(kReset.data(), 4));
  EXPECT_EQ(-1, fcntl(fd, F_GETFD));
  close(p[0]);
}
