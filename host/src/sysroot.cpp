// Resolves the system's fixed device paths under BT_SYSROOT on the host.
#include "btplatform/sysroot.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

extern "C" __attribute__((visibility("default"))) const char* bt_sysroot_path(
    const char* device_path, char* out, size_t out_size) {
  if (device_path == nullptr || out == nullptr || out_size == 0) {
    errno = EINVAL;
    return nullptr;
  }
  const char* root = getenv("BT_SYSROOT");
  if (root == nullptr) root = "";
  int n = snprintf(out, out_size, "%s%s", root, device_path);
  if (n < 0 || static_cast<size_t>(n) >= out_size) {
    out[0] = '\0';
    errno = ENAMETOOLONG;
    return nullptr;
  }
  return out;
}
