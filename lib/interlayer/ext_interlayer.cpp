// Local-socket helpers: create a client or server datagram socket through
// libcutils (close-on-exec, so that programs the caller starts do not hold
// it), receive one message with an optional time limit, send one
// message, close. No state of its own: every call works only on the
// descriptor it is given, and the caller owns that descriptor (nothing is
// closed on failure).
#include "ext_interlayer.h"

#include <errno.h>
#include <stdint.h>
#include <string.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "bt_export.h"
#include "bt_timed_io.h"
#include "btplatform/cutils_sockets.h"
#include "ilm_message.h"
#include "ilm_tap.h"
#include "interlayer_log.h"
#include "stack_server.h"

namespace {

// The line numbers the platform's log readers know each failure by.
constexpr int kLineClientFailed = 60;
constexpr int kLineServerFailed = 72;
constexpr int kLineRecvBadParam = 92;
constexpr int kLineRecvEagain = 119;
constexpr int kLineRecvFailed = 121;
constexpr int kLineRecvTimeout = 125;
constexpr int kLineSelectFailed = 127;
constexpr int kLineSendBadParams = 150;
constexpr int kLineSendFailed = 157;

constexpr int kDatagram = SOCK_DGRAM;  // 2: the only socket type used here

// The descriptor's own send time limit (SO_SNDTIMEO) in milliseconds, or -1
// when it has none.
int send_limit_ms(int socketfd) {
  struct timeval limit;
  socklen_t len = sizeof(limit);
  if (getsockopt(socketfd, SOL_SOCKET, SO_SNDTIMEO, &limit, &len) != 0) return -1;
  if (limit.tv_sec == 0 && limit.tv_usec == 0) return -1;
  int64_t ms = static_cast<int64_t>(limit.tv_sec) * 1000 + (limit.tv_usec + 999) / 1000;
  return ms > INT32_MAX ? INT32_MAX : static_cast<int>(ms);
}

// A datagram socket named by libcutils' make (its client or its server
// constructor), close-on-exec; on failure report(errno) writes the caller's
// line, and errno is kept for the caller. A null name is refused with EINVAL:
// libcutils would read through it.
int make_socket(int (*make)(const char*, int, int), const char* name, int namespace_id,
                void (*report)(int err)) {
  int fd = -1;
  if (name == nullptr) {
    errno = EINVAL;
  } else {
    fd = make(name, namespace_id, kDatagram);
  }
  if (fd < 0) {
    int err = errno;
    report(err);
    errno = err;
  }
  return fd;
}

// Mirrors a message sent or received on the socket to the stack-message tap,
// when one is on: the socket's own name and its peer's, and which way it
// went (to or from the stack server when the peer is the stack server's
// socket, otherwise "other").
void tap(int socketfd, bool sent, const void* message, size_t len) {
  if (!ilmtap::enabled()) return;
  char local[ilmtap::kNameSize];
  char peer[ilmtap::kNameSize];
  ilmtap::socket_name(socketfd, false, local, sizeof(local));
  ilmtap::socket_name(socketfd, true, peer, sizeof(peer));
  const size_t server_len = sizeof(BT_STACK_SERVER_PATH) - 1;
  size_t peer_len = strlen(peer);
  bool server = peer_len >= server_len &&
                strcmp(peer + peer_len - server_len, BT_STACK_SERVER_PATH) == 0;
  ilmtap::Direction direction =
      !server ? ilmtap::kOther : sent ? ilmtap::kToServer : ilmtap::kFromServer;
  ilmtap::mirror(direction, local, peer, message, len);
}

}  // namespace

extern "C" BT_EXPORT int create_client_socket(const char* name, int namespace_id) {
  return make_socket(socket_local_client_cloexec, name, namespace_id, [](int err) {
    EXT_ERR_AT("create_client_socket", kLineClientFailed,
               "[EXT][ext_interlayer][create_client_socket()]: socket_local_client() failed - "
               "%s(errno=%d)",
               strerror(err), err);
  });
}

extern "C" BT_EXPORT int create_server_socket(const char* name, int namespace_id) {
  EXT_INFO("[EXT][ext_interlayer][create_server_socket()][+]");
  return make_socket(socket_local_server_cloexec, name, namespace_id, [](int err) {
    EXT_ERR_AT("create_server_socket", kLineServerFailed,
               "[EXT][ext_interlayer][create_server_socket()]: socket_local_server() failed - "
               "%s(errno=%d)",
               strerror(err), err);
  });
}

