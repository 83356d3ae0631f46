// Main of every test program.
//
// Each test process enters a private network namespace before any test runs:
// abstract local socket names ("btlogmask", "btpcm", ...) live per network
// namespace, so test programs that CTest runs in parallel never see each
// other's sockets. Processes a test starts inherit the namespace.
#include <errno.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>

#include "test_support.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  bool listing = testing::GTEST_FLAG(list_tests);
  if (!listing) bttest::enter_private_netns();
  return RUN_ALL_TESTS();
}
