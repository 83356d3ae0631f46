// Fixed device paths on the device: used as they stand. The deliverables
// open every fixed path through bt_sysroot_path so that the host can place
// them under a folder of its own; the device has no such folder.
#include "btplatform/sysroot.h"

#include <errno.h>
#include <string.h>

extern "C" __attribute__((visibility("default"))) const char* bt_sysroot_path(
    const char* device_path, char* out, size_t out_size) {
  if (device_path == nullptr || out == nullptr || out_size == 0) {
    errno = EINVAL;
    return nullptr;
  }
  size_t len = strlen(device_path);
  if (len >= out_size) {
    out[0] = '\0';
    errno = ENAMETOOLONG;
    return nullptr;
  }
  memcpy(out, device_path, len + 1);
  return out;
}
