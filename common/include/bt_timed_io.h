// Waits and sends with a time limit that a signal does not end: a call
// interrupted by a signal (EINTR) resumes with the time that is left, and a
// peer that stops reading costs the caller the limit, never more.
//
// Header-only and internal to each library that includes it: every function
// is static inline, so nothing here is exported.
#pragma once

#include <errno.h>
#include <poll.h>
#include <stdint.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

// Milliseconds on the monotonic clock (a change of the wall clock does not
// move a deadline).
static inline int64_t bt_monotonic_ms(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Milliseconds left until deadline_ms, never negative, at most INT32_MAX.
static inline int bt_ms_left(int64_t deadline_ms) {
  int64_t left = deadline_ms - bt_monotonic_ms();
  if (left < 0) return 0;
  return left > INT32_MAX ? INT32_MAX : static_cast<int>(left);
}

// Waits until fd reports one of `events` or timeout_ms passes (a negative
// limit: no limit). A signal does not end the wait. Returns 1 when ready
// (revents in *revents when it is not null), 0 when the limit passed, -1 on
// failure with errno set.
static inline int bt_poll_within(int fd, short events, int timeout_ms, short* revents) {
  const int64_t deadline = timeout_ms < 0 ? 0 : bt_monotonic_ms() + timeout_ms;
  for (;;) {
    struct pollfd pfd = {fd, events, 0};
    int ready = poll(&pfd, 1, timeout_ms < 0 ? -1 : bt_ms_left(deadline));
    if (ready > 0) {
      if (revents != nullptr) *revents = pfd.revents;
      return 1;
    }
    if (ready == 0) return 0;
    if (errno != EINTR) return -1;
  }
}

// Sends one datagram within timeout_ms, without changing the descriptor's
// flags: each attempt is non-blocking, and between attempts the call waits
// for room. `to` is null on a connected socket; there poll tells when the
// peer has room again. An unconnected socket cannot tell when its
// destination has room, so it tries again every few milliseconds (as does a
// connected one whose poll said "room" when there was none). Returns
// the byte count, or -1 with errno set (ETIMEDOUT when the peer took nothing
// within the limit). Never raises SIGPIPE.
static inline ssize_t bt_send_within(int fd, const void* buf, size_t len, const struct sockaddr* to,
                                     socklen_t to_len, int timeout_ms) {
  constexpr int kRetryMs = 5;
  const int64_t deadline = bt_monotonic_ms() + timeout_ms;
  bool polled_ready = false;  // poll said "room" and the send found none
  for (;;) {
    ssize_t sent =
        TEMP_FAILURE_RETRY(sendto(fd, buf, len, MSG_DONTWAIT | MSG_NOSIGNAL, to, to_len));
    if (sent >= 0) return sent;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    int left = bt_ms_left(deadline);
    if (left == 0) {
      errno = ETIMEDOUT;
      return -1;
    }
    if (to == nullptr && !polled_ready) {
      int ready = bt_poll_within(fd, POLLOUT, left, nullptr);
      if (ready < 0) return -1;
      polled_ready = ready > 0;
    } else {
      int nap = left < kRetryMs ? left : kRetryMs;
      struct timespec pause = {0, static_cast<long>(nap) * 1000000L};
      nanosleep(&pause, nullptr);
      polled_ready = false;
    }
  }
}
