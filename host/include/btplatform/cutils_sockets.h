// Local-socket helpers of the real libcutils.
//
// socket_make_sockaddr_un is exported by the host libcutils with C++ linkage
// and is not in its public header; declare it here, once, for C++ callers.
//
// socket_local_server and socket_local_client make sockets that a program
// started by the caller would inherit (holding the bound name for as long as
// it lives); the _cloexec forms mark them close-on-exec right after.
#pragma once

#include <cutils/sockets.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>

#ifdef __cplusplus
int socket_make_sockaddr_un(const char* name, int namespaceId, struct sockaddr_un* p_addr,
                            socklen_t* alen);

// The socket (or the negative result) of libcutils, close-on-exec.
static inline int bt_cloexec_socket(int fd) {
  if (fd >= 0) fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
}

static inline int socket_local_server_cloexec(const char* name, int namespaceId, int type) {
  return bt_cloexec_socket(socket_local_server(name, namespaceId, type));
}

static inline int socket_local_client_cloexec(const char* name, int namespaceId, int type) {
  return bt_cloexec_socket(socket_local_client(name, namespaceId, type));
}
#endif
