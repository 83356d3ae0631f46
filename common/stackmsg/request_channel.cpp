// The request channel, one source for the three builds that carry it.
//
// Per-build differences come from compile definitions:
//   STACKMSG_BOUND_NAME       own abstract name ("btlogmask", "btpcm")
//   STACKMSG_SEND_TRACE       1: trace "sendMessage : msg id = %u" (stackctl)
//   STACKMSG_CR_LINES         1: send lines end in a carriage return (logmaskctl)
//   STACKMSG_ANDROID_LOG_TAG  openSocket failures go to the Android log under
//                             this tag instead of standard output (libpcmroute)
#include "request_channel.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <android-base/unique_fd.h>

#include "bt_timed_io.h"
#include "btplatform/cutils_sockets.h"
#include "stack_server.h"
#include "stack_server_address.h"

#ifdef STACKMSG_ANDROID_LOG_TAG
#include <android/log.h>
#endif

#ifndef STACKMSG_BOUND_NAME
#error "STACKMSG_BOUND_NAME must name the build's own socket"
#endif
#ifndef STACKMSG_SEND_TRACE
#define STACKMSG_SEND_TRACE 0
#endif
#ifndef STACKMSG_CR_LINES
#define STACKMSG_CR_LINES 0
#endif

namespace {

// The channel's one time limit: the wait for a response, and the wait for
// room in a stack server's queue that has stopped taking datagrams.
constexpr int kResponseTimeoutMs = 5000;
// What a datagram that is too short for its reader is reported as.
constexpr int kShortResponseErrno = EBADMSG;
// The channel's socket never takes descriptors 0 to 2: a program started with
// standard input (or output) closed gets them first, and sendMessage and
// waitResponse take 0 for "no socket".
constexpr int kFirstSocketDescriptor = 3;

#ifdef STACKMSG_ANDROID_LOG_TAG
#define CHANNEL_SOCKET_FAILED() \
  __android_log_print(ANDROID_LOG_ERROR, STACKMSG_ANDROID_LOG_TAG, "create socket failed\n")
#define CHANNEL_BIND_FAILED(err)                                     \
  __android_log_print(ANDROID_LOG_ERROR, STACKMSG_ANDROID_LOG_TAG,   \
                      "[ERR] bind socket failed : %s, errno=%d\n", strerror(err), err)
#define CHANNEL_CONNECT_FAILED(err)                                          \
  __android_log_print(ANDROID_LOG_ERROR, STACKMSG_ANDROID_LOG_TAG,           \
                      "[ERR] connect to %s failed : %s, errno=%d\n", BT_STACK_SERVER_PATH, \
                      strerror(err), err)
#else
#define CHANNEL_SOCKET_FAILED() puts("create socket failed")
#define CHANNEL_BIND_FAILED(err) \
  printf("[ERR] bind hfg api socket failed : %s, errno=%d\n", strerror(err), err)
#define CHANNEL_CONNECT_FAILED(err)                                                      \
  printf("[ERR] connect to %s failed : %s, errno=%d\n", BT_STACK_SERVER_PATH, strerror(err), \
         err)
#endif

#if STACKMSG_CR_LINES
#define SEND_UNINITIALIZED() printf("socket uninitialized\r")
#define SEND_FAILED(err) printf("send msg fail : %s, %d\r", strerror(err), err)
#define SEND_DONE(n) printf("send msg success : %d\r", n)
#else
#define SEND_UNINITIALIZED() puts("socket uninitialized")
#define SEND_FAILED(err) printf("send msg fail : %s, %d\n", strerror(err), err)
#define SEND_DONE(n) printf("send msg success : %d\n", n)
#endif

// A receive that gave nothing the caller can read.
int receive_failed(int err) {
  printf("[JNI] recvfrom failed : %s, %d\n", strerror(err), err);
  errno = err;
  return -1;
}

}  // namespace

