// The device's build of bt_sysroot_path (compiled into this test, where it
// takes the place of the host layer's): paths stay as they are, whatever BT_SYSROOT
// says, and a path that does not fit is refused without a partial copy.
#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "btplatform/sysroot.h"

TEST(DeviceSysroot, FixedPathsStayAsTheyAre) {
  setenv("BT_SYSROOT", "/tmp/elsewhere", 1);
  char out[64];
  EXPECT_STREQ("/dev/socket/bt.int.adp.mr2",
               bt_sysroot_path("/dev/socket/bt.int.adp.mr2", out, sizeof(out)));
  EXPECT_EQ(out, bt_sysroot_path("/data/BT_Addr", out, sizeof(out)));
  EXPECT_STREQ("/data/BT_Addr", out);
  unsetenv("BT_SYSROOT");
}

TEST(DeviceSysroot, PathThatDoesNotFitIsRefused) {
  const std::string path = "/data/@btzem/devdb";  // 18 characters
  char out[32];
  memset(out, 'x', sizeof(out));
  EXPECT_NE(nullptr, bt_sysroot_path(path.c_str(), out, path.size() + 1));
  EXPECT_EQ(path, out);

  memset(out, 'x', sizeof(out));
  errno = 0;
  EXPECT_EQ(nullptr, bt_sysroot_path(path.c_str(), out, path.size()));
  EXPECT_EQ(ENAMETOOLONG, errno);
  EXPECT_EQ('\0', out[0]);
  EXPECT_EQ('x', out[1]) << "nothing of the path is copied";

  errno = 0;
  EXPECT_EQ(nullptr, bt_sysroot_path(path.c_str(), out, 0));
  EXPECT_EQ(EINVAL, errno);
  EXPECT_EQ(nullptr, bt_sysroot_path(nullptr, out, sizeof(out)));
}
