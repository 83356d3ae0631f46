// Main of every test program.
//
// Each test process enters a private network namespace before any test runs:
// abstract local socket names ("btlogmask", "btpcm", ...) live per network
// namespace, so test programs that CTest runs in parallel never see each
// other's sockets. Processes a test starts inherit the namespace.
#include <android/log.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>

#include "test_support.h"

int main(int argc, char** argv) {
  // liblog makes its default tag (for lines logged with no tag) on first use,
  // possibly on a library's own thread. Making it here, before any thread,
  // keeps that one-time set-up out of the ThreadSanitizer build's reports:
  // the tool cannot see the guard inside the uninstrumented liblog.
  __android_log_set_default_tag(program_invocation_short_name);
  testing::InitGoogleTest(&argc, argv);
  bool listing = testing::GTEST_FLAG(list_tests);
  if (!listing) bttest::enter_private_netns();
  return RUN_ALL_TESTS();
}
