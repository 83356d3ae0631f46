// The tap of a library: when the property persist.bt.adp.ipc_tap names an
// abstract socket, every stack message the process sends to or receives from
// the stack server is mirrored to the collector listening there (ilmtap),
// as one packet of the capture each (tap header and datagram).
//
// Unset: no socket, and after the first look at the property no system
// call. Set: a non-blocking SOCK_SEQPACKET connection, only to a collector
// of root or of this process's own user; a record the collector cannot take
// at once is dropped and counted, and the count is said in one line when
// the process ends. The caller never waits.
#pragma once

#include <stddef.h>

#include "ilm_tap_format.h"

namespace ilmtap {

// The property that names the collector's socket.
constexpr const char* kTapProperty = "persist.bt.adp.ipc_tap";

// Mirrors one datagram. local and peer name the two ends as text ("@name"
// for an abstract name, the path for a filesystem one).
void mirror(Direction direction, const char* local, const char* peer, const void* datagram,
            size_t len);

// The name of a socket's end as mirror takes it: "@name", the path, or ""
// (getsockname/getpeername; only called with the tap on).
void socket_name(int fd, bool peer, char* out, size_t out_size);

// True when the tap is on in this process (the property names a socket).
bool enabled();

}  // namespace ilmtap
