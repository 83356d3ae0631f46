// The live stream's thread: it accepts viewers, checks who they are and
// sends each the records the transport's thread hands over through a ring.
#define LOG_TAG "BTSNIFF"

#include "live_stream.h"

#include <cutils/properties.h>
#include <errno.h>
#include <linux/sockios.h>
#include <log/log.h>
#include <poll.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <utility>

#include "bt_local_socket.h"
#include "bt_timed_io.h"
#include "btsnoop_format.h"
#include "capture_settings.h"
#include "library_thread.h"

namespace snifflog {

namespace {

using android::base::unique_fd;

constexpr const char* kStreamProperty = "persist.bt.virtualsniff.stream";
constexpr int kBacklog = 4;
// A viewer that could take none of this many records in a row is
// disconnected.
constexpr uint32_t kMaxLostInARow = 1000;
// While viewers are connected the thread takes the records at least this
// often; the transport wakes it sooner only when the ring is a quarter full.
constexpr int kTakeIntervalMs = 10;
// Records go to a viewer in batches of at most this many records or bytes,
// one send each.
constexpr size_t kBatchRecords = 64;
constexpr size_t kBatchBytes = 64 * 1024;
// What a send queues on a socket counts against its send buffer with the
// kernel's bookkeeping: never more than twice the bytes and this much.
// Records are sent only as far as that fits, so a socket never takes part
// of a record and leaves the rest waiting for a viewer that may never read.
constexpr size_t kSendOverhead = 8 * 1024;
// After an accept that failed (no free descriptor), the listening socket is
// left alone this long, the waiting viewer kept in its queue.
constexpr int kAcceptPauseMs = 100;
// skip_positions' wait for the stream's thread.
constexpr int kSkipWaitMs = 5000;

}  // namespace

// Records taken from the ring, their bytes still there.
struct StreamBatch {
  struct iovec parts[2 * kBatchRecords];
  size_t first_part[kBatchRecords + 1] = {0};  // index in parts of each record's first
  uint64_t pos[kBatchRecords];
  size_t size[kBatchRecords];
  size_t records = 0;
  size_t bytes = 0;

