// The stack server's socket address, as every deliverable that talks to it
// builds it: family AF_UNIX, the filesystem path (under BT_SYSROOT on the
// host), and a length that counts the 2-byte family, the path and its
// terminator (29 for "/dev/socket/bt.int.adp.mr2").
#pragma once

#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>

#include "btplatform/sysroot.h"
#include "stack_server.h"

// False (errno ENAMETOOLONG) when the path does not fit the address.
static inline bool stack_server_address(struct sockaddr_un* addr, socklen_t* len) {
  memset(addr, 0, sizeof(*addr));
  addr->sun_family = AF_UNIX;
  if (bt_sysroot_path(BT_STACK_SERVER_PATH, addr->sun_path, sizeof(addr->sun_path)) == nullptr) {
    return false;
  }
  size_t full = strlen(addr->sun_path) + 3;
  *len = static_cast<socklen_t>(full < sizeof(*addr) ? full : sizeof(*addr));
  return true;
}