extern "C" BT_EXPORT int close_socket(int socketfd) {
  if (socketfd < 0) return socketfd;
  return close(socketfd);
}

extern "C" BT_EXPORT int recv_message_timeout(int socketfd, void* buffer, unsigned int timeout_ms) {
  // The read set holds FD_SETSIZE (1024) descriptors; a higher one would be
  // marked outside it.
  if (socketfd < 0 || socketfd >= FD_SETSIZE) {
    EXT_ERR_AT("recv_message_timeout", kLineRecvBadParam,
               "[EXT][ext_interlayer][recvMessage()]: invalid parameter - socketfd[%d]", socketfd);
    return -1;
  }
  fd_set readfds;
  FD_ZERO(&readfds);
  FD_SET(socketfd, &readfds);

  // Filled once: after an interrupted select the kernel has left the time
  // that remained in it, so the wait resumes where it stopped.
  struct timeval limit;
  struct timeval* wait = nullptr;
  if (timeout_ms != 0) {
    limit.tv_sec = static_cast<time_t>(timeout_ms / 1000u);
    limit.tv_usec = static_cast<suseconds_t>((timeout_ms % 1000u) * 1000u);
    wait = &limit;
  }

  int ready = TEMP_FAILURE_RETRY(select(socketfd + 1, &readfds, nullptr, nullptr, wait));
  if (ready < 0) {
    int err = errno;
    EXT_ERR_AT("recv_message_timeout", kLineSelectFailed,
               "[EXT][ext_interlayer][recvMessage()]: select() failed - %s (errno=%ul)",
               strerror(err), static_cast<unsigned>(err));
    errno = err;
    return -1;
  }
  if (ready == 0) {
    EXT_ERR_AT("recv_message_timeout", kLineRecvTimeout,
               "[EXT][ext_interlayer][recvMessage()]: select() timeout");
    return -1;
  }

  // A zero-length datagram leaves errno as it is; start from 0 so that its
  // line does not report an older call's error. The receive does not wait:
  // when another reader took the datagram that select saw, the call ends
  // with the EAGAIN line instead of waiting past its time limit.
  errno = 0;
  ssize_t got = recvfrom(socketfd, buffer, ILM_RECORD_SIZE, MSG_DONTWAIT, nullptr, nullptr);
  if (got > 0) {
    tap(socketfd, false, buffer, static_cast<size_t>(got));
    return 1;
  }
  int err = errno;
  if (err == EAGAIN) {
    EXT_ERR_AT("recv_message_timeout", kLineRecvEagain,
               "[EXT][ext_interlayer][recvMessage()]: EAGAIN - %s(errno=%d)", strerror(err), err);
  } else {
    EXT_ERR_AT("recv_message_timeout", kLineRecvFailed,
               "[EXT][ext_interlayer][recvMessage()]: recvfrom() failed - %s (errno=%ul)",
               strerror(err), static_cast<unsigned>(err));
  }
  errno = err;
  return -1;
}

extern "C" BT_EXPORT int recv_message(int socketfd, void* buffer) {
  return recv_message_timeout(socketfd, buffer, 0);
}

extern "C" BT_EXPORT int send_message(int socketfd, const void* message, int size) {
  if (socketfd < 0 || message == nullptr || size <= 0) {
    EXT_ERR_AT("send_message", kLineSendBadParams,
               "[EXT][ext_interlayer][sendMessage()]: invalid parameters - socketfd[%d], "
               "message*[%p], size[%d]",
               socketfd, message, size);
    return -1;
  }
  // A socket with a send time limit of its own (SO_SNDTIMEO) bounds the
  // whole send by it, signals included: a peer that stops reading costs the
  // limit, never more. Without one the send waits as long as the socket
  // does; a signal does not end it either way.
  ssize_t sent;
  int limit_ms = send_limit_ms(socketfd);
  if (limit_ms >= 0) {
    sent = bt_send_within(socketfd, message, static_cast<size_t>(size), nullptr, 0, limit_ms);
  } else {
    sent = TEMP_FAILURE_RETRY(send(socketfd, message, static_cast<size_t>(size), 0));
  }
  if (sent < 0) {
    int err = errno;
    EXT_ERR_AT("send_message", kLineSendFailed,
               "[EXT][ext_interlayer][sendMessage()]: send failed: %s(errno=%d)", strerror(err),
               err);
    errno = err;
    return -1;
  }
  tap(socketfd, true, message, static_cast<size_t>(sent));
  return 1;
}
