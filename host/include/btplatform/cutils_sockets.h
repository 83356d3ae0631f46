// Local-socket helpers of the real libcutils.
//
// socket_make_sockaddr_un is exported by the host libcutils with C++ linkage
// and is not in its public header; declare it here, once, for C++ callers.
#pragma once

#include <cutils/sockets.h>
#include <sys/socket.h>
#include <sys/un.h>

#ifdef __cplusplus
int socket_make_sockaddr_un(const char* name, int namespaceId, struct sockaddr_un* p_addr,
                            socklen_t* alen);
#endif