  void add(uint64_t at, const struct iovec* p, int count, size_t len) {
    size_t n = first_part[records];
    for (int i = 0; i < count; ++i) parts[n++] = p[i];
    pos[records] = at;
    size[records] = len;
    first_part[++records] = n;
    bytes += len;
  }
  bool full() const { return records == kBatchRecords || bytes >= kBatchBytes; }
  void clear() {
    records = 0;
    bytes = 0;
  }
};

namespace {

bool would_block(int err) { return err == EAGAIN || err == EWOULDBLOCK; }

// Keeps the bytes of a record past the first sent ones.
void keep_rest(StreamClient* c, const struct iovec* parts, int count, size_t sent) {
  c->rest.clear();
  c->rest_sent = 0;
  for (int i = 0; i < count; ++i) {
    const uint8_t* p = static_cast<const uint8_t*>(parts[i].iov_base);
    size_t len = parts[i].iov_len;
    size_t skip = sent < len ? sent : len;
    sent -= skip;
    c->rest.insert(c->rest.end(), p + skip, p + len);
  }
}

// Where the records from first on that the socket takes whole at once end:
// all of them, or as many as its send buffer has room for.
size_t records_with_room(const StreamClient* c, const StreamBatch& b, size_t first) {
  size_t end = b.records;
  int queued = 0;
  if (ioctl(c->fd.get(), SIOCOUTQ, &queued) != 0 || queued < 0 || c->send_buffer == 0) return end;
  size_t room = c->send_buffer > static_cast<size_t>(queued)
                    ? c->send_buffer - static_cast<size_t>(queued)
                    : 0;
  size_t bytes = 0;
  for (size_t i = first; i < b.records; ++i) {
    if (2 * (bytes + b.size[i]) + kSendOverhead > room) return i;
    bytes += b.size[i];
  }
  return end;
}

}  // namespace

void LiveStream::close_client(StreamClient* c) {
  c->fd.reset();
  c->rest.clear();
  c->rest.shrink_to_fit();
  viewers_.fetch_sub(1);
}

void LiveStream::client_gone(StreamClient* c, int err) {
  ALOGD("stream client left(pid=%d) : %llu records lost, err=%s, errno=%d", c->pid,
        static_cast<unsigned long long>(c->lost), strerror(err), err);
  close_client(c);
}

void LiveStream::lose(StreamClient* c, uint32_t records) {
  c->lost += records;
  c->lost_in_a_row += records;
  if (c->lost_in_a_row >= kMaxLostInARow) {
    ALOGE("stream client disconnected(pid=%d) : %llu records lost", c->pid,
          static_cast<unsigned long long>(c->lost));
    close_client(c);
  }
}

// Sends what is left of a cut record. Returns true when nothing is left.
bool LiveStream::send_rest(StreamClient* c) {
  while (c->rest_sent < c->rest.size()) {
    ssize_t n =
        TEMP_FAILURE_RETRY(send(c->fd.get(), c->rest.data() + c->rest_sent,
                                c->rest.size() - c->rest_sent, MSG_DONTWAIT | MSG_NOSIGNAL));
    if (n < 0 && !would_block(errno)) client_gone(c, errno);
    if (n <= 0) return false;
    c->rest_sent += static_cast<size_t>(n);
  }
  c->rest.clear();
  c->rest_sent = 0;
  return true;
}

// A batch to one viewer, in one send: the records its socket has room for
// reach it whole, the rest are lost for it. A socket that took only part of
// a record all the same gets the rest first, before any later record. Only
// records from the viewer's own start go to it.
void LiveStream::send_batch(StreamClient* c, const StreamBatch& b) {
  size_t first = 0;
  while (first < b.records && b.pos[first] < c->start) ++first;
  if (first == b.records) return;
  uint32_t count = static_cast<uint32_t>(b.records - first);
  if (!send_rest(c)) {
    if (c->fd.ok()) lose(c, count);
    return;
  }
  size_t end = records_with_room(c, b, first);
  if (end == first) {
    lose(c, count);
    return;
  }
  struct msghdr msg;
  memset(&msg, 0, sizeof(msg));
  msg.msg_iov = const_cast<struct iovec*>(b.parts + b.first_part[first]);
  msg.msg_iovlen = b.first_part[end] - b.first_part[first];
  ssize_t n = TEMP_FAILURE_RETRY(sendmsg(c->fd.get(), &msg, MSG_DONTWAIT | MSG_NOSIGNAL));
  if (n < 0) {
    if (would_block(errno)) {
      lose(c, count);
    } else {
      client_gone(c, errno);
    }
    return;
  }
  size_t sent = static_cast<size_t>(n);
  size_t i = first;
  while (i < end && sent >= b.size[i]) sent -= b.size[i++];
  if (sent > 0) {
    keep_rest(c, b.parts + b.first_part[i], static_cast<int>(b.first_part[i + 1] - b.first_part[i]),
              sent);
    ++i;
  }
  if (i > first) c->lost_in_a_row = 0;
  if (i < b.records) lose(c, static_cast<uint32_t>(b.records - i));
}

void LiveStream::send_to_viewers(StreamBatch* b) {
  for (StreamClient& c : clients_) {
    if (c.fd.ok()) send_batch(&c, *b);
  }
  b->clear();
}

void LiveStream::take_records() {
  // Read first: every record written before skip_positions was called is
  // in the ring then, and none is written until it returns.
  uint64_t skip = skip_.load();
  uint32_t dropped = ring_.take_dropped();
  if (dropped > 0) {
    ALOGE("stream buffer full : %u records not streamed", dropped);
    for (StreamClient& c : clients_) {
      if (c.fd.ok()) c.lost += dropped;
    }
  }
  StreamBatch batch;
  ring_.take_all(
      [this, &batch](uint64_t pos, struct iovec* parts, int count, size_t size) {
        batch.add(pos, parts, count, size);
        if (batch.full()) send_to_viewers(&batch);
      },
      [this, &batch] {
        if (batch.records > 0) send_to_viewers(&batch);
      });
  uint64_t damaged = ring_.take_damaged();
  if (damaged > 0) {
    ALOGE("stream buffer damaged : %llu bytes not streamed",
          static_cast<unsigned long long>(damaged));
  }
  if (skip > 0) {
    ring_.skip(skip);
    skip_.store(0);
  }
}

void LiveStream::accept_client() {
  int fd =
      TEMP_FAILURE_RETRY(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
  if (fd < 0) {
    if (would_block(errno) || errno == ECONNABORTED) return;
    // No descriptor free, most likely: the viewer waits in the queue while
    // the listening socket is left alone for a moment. Said once until a
    // viewer is accepted again.
    if (!accept_failing_) {
      ALOGE("stream accept failed : err=%s, errno=%d", strerror(errno), errno);
    }
    accept_failing_ = true;
    accept_again_ms_ = bt_monotonic_ms() + kAcceptPauseMs;
    return;
  }
  accept_failing_ = false;
  unique_fd conn(fd);
  // Only the same user or root may see the HCI traffic.
  struct ucred cred;
  socklen_t len = sizeof(cred);
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
    ALOGE("stream client refused : no credentials, err=%s, errno=%d", strerror(errno), errno);
    return;
  }
  if (cred.uid != 0 && cred.uid != geteuid()) {
    ALOGE("stream client refused : uid=%u, pid=%d", static_cast<unsigned>(cred.uid),
          static_cast<int>(cred.pid));
    return;
  }
  StreamClient* slot = nullptr;
  for (StreamClient& c : clients_) {
    if (!c.fd.ok()) {
      slot = &c;
      break;
    }
  }
  if (slot == nullptr) {
    ALOGE("stream client refused : %d viewers already, pid=%d", kMaxClients,
          static_cast<int>(cred.pid));
    return;
  }
  // Counted first, so the transport hands over every record from here on.
  viewers_.fetch_add(1);
  uint64_t start = ring_.head();
  BtsnoopFileHeader header;
  fill_file_header(&header);
  if (send(fd, &header, sizeof(header), MSG_DONTWAIT | MSG_NOSIGNAL) !=
      static_cast<ssize_t>(sizeof(header))) {
    ALOGE("stream client refused : header not sent, err=%s, errno=%d", strerror(errno), errno);
    viewers_.fetch_sub(1);
    return;
  }
  int send_buffer = 0;
  socklen_t size = sizeof(send_buffer);
  if (getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &send_buffer, &size) != 0 || send_buffer < 0) {
    send_buffer = 0;
  }
  slot->fd = std::move(conn);
  slot->start = start;
  slot->lost = 0;
  slot->lost_in_a_row = 0;
  slot->pid = cred.pid;
  slot->send_buffer = static_cast<size_t>(send_buffer);
  ALOGD("stream client connected(pid=%d) : uid=%u", static_cast<int>(cred.pid),
        static_cast<unsigned>(cred.uid));
}

