// sendMessage and waitResponse of the request channel, the same in every
// carrier but for the lines its profile gives sendMessage.
#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>

#include "bt_export.h"
#include "bt_timed_io.h"
#include "ilm_tap.h"
#include "request_channel_internal.h"
#include "stack_server.h"

namespace {

// The channel's one time limit: the wait for a response, and the wait for
// room in a stack server's queue that has stopped taking datagrams.
constexpr int kResponseTimeoutMs = 5000;
// What a datagram that is too short for its reader is reported as.
constexpr int kShortResponseErrno = EBADMSG;

// Mirrors a datagram of this carrier's exchange with the stack server to
// the tap, when one is on.
void tap(ilmtap::Direction direction, const void* datagram, size_t len) {
  if (!ilmtap::enabled()) return;
  char local[ilmtap::kNameSize];
  snprintf(local, sizeof(local), "@%s", kRequestChannelProfile.bound_name);
  ilmtap::mirror(direction, local, BT_STACK_SERVER_PATH, datagram, len);
}

// A receive that gave nothing the caller can read.
int receive_failed(int err) {
  printf("[JNI] recvfrom failed : %s, %d\n", strerror(err), err);
  errno = err;
  return -1;
}

// Waits for one datagram and receives it into msg: 1 with its length in
// *got, 0 when none came within the limit, negative (its line printed) when
// the wait or the receive failed.
int receive_within_limit(int sock, IlmMessage* msg, ssize_t* got) {
  const int64_t deadline = bt_monotonic_ms() + kResponseTimeoutMs;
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
    *got = recvfrom(sock, msg, sizeof(IlmMessage), MSG_DONTWAIT, nullptr, nullptr);
    if (*got >= 0) {
      tap(ilmtap::kFromServer, msg, static_cast<size_t>(*got));
      return 1;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return receive_failed(errno);
  }
}

}  // namespace

extern "C" BT_EXPORT int sendMessage(int sock, uint32_t msg_id, IlmMessage* msg, uint16_t msg_len) {
  const RequestChannelProfile& profile = kRequestChannelProfile;
  ilm_set_request_header(msg, msg_id, msg_len);
  if (profile.send_trace) printf("sendMessage : msg id = %u\n", msg_id);
  if (sock == 0) {
    printf("socket uninitialized%s", profile.send_line_end);
    return -1;
  }
  // A record holds 2048 data bytes; a longer msg_len would send bytes that
  // are not part of it.
  if (msg_len > ILM_DATA_SIZE) {
    printf("send msg fail : %s, %d%s", strerror(EMSGSIZE), EMSGSIZE, profile.send_line_end);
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
    printf("send msg fail : %s, %d%s", strerror(err), err, profile.send_line_end);
    errno = err;
  } else {
    tap(ilmtap::kToServer, msg, static_cast<size_t>(sent));
    printf("send msg success : %d%s", static_cast<int>(sent), profile.send_line_end);
  }
  return static_cast<int>(sent);
}

int waitResponseCarrying(int sock, uint32_t expected_id, IlmMessage* msg, uint16_t* received_len,
                         size_t min_len) {
  if (sock == 0) {
    puts("sockfd == 0. exit");
    return -1;
  }
  ssize_t got = 0;
  int received = receive_within_limit(sock, msg, &got);
  if (received <= 0) return received;
  // Bytes beyond the datagram still hold the request: a datagram without a
  // whole header has not carried msg_id, and one without the fields the
  // caller reads would hand it the request's own bytes as the answer.
  if (!ilm_received_through(got, ILM_HEADER_SIZE)) return receive_failed(kShortResponseErrno);
  if (msg->msg_id != expected_id) {
    printf("[JNI] recv resp=%u is mismatch, expected : %u\n", msg->msg_id, expected_id);
    return -1;
  }
  if (!ilm_received_through(got, min_len)) return receive_failed(kShortResponseErrno);
  if (received_len != nullptr) *received_len = static_cast<uint16_t>(got);
  printf("[JNI] recv resp=%u, bytes=%d\n", msg->msg_id, static_cast<int>(got));
  return static_cast<int>(got);
}

extern "C" BT_EXPORT int waitResponse(int sock, uint32_t expected_id, IlmMessage* msg,
                                      uint16_t* received_len) {
  return waitResponseCarrying(sock, expected_id, msg, received_len, ILM_HEADER_SIZE);
}
