// The device database listing in-process, with read() and open() scripted
// (the program is linked with --wrap for both): reads cut short, interrupted
// by a signal or failing, and a descriptor opened in non-blocking mode.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "devdb_testdata.h"
#include "stack_requests.h"
#include "test_support.h"

using bttest::TempSysroot;
using devdbtest::device;
using devdbtest::file;
using devdbtest::kFullSize;
using devdbtest::lines;

extern "C" {
ssize_t __real_read(int fd, void* buf, size_t count);
int __real_open(const char* path, int flags, ...);
}

namespace {

struct ReadCall {
  int fd;
  uint8_t* buf;
  size_t count;
};

// One scripted read: at most limit bytes of the real read, or a failure.
struct ScriptedRead {
  size_t limit;
  int err;  // not 0: fail with this errno
};
ScriptedRead at_most(size_t limit) { return {limit, 0}; }
ScriptedRead failing(int err) { return {0, err}; }

// Only calls made while the listing runs are scripted and recorded.
bool g_scripting = false;
bool g_open_nonblocking = false;
std::deque<ScriptedRead> g_script;
std::vector<ReadCall> g_calls;

}  // namespace

// Visible: under the sanitizers the runtime library refers to the wrappers too.
extern "C" __attribute__((visibility("default"))) ssize_t __wrap_read(int fd, void* buf, size_t count) {
  if (!g_scripting) return __real_read(fd, buf, count);
  g_calls.push_back({fd, static_cast<uint8_t*>(buf), count});
  if (g_script.empty()) return __real_read(fd, buf, count);
  ScriptedRead step = g_script.front();
  g_script.pop_front();
  if (step.err != 0) {
    errno = step.err;
    return -1;
  }
  return __real_read(fd, buf, std::min(count, step.limit));
}

extern "C" __attribute__((visibility("default"))) int __wrap_open(const char* path, int flags, ...) {
  int mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list args;
    va_start(args, flags);
    mode = va_arg(args, int);
    va_end(args);
  }
  if (g_scripting && g_open_nonblocking) flags |= O_NONBLOCK;
  return __real_open(path, flags, mode);
}

namespace {

constexpr char kDevDb[] = "/data/@btzem/devdb";

class DevDbRead : public ::testing::Test {
 protected:
  void SetUp() override {
    g_script.clear();
    g_calls.clear();
    g_open_nonblocking = false;
  }

  // Runs the listing with the script; every descriptor it opens is closed
  // again, whatever the outcome (not checked while another thread closes one).
  int list(std::string* out, bool check_descriptors = true) {
    int before = bttest::open_descriptors();
    testing::internal::CaptureStdout();
    g_scripting = true;
    int result = listDeviceDatabase();
    g_scripting = false;
    fflush(stdout);
    *out = testing::internal::GetCapturedStdout();
    if (check_descriptors) {
      EXPECT_EQ(before, bttest::open_descriptors()) << "a descriptor was left open";
    }
    return result;
  }

  TempSysroot root_;
};

TEST_F(DevDbRead, ShortAndInterruptedReadsContinueAtTheSamePosition) {
  root_.write_file(kDevDb, file(2, {device(0), device(1)}));
  g_script = {at_most(100), failing(EINTR), failing(EINTR), at_most(8)};
  std::string out;
  EXPECT_EQ(1, list(&out));
  EXPECT_EQ(lines(device(0)) + lines(device(1)), out);

  ASSERT_EQ(5u, g_calls.size());
  uint8_t* base = g_calls[0].buf;
  EXPECT_EQ(kFullSize, g_calls[0].count);
  for (size_t i : {1u, 2u, 3u}) {
    EXPECT_EQ(base + 100, g_calls[i].buf) << "read " << i << " repeats at the same position";
    EXPECT_EQ(kFullSize - 100, g_calls[i].count) << "with the same remaining count";
  }
  EXPECT_EQ(base + 108, g_calls[4].buf);
  EXPECT_EQ(kFullSize - 108, g_calls[4].count);
}

TEST_F(DevDbRead, ReadErrorReportsTheDescriptorAndListsNothing) {
  root_.write_file(kDevDb, file(2, {device(0), device(1)}));
  g_script = {at_most(8 + 168), failing(EIO)};
  std::string out;
  EXPECT_EQ(-1, list(&out));
  ASSERT_FALSE(g_calls.empty());
  EXPECT_EQ("Error read file(" + std::to_string(g_calls[0].fd) +
                ") : errno=5, Input/output error\nError read ddb\n",
            out);
}

// The database behind a descriptor opened in non-blocking mode, fed slowly
// through a pipe: the listing waits for the data instead of failing.
TEST_F(DevDbRead, NonBlockingDescriptorIsReadInBlockingMode) {
  std::string path = root_.path(kDevDb);
  ASSERT_EQ(0, mkfifo(path.c_str(), 0600));
  int writer = open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  std::string bytes = file(1, {device(7)}, 8 + 168);
  std::thread feeder([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(20, write(writer, bytes.data(), 20));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(static_cast<ssize_t>(bytes.size() - 20),
              write(writer, bytes.data() + 20, bytes.size() - 20));
    close(writer);
  });
  g_open_nonblocking = true;
  std::string out;
  int result = list(&out, false);
  feeder.join();
  EXPECT_EQ(1, result);
  EXPECT_EQ(lines(device(7)), out);
}

}  // namespace
