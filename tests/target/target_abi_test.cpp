// Which build is running: prints the data model and the machine once, so the
// output of a run shows whether it ran on the 32-bit ARM build, and checks
// that the model is the one the build was made for.
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/utsname.h>

#include <string>

namespace {

std::string machine() {
  struct utsname u;
  if (uname(&u) != 0) return "unknown";
  return u.machine;
}

}  // namespace

TEST(TargetAbi, DataModelMatchesTheBuild) {
  printf("target: sizeof(void*) = %zu, sizeof(long) = %zu, machine %s\n", sizeof(void*),
         sizeof(long), machine().c_str());
  fflush(stdout);
#if defined(__arm__)
  // The device: ILP32, little-endian, 8-byte alignment of 64-bit fields
  // (AAPCS), unlike i386's 4.
  EXPECT_EQ(4u, sizeof(void*));
  EXPECT_EQ(4u, sizeof(long));
  EXPECT_EQ(4u, sizeof(size_t));
  EXPECT_EQ(8u, alignof(uint64_t));
  EXPECT_EQ(0, machine().compare(0, 3, "arm")) << machine();
#elif defined(__x86_64__)
  EXPECT_EQ(8u, sizeof(void*));
  EXPECT_EQ(8u, sizeof(long));
  EXPECT_EQ("x86_64", machine());
#endif
  const uint16_t one = 1;
  uint8_t first;
  memcpy(&first, &one, 1);
  EXPECT_EQ(1, first) << "the records are exchanged in little-endian order";
}