void* LiveStream::main(void* self) {
  static_cast<LiveStream*>(self)->run();
  return nullptr;
}

void LiveStream::run() {
  for (;;) {
    struct pollfd fds[2 + kMaxClients];
    StreamClient* of[2 + kMaxClients];
    // After a failed accept the listening socket is not watched for a while
    // (poll passes over a negative descriptor).
    int pause = accept_failing_ ? bt_ms_left(accept_again_ms_) : 0;
    fds[0] = {wake_.get(), POLLIN, 0};
    fds[1] = {pause > 0 ? -1 : listener_.get(), POLLIN, 0};
    nfds_t n = 2;
    for (StreamClient& c : clients_) {
      if (!c.fd.ok()) continue;
      // Hang-ups only, and room for a record's rest.
      fds[n] = {c.fd.get(), static_cast<short>(c.rest.empty() ? 0 : POLLOUT), 0};
      of[n++] = &c;
    }
    int timeout = n > 2 ? kTakeIntervalMs : -1;
    if (pause > 0 && (timeout < 0 || pause < timeout)) timeout = pause;
    if (poll(fds, n, timeout) < 0 && errno != EINTR) {
      ALOGE("stream stopped : poll failed, err=%s, errno=%d", strerror(errno), errno);
      break;
    }
    if (fds[0].revents & POLLIN) {
      uint64_t count;
      if (read(wake_.get(), &count, sizeof(count)) < 0) {
        // Nothing to do: the counter is read again on the next wake-up.
      }
    }
    for (nfds_t i = 2; i < n; ++i) {
      if (fds[i].revents & (POLLHUP | POLLERR | POLLNVAL)) {
        client_gone(of[i], fds[i].revents & POLLHUP ? EPIPE : EIO);
      } else if (fds[i].revents & POLLOUT) {
        send_rest(of[i]);
      }
    }
    // The records written so far go to the viewers accepted before them;
    // on a stop, the last ones go out before the viewers are closed. The
    // stop is read first: every record written before it was asked for is
    // then in the ring when the records are taken.
    bool stop = stopping_.load();
    take_records();
    if (stop) break;
    if (fds[1].revents & POLLIN) accept_client();
  }
  for (StreamClient& c : clients_) {
    if (!c.fd.ok()) continue;
    send_rest(&c);
    if (!c.fd.ok()) continue;
    ALOGD("stream client closed(pid=%d) : %llu records lost", c.pid,
          static_cast<unsigned long long>(c.lost));
    close_client(&c);
  }
}

