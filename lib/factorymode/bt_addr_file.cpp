// The Bluetooth address file "/data/BT_Addr" (6 raw bytes at offset 0) and
// the factory address cell of the library. Addresses are opaque byte strings:
// byte 0 of the caller's buffer is byte 0 of the cell and of the file.
#define LOG_TAG "ext_testmode"

#include "bt_addr_file.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>

#include <log/log.h>

#include "bt_export.h"
#include "btplatform/sysroot.h"
#include "factorymode.h"

namespace {

constexpr const char* kAddrFile = "/data/BT_Addr";
constexpr size_t kAddrLen = 6;

// The factory address for the rest of the process; not persistent.
unsigned char g_fac_bt_addr[kAddrLen] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

// Opens the address file (a fixed device path) with the given mode; null
// with errno set when it cannot.
FILE* open_addr_file(const char* mode) {
  char path[PATH_MAX];
  if (bt_sysroot_path(kAddrFile, path, sizeof(path)) == nullptr) return nullptr;
  return fopen(path, mode);
}

}  // namespace

extern "C" BT_EXPORT int QRL_FacReadBtAddr(unsigned char* dst) {
  if (dst == nullptr) return 0;
  memcpy(dst, g_fac_bt_addr, kAddrLen);
  return 1;
}

extern "C" BT_EXPORT int QRL_FacWriteBtAddr(const unsigned char* src) {
  if (src == nullptr) return 0;
  memcpy(g_fac_bt_addr, src, kAddrLen);
  return 1;
}

int writeTmpAddr(const unsigned char* address) {
  // "r+": the file is updated in place, never created here.
  FILE* file = open_addr_file("r+e");
  int open_err = errno;
  ALOGD("writeTmpAddr(%p)", static_cast<const void*>(address));
  if (file == nullptr) {
    ALOGE("open %s failed : ferror=%d", kAddrFile, open_err);
    return -1;
  }
  fseek(file, 0, SEEK_SET);
  unsigned char factory[kAddrLen];
  if (address == nullptr) {
    QRL_FacReadBtAddr(factory);
    address = factory;
  }
  // The bytes leave the stream's buffer at the flush: only then is the
  // address known to be in the file.
  int result = 1;
  if (fwrite(address, kAddrLen, 1, file) != 1 || fflush(file) != 0) {
    ALOGE("fwrite failed : ferror=%d", ferror(file));
    result = 0;
  }
  if (fclose(file) != 0) {
    int err = errno;
    ALOGE("fclose failed : %s, errno=%d", strerror(err), err);
    result = 0;
  }
  return result;
}

extern "C" BT_EXPORT int writeBTAddr(const unsigned char* address) {
  ALOGD("writeBTAddr(%p)", static_cast<const void*>(address));
  if (address == nullptr) return 1;
  ALOGD("addr = %02X,%02X,%02X,%02X,%02X,%02X", address[0], address[1], address[2], address[3],
        address[4], address[5]);
  QRL_FacWriteBtAddr(address);
  // 1 only when the address reached the file. The cell holds it either way
  // (a file that cannot be opened gives -1 too), so the result speaks of the
  // file; writeTmpAddr has logged the failure.
  return writeTmpAddr(address) == 1 ? 1 : -1;
}

extern "C" BT_EXPORT int readBTAddr(unsigned char* dst) {
  ALOGD("readBTAddr(%p)", static_cast<void*>(dst));
  if (dst == nullptr) {
    ALOGE("addr is null");
    return -1;
  }
  FILE* file = open_addr_file("re");
  int open_err = errno;
  ALOGD("readTmpAddr(%p)", static_cast<void*>(dst));
  if (file == nullptr) {
    ALOGE("open %s failed : ferror=%d", kAddrFile, open_err);
    return -1;
  }
  // Read into a local buffer so that a short file leaves dst as it was.
  unsigned char addr[kAddrLen];
  size_t count = fread(addr, kAddrLen, 1, file);
  if (count == 1) {
    memcpy(dst, addr, kAddrLen);
  } else {
    ALOGE("fread failed : ret=%d, ferror=%d", static_cast<int>(count), ferror(file));
  }
  fclose(file);
  return static_cast<int>(count);
}
