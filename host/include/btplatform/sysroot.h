// Fixed device paths on the host.
//
// The system names fixed paths as they are on the device ("/data/BT_Addr",
// "/dev/socket/bt.int.adp.mr2", ...). On the host they are resolved under the
// directory named by the environment variable BT_SYSROOT when it is set, and
// used as they stand otherwise. Messages keep showing the device path.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Writes the host path for device_path into out (out_size bytes with the
// terminator). Returns out, or NULL (errno ENAMETOOLONG) when it does not fit.
const char* bt_sysroot_path(const char* device_path, char* out, size_t out_size);

#ifdef __cplusplus
}
#endif
