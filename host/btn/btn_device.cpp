// Host stand-in of the kernel's Bluetooth network tunnel device "/dev/btn",
// built on the Linux TUN driver.
//
// Linked into a library with --wrap for ioctl and for every name its open
// calls can take (open; open64, which a 32-bit build with 64-bit file
// offsets calls instead; and the checked __open_2 and __open64_2 of a
// fortified build): an open of "/dev/btn" opens /dev/net/tun instead, and
// BTNIOCNEWUNIT on such a descriptor attaches it to a new TUN interface
// without packet information, named "btn<unit>" with the unit the kernel
// picks. Reads and writes then carry bare IP packets, and the interface goes
// when the descriptor is closed, as with the device. Every other open and
// ioctl passes through.
#include <errno.h>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "btn_device.h"

#define BTN_HIDDEN __attribute__((visibility("hidden")))
extern "C" {
int __real_open(const char* path, int flags, ...);
int __real_open64(const char* path, int flags, ...);
int __real___open_2(const char* path, int flags);
int __real___open64_2(const char* path, int flags);
int __real_ioctl(int fd, unsigned long request, ...);
BTN_HIDDEN int __wrap_open(const char* path, int flags, ...);
BTN_HIDDEN int __wrap_open64(const char* path, int flags, ...);
BTN_HIDDEN int __wrap___open_2(const char* path, int flags);
BTN_HIDDEN int __wrap___open64_2(const char* path, int flags);
BTN_HIDDEN int __wrap_ioctl(int fd, unsigned long request, ...);
}

namespace {

constexpr char kTunPath[] = "/dev/net/tun";
// The TUN clone device is character device 10:200.
constexpr unsigned kTunMajor = 10;
constexpr unsigned kTunMinor = 200;

bool is_tun(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) == kTunMajor &&
         minor(st.st_rdev) == kTunMinor;
}

// BTNIOCNEWUNIT: a new interface "btn<unit>"; the unit goes into *unit.
int new_unit(int fd, int* unit) {
  if (unit == nullptr) {
    errno = EFAULT;
    return -1;
  }
  struct ifreq ifr;
  memset(&ifr, 0, sizeof(ifr));
  // The kernel replaces "%d" by the first free unit number.
  static_assert(sizeof(BTN_IFNAME_FORMAT) <= sizeof(ifr.ifr_name), "interface name pattern fits");
  memcpy(ifr.ifr_name, BTN_IFNAME_FORMAT, sizeof(BTN_IFNAME_FORMAT));
  ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
  if (__real_ioctl(fd, TUNSETIFF, &ifr) < 0) return -1;
  char* end = nullptr;
  long n = strtol(ifr.ifr_name + 3, &end, 10);
  if (strncmp(ifr.ifr_name, "btn", 3) != 0 || end == ifr.ifr_name + 3 || *end != '\0' || n < 0) {
    errno = EPROTO;
    return -1;
  }
  *unit = static_cast<int>(n);
  return 0;
}

// The path to open: the TUN clone device in place of "/dev/btn".
const char* routed(const char* path) {
  return path != nullptr && strcmp(path, BTN_DEVICE_PATH) == 0 ? kTunPath : path;
}

// The mode argument, present only when the flags create a file.
mode_t creation_mode(int flags, va_list ap) {
  if ((flags & O_CREAT) == 0 && (flags & O_TMPFILE) != O_TMPFILE) return 0;
  return static_cast<mode_t>(va_arg(ap, int));
}

}  // namespace

int __wrap_open(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = creation_mode(flags, ap);
  va_end(ap);
  return __real_open(routed(path), flags, mode);
}

int __wrap_open64(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = creation_mode(flags, ap);
  va_end(ap);
  return __real_open64(routed(path), flags, mode);
}

int __wrap___open_2(const char* path, int flags) { return __real___open_2(routed(path), flags); }

int __wrap___open64_2(const char* path, int flags) {
  return __real___open64_2(routed(path), flags);
}

int __wrap_ioctl(int fd, unsigned long request, ...) {
  va_list ap;
  va_start(ap, request);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  if (request == BTNIOCNEWUNIT && is_tun(fd)) return new_unit(fd, static_cast<int*>(arg));
  return __real_ioctl(fd, request, arg);
}
