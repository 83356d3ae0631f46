// The capture's file name: directory, base name and the local time of its
// creation.
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "snifflog_internal.h"

namespace snifflog {

int build_capture_path(const char* dir, const char* name, char* out, size_t out_size,
                       bool* is_default_dir) {
  out[0] = '\0';
  char prefix[kPathMax];
  int n;
  *is_default_dir = dir == nullptr || dir[0] == '\0';
  const char* base = name != nullptr && name[0] != '\0' ? name : kDefaultName;
  if (*is_default_dir) {
    n = snprintf(prefix, sizeof(prefix), "%s%s", kDefaultDir, base);
  } else {
    // A caller's directory is used as given; one with a trailing slash gets
    // a doubled slash, which the file system accepts.
    n = snprintf(prefix, sizeof(prefix), "%s/%s", dir, base);
  }
  if (n < 0 || static_cast<size_t>(n) >= sizeof(prefix)) {
    SNIFF_LOGE("file path too long : dir=%zu, name=%zu bytes", *is_default_dir ? 0 : strlen(dir),
               strlen(base));
    return -1;
  }

  time_t now = time(nullptr);
  struct tm local;
  if (localtime_r(&now, &local) == nullptr) {
    SNIFF_LOGE("localtime failed");
    return -1;
  }
  // Each number without leading zeros: 2026-12-07 21:54:33 gives 126117215433.
  n = snprintf(out, out_size, "%s_log%d%d%d%d%d%d.log", prefix, local.tm_year, local.tm_mon,
               local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  if (n < 0 || static_cast<size_t>(n) >= out_size) {
    SNIFF_LOGE("file path too long : %d bytes, at most %zu", n, out_size - 1);
    out[0] = '\0';
    return -1;
  }
  return n;
}

}  // namespace snifflog