void LiveStream::wake() {
  uint64_t one = 1;
  if (write(wake_.get(), &one, sizeof(one)) < 0) {
    // The counter is full only when the thread has a wake-up waiting anyway.
  }
}

void LiveStream::put(const struct iovec* parts, int count, size_t total) {
  ring_.put(parts, count, total);
  if (ring_.wants_wake()) wake();
}

void LiveStream::start() {
  char name[PROPERTY_VALUE_MAX];
  memset(name, 0, sizeof(name));
  if (property_get(kStreamProperty, name, "") <= 0) return;
  char shown[kEscapedValueMax];
  escape_value(name, shown, sizeof(shown));

  struct sockaddr_un addr;
  socklen_t addr_len;
  if (!bt_abstract_address(name, &addr, &addr_len)) {
    ALOGE("stream off(@%s) : name too long", shown);
    return;
  }
  unique_fd listener = bt_local_socket(SOCK_STREAM | SOCK_NONBLOCK);
  if (!listener.ok() ||
      bind(listener.get(), reinterpret_cast<struct sockaddr*>(&addr), addr_len) != 0 ||
      listen(listener.get(), kBacklog) != 0) {
    ALOGE("stream off(@%s) : err=%s, errno=%d", shown, strerror(errno), errno);
    return;
  }
  unique_fd wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake.ok() || !ring_.allocate()) {
    ALOGE("stream off(@%s) : err=%s, errno=%d", shown, strerror(errno), errno);
    return;
  }
  listener_ = std::move(listener);
  wake_ = std::move(wake);
  stopping_.store(false);
  skip_.store(0);
  accept_failing_ = false;

  int rc = start_library_thread(&thread_, main, this);
  if (rc != 0) {
    ALOGE("stream off(@%s) : thread not started, err=%s, errno=%d", shown, strerror(rc), rc);
    listener_.reset();
    wake_.reset();
    ring_.release();
    return;
  }
  running_ = true;
  ALOGD("stream on(@%s)", shown);
}

void LiveStream::stop() {
  if (!running_) return;
  stopping_.store(true);
  wake();
  pthread_join(thread_, nullptr);
  listener_.reset();
  wake_.reset();
  ring_.release();
  running_ = false;
}

bool LiveStream::skip_positions(uint64_t bytes) {
  if (!running_ || bytes == 0) return false;
  skip_.store(bytes);
  wake();
  int64_t deadline = bt_monotonic_ms() + kSkipWaitMs;
  while (skip_.load() != 0) {
    if (bt_ms_left(deadline) == 0) {
      skip_.store(0);
      return false;
    }
    usleep(1000);
  }
  return true;
}

}  // namespace snifflog
