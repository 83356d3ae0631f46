// Fuzz target of stackctl's device database listing on arbitrary files: the
// input is the file's content, up to a little more than the 6728 bytes the
// listing reads.
#include <android/log.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "fuzz_env.h"
#include "stack_requests.h"

namespace {
std::string g_devdb;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  __android_log_set_minimum_priority(ANDROID_LOG_SILENT);
  fuzzenv::drop_stdout();
  std::string dir = fuzzenv::make_sysroot() + "/data";
  mkdir(dir.c_str(), 0755);
  dir += "/@btzem";
  mkdir(dir.c_str(), 0755);
  g_devdb = dir + "/devdb";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;
  int fd = open(g_devdb.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) abort();
  if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) abort();
  close(fd);
  int r = listDeviceDatabase();
  fflush(stdout);
  // An empty file cannot be listed; any other is, whatever its count says.
  if (size == 0 ? r != -1 : r != 1) abort();
  return 0;
}
