// Local (Unix-domain) sockets as every piece of the layer makes them: owned
// by a unique_fd, close-on-exec from the moment they exist, and named in the
// abstract namespace through the platform's own address builder.
//
// Header-only and internal to each library that includes it.
#pragma once

#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <android-base/unique_fd.h>

#include "btplatform/cutils_sockets.h"

// A local socket of `type` (SOCK_DGRAM, SOCK_STREAM or SOCK_SEQPACKET, with
// SOCK_NONBLOCK where wanted), close-on-exec from its creation. Empty, with
// errno set, on failure.
static inline android::base::unique_fd bt_local_socket(int type) {
  return android::base::unique_fd(socket(AF_UNIX, type | SOCK_CLOEXEC, 0));
}

// The abstract-namespace address of `name`. False (errno ENAMETOOLONG) when
// the name does not fit an address.
static inline bool bt_abstract_address(const char* name, struct sockaddr_un* addr,
                                       socklen_t* len) {
  memset(addr, 0, sizeof(*addr));
  if (socket_make_sockaddr_un(name, ANDROID_SOCKET_NAMESPACE_ABSTRACT, addr, len) < 0) {
    errno = ENAMETOOLONG;
    return false;
  }
  return true;
}

// Binds fd to the abstract name: 0, or -1 with errno set.
static inline int bt_bind_abstract(int fd, const char* name) {
  struct sockaddr_un addr;
  socklen_t len = 0;
  if (!bt_abstract_address(name, &addr, &len)) return -1;
  return bind(fd, reinterpret_cast<struct sockaddr*>(&addr), len);
}

// Connects fd to the abstract name: 0, or -1 with errno set.
static inline int bt_connect_abstract(int fd, const char* name) {
  struct sockaddr_un addr;
  socklen_t len = 0;
  if (!bt_abstract_address(name, &addr, &len)) return -1;
  return connect(fd, reinterpret_cast<struct sockaddr*>(&addr), len);
}

// A datagram socket bound to the abstract name, where answers to it
// arrive. Empty, with errno set, when it cannot be made or bound.
static inline android::base::unique_fd bt_abstract_dgram_socket(const char* name) {
  android::base::unique_fd fd = bt_local_socket(SOCK_DGRAM);
  if (fd.ok() && bt_bind_abstract(fd.get(), name) != 0) {
    int err = errno;
    fd.reset();
    errno = err;
  }
  return fd;
}
