// Set-up shared by the fuzz targets that run the system's code in-process.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>

#include <string>

namespace fuzzenv {

// The system reports on standard output; the fuzzer's own lines are on
// standard error, so the former goes away.
inline void drop_stdout() {
  if (freopen("/dev/null", "w", stdout) == nullptr) abort();
}

// A fresh, empty BT_SYSROOT for the fixed device paths; returns its path.
inline std::string make_sysroot() {
  static char root[] = "/tmp/btfuzzXXXXXX";
  if (mkdtemp(root) == nullptr) abort();
  setenv("BT_SYSROOT", root, 1);
  return root;
}

// A datagram socket pair whose queues hold more than one record, so that a
// response fits beside a request.
inline void record_socket_pair(int* first, int* second) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, sv) != 0) abort();
  int size = 64 * 1024;
  setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
  setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
  *first = sv[0];
  *second = sv[1];
}

}  // namespace fuzzenv
