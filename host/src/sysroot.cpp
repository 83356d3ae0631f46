// Resolves the system's fixed device paths. On the host they go under the
// folder named by BT_SYSROOT when it is set; the device's build
// (BT_FIXED_PATHS_ONLY) uses them as they stand.
#include "btplatform/sysroot.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

extern "C" __attribute__((visibility("default"))) const char* bt_sysroot_path(
    const char* device_path, char* out, size_t out_size) {
  if (device_path == nullptr || out == nullptr || out_size == 0) {
    errno = EINVAL;
    return nullptr;
  }
  const char* root = "";
#ifndef BT_FIXED_PATHS_ONLY
  const char* env = getenv("BT_SYSROOT");
  if (env != nullptr) root = env;
#endif
  size_t root_len = strlen(root);
  size_t path_len = strlen(device_path);
  // A path that does not fit is refused whole: nothing of it is copied.
  if (root_len + path_len >= out_size) {
    out[0] = '\0';
    errno = ENAMETOOLONG;
    return nullptr;
  }
  memcpy(out, root, root_len);
  memcpy(out + root_len, device_path, path_len + 1);
  return out;
}
