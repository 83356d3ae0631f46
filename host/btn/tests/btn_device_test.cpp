// The "/dev/btn" stand-in routes only its own path and request; everything
// else reaches the system untouched. (Units and their interfaces are covered
// by the libdunppp network device tests.)
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "btn_device.h"
#include "test_support.h"

namespace {

class BtnDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!bttest::in_private_netns()) GTEST_SKIP() << "no private network namespace: skipped";
    if (access("/dev/net/tun", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/net/tun here: skipped";
  }
};

// A kernel answers a request that a descriptor does not know with ENOTTY.
// User-mode emulators (qemu-user) refuse requests they cannot translate with
// ENOSYS before any kernel sees them.
bool unknown_requests_reach_the_kernel(int fd) {
  int arg = 0;
  return ioctl(fd, _IOWR('B', 0x7f, int), &arg) == -1 && errno == ENOTTY;
}

}  // namespace

TEST_F(BtnDevice, UnitRequestOnAnotherDescriptorReachesTheKernel) {
  int p[2];
  ASSERT_EQ(0, pipe(p));
  if (!unknown_requests_reach_the_kernel(p[0])) {
    close(p[0]);
    close(p[1]);
    GTEST_SKIP() << "requests unknown to this emulator never reach the kernel (ENOSYS)";
  }
  int unit = 5;
  EXPECT_EQ(-1, ioctl(p[0], BTNIOCNEWUNIT, &unit));
  EXPECT_EQ(ENOTTY, errno);
  EXPECT_EQ(5, unit);
  close(p[0]);
  close(p[1]);
}

TEST_F(BtnDevice, OtherPathsAndRequestsPassThrough) {
  int p[2];
  ASSERT_EQ(0, pipe(p));
  ASSERT_EQ(3, write(p[1], "abc", 3));
  int queued = 0;
  EXPECT_EQ(0, ioctl(p[0], FIONREAD, &queued));
  EXPECT_EQ(3, queued);
  close(p[0]);
  close(p[1]);

  int fd = open("/dev/null", O_WRONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(1, write(fd, "x", 1));
  close(fd);
  EXPECT_EQ(0u, if_nametoindex("btn0")) << "only /dev/btn makes units";
}
