// Calls of the device's libcutils that the stub made from Debian's host build
// of it lacks, declared by the headers the deliverables include (never run):
//   - property_get: the device's libcutils reads the system properties, which
//     a host build has none of;
//   - socket_make_sockaddr_un: exported with C++ linkage, so its name carries
//     the C library's socklen_t, glibc's (unsigned) in the host build and
//     bionic's (int) on the device; compiled here against bionic.
#include <cutils/properties.h>

#include "btplatform/cutils_sockets.h"

int property_get(const char*, char*, const char*) { return 0; }

int socket_make_sockaddr_un(const char*, int, struct sockaddr_un*, socklen_t*) { return -1; }