extern "C" int openSocket(void) {
  sockaddr_un server;
  socklen_t server_len = 0;
  bool server_ok = stack_server_address(&server, &server_len);

  sockaddr_un own;
  socklen_t own_len = 0;
  memset(&own, 0, sizeof(own));
  socket_make_sockaddr_un(STACKMSG_BOUND_NAME, ANDROID_SOCKET_NAMESPACE_ABSTRACT, &own, &own_len);

  android::base::unique_fd sock(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (sock.ok() && sock.get() < kFirstSocketDescriptor) {
    sock.reset(fcntl(sock.get(), F_DUPFD_CLOEXEC, kFirstSocketDescriptor));
  }
  if (!sock.ok()) {
    CHANNEL_SOCKET_FAILED();
    return -1;
  }
  if (bind(sock.get(), reinterpret_cast<sockaddr*>(&own), own_len) < 0) {
    int err = errno;
    CHANNEL_BIND_FAILED(err);
    return -1;
  }
  if (!server_ok) {
    CHANNEL_CONNECT_FAILED(ENAMETOOLONG);
    return -1;
  }
  if (connect(sock.get(), reinterpret_cast<sockaddr*>(&server), server_len) < 0) {
    int err = errno;
    CHANNEL_CONNECT_FAILED(err);
    return -1;
  }
  return sock.release();
}

extern "C" int sendMessage(int sock, uint32_t msg_id, IlmMessage* msg, uint16_t msg_len) {
  msg->src_mod = MOD_EXTERNAL;
  msg->dest_mod = MOD_BT_STACK;
  msg->reserved20 = 0;
  msg->msg_id = msg_id;
  ilm_set_local_header(msg, msg_len);
#if STACKMSG_SEND_TRACE
  printf("sendMessage : msg id = %u\n", msg_id);
#endif
  if (sock == 0) {
    SEND_UNINITIALIZED();
    return -1;
  }
  // A record holds 2048 data bytes; a longer msg_len would send bytes that
  // are not part of it.
  if (msg_len > ILM_DATA_SIZE) {
    SEND_FAILED(EMSGSIZE);
    errno = EMSGSIZE;
    return -1;
  }
  uint16_t total = static_cast<uint16_t>(msg_len + ILM_HEADER_SIZE);
  // A stack server that has stopped reading leaves no room in its queue:
  // the send waits for room as long as a response is waited for, then
  // fails (ETIMEDOUT) instead of blocking for ever.
  ssize_t sent = bt_send_within(sock, msg, total, nullptr, 0, kResponseTimeoutMs);
  if (sent < 0) {
    int err = errno;
    SEND_FAILED(err);
    errno = err;
  } else {
    SEND_DONE(static_cast<int>(sent));
  }
  return static_cast<int>(sent);
}

extern "C" int waitResponseCarrying(int sock, uint32_t expected_id, IlmMessage* msg,
                                    uint16_t* received_len, size_t min_len) {
  if (sock == 0) {
    puts("sockfd == 0. exit");
    return -1;
  }
  const int64_t deadline = bt_monotonic_ms() + kResponseTimeoutMs;
  ssize_t got;
  for (;;) {
    // poll has no descriptor-number limit, unlike a select read set; a
    // signal does not end the wait, which goes on with the time left.
    int ready = bt_poll_within(sock, POLLIN, bt_ms_left(deadline), nullptr);
    if (ready == 0) {
      puts("[JNI] timeout waiting response, in 5 milliseconds");
      return 0;
    }
    if (ready < 0) {
      int err = errno;
      printf("[JNI] wait select failed : %s, %d\n", strerror(err), err);
      return ready;
    }
    // Another holder of the socket may have taken the datagram that poll
    // saw: the receive never blocks, and an empty queue is waited on again.
    got = recvfrom(sock, msg, sizeof(IlmMessage), MSG_DONTWAIT, nullptr, nullptr);
    if (got >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) break;
  }
  if (got < 0) return receive_failed(errno);
  // Bytes beyond the datagram still hold the request: a datagram without a
  // whole header has not carried msg_id, and one without the fields the
  // caller reads would hand it the request's own bytes as the answer.
  if (static_cast<size_t>(got) < ILM_HEADER_SIZE) return receive_failed(kShortResponseErrno);
  if (msg->msg_id != expected_id) {
    printf("[JNI] recv resp=%u is mismatch, expected : %u\n", msg->msg_id, expected_id);
    return -1;
  }
  if (static_cast<size_t>(got) < min_len) return receive_failed(kShortResponseErrno);
  if (received_len != nullptr) *received_len = static_cast<uint16_t>(got);
  printf("[JNI] recv resp=%u, bytes=%d\n", msg->msg_id, static_cast<int>(got));
  return static_cast<int>(got);
}

extern "C" int waitResponse(int sock, uint32_t expected_id, IlmMessage* msg,
                            uint16_t* received_len) {
  return waitResponseCarrying(sock, expected_id, msg, received_len, ILM_HEADER_SIZE);
}
