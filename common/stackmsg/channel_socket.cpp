// openSocket of the request channel: a datagram socket bound to the
// carrier's own abstract name and connected to the stack server.
//
// Alone in its file, so that a program that hands out descriptors of its own
// (a fuzz target plays the stack server on a socket pair) links the rest of
// the channel without it and defines openSocket itself.
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <android-base/unique_fd.h>

#include "bt_export.h"
#include "bt_local_socket.h"
#include "request_channel_internal.h"
#include "stack_server.h"
#include "stack_server_address.h"

namespace {

// The channel's socket never takes descriptors 0 to 2: a program started with
// standard input (or output) closed gets them first, and sendMessage and
// waitResponse take 0 for "no socket".
constexpr int kFirstSocketDescriptor = 3;

// One of openSocket's failure lines, where the carrier's profile sends them.
__attribute__((format(printf, 1, 2))) void report_open_failure(const char* format, ...) {
  va_list args;
  va_start(args, format);
  if (kRequestChannelProfile.open_failure_sink == nullptr) {
    vprintf(format, args);
  } else {
    char line[1024];  // the longest line the Android log takes at once
    vsnprintf(line, sizeof(line), format, args);
    kRequestChannelProfile.open_failure_sink(line);
  }
  va_end(args);
}

void report_connect_failure(int err) {
  report_open_failure("[ERR] connect to %s failed : %s, errno=%d\n", BT_STACK_SERVER_PATH,
                      strerror(err), err);
}

}  // namespace

extern "C" BT_EXPORT int openSocket(void) {
  sockaddr_un server;
  socklen_t server_len = 0;
  bool server_ok = stack_server_address(&server, &server_len);

  android::base::unique_fd sock = bt_local_socket(SOCK_DGRAM);
  if (sock.ok() && sock.get() < kFirstSocketDescriptor) {
    sock.reset(fcntl(sock.get(), F_DUPFD_CLOEXEC, kFirstSocketDescriptor));
  }
  if (!sock.ok()) {
    report_open_failure("create socket failed\n");
    return -1;
  }
  if (bt_bind_abstract(sock.get(), kRequestChannelProfile.bound_name) != 0) {
    int err = errno;
    report_open_failure(kRequestChannelProfile.bind_failed_format, strerror(err), err);
    return -1;
  }
  if (!server_ok) {
    report_connect_failure(ENAMETOOLONG);
    return -1;
  }
  if (connect(sock.get(), reinterpret_cast<sockaddr*>(&server), server_len) < 0) {
    report_connect_failure(errno);
    return -1;
  }
  return sock.release();
}
