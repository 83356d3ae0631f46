// The live stream: the capture served on a Unix stream socket with an
// abstract name while it is written, so that btmon or Wireshark can show
// the traffic as it happens. A thread of the stream's own accepts viewers,
// checks who they are and sends each the records the transport's thread
// hands over through a ring; the transport never waits for a viewer.
#include <android-base/unique_fd.h>
#include <cutils/properties.h>
#include <errno.h>
#include <linux/sockios.h>
#include <poll.h>
#include <pthread.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <vector>

#include "bt_timed_io.h"
#include "btplatform/cutils_sockets.h"
#include "btsnoop_format.h"
#include "record_ring.h"
#include "snifflog_internal.h"

namespace snifflog {

std::atomic<int> g_stream_clients{0};

namespace {

using android::base::unique_fd;

constexpr const char* kStreamProperty = "persist.bt.virtualsniff.stream";
constexpr int kMaxClients = 8;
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
// The test seam's wait for the stream's thread.
constexpr int kSkipWaitMs = 5000;

// Records taken from the ring, their bytes still there.
struct Batch {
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

struct Client {
  unique_fd fd;
  uint64_t start = 0;  // ring position of the first record it gets
  uint32_t lost_in_a_row = 0;
  uint64_t lost = 0;
  pid_t pid = 0;
  size_t send_buffer = 0;  // its socket's, as the kernel counts it
  // The part of a record its socket did not take: sent before anything
  // else, so the viewer only ever sees whole records.
  std::vector<uint8_t> rest;
  size_t rest_sent = 0;
};

struct Stream {
  bool running = false;
  unique_fd listener;
  unique_fd wake;  // eventfd: stop, or records waiting
  pthread_t thread;
  std::atomic<bool> stopping{false};
  std::atomic<uint64_t> skip{0};  // the test seam's bytes, 0 once skipped
  RecordRing ring;
  Client clients[kMaxClients];
  // A failed accept: when to try again, and whether it has been said.
  int64_t accept_again_ms = 0;
  bool accept_failing = false;
};

Stream g_stream;

void close_client(Client* c) {
  c->fd.reset();
  c->rest.clear();
  c->rest.shrink_to_fit();
  g_stream_clients.fetch_sub(1);
}

void client_gone(Client* c, int err) {
  SNIFF_LOGD("stream client left(pid=%d) : %llu records lost, err=%s, errno=%d", c->pid,
             static_cast<unsigned long long>(c->lost), strerror(err), err);
  close_client(c);
}

void lose(Client* c, uint32_t records) {
  c->lost += records;
  c->lost_in_a_row += records;
  if (c->lost_in_a_row >= kMaxLostInARow) {
    SNIFF_LOGE("stream client disconnected(pid=%d) : %llu records lost", c->pid,
               static_cast<unsigned long long>(c->lost));
    close_client(c);
  }
}

bool would_block(int err) { return err == EAGAIN || err == EWOULDBLOCK; }

// Sends what is left of a cut record. Returns true when nothing is left.
bool send_rest(Client* c) {
  while (c->rest_sent < c->rest.size()) {
    ssize_t n = send(c->fd.get(), c->rest.data() + c->rest_sent, c->rest.size() - c->rest_sent,
                     MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && !would_block(errno)) client_gone(c, errno);
    if (n <= 0) return false;
    c->rest_sent += static_cast<size_t>(n);
  }
  c->rest.clear();
  c->rest_sent = 0;
  return true;
}

// Keeps the bytes of a record past the first sent ones.
void keep_rest(Client* c, const struct iovec* parts, int count, size_t sent) {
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
size_t records_with_room(const Client* c, const Batch& b, size_t first) {
  size_t end = b.records;
  int queued = 0;
  if (ioctl(c->fd.get(), SIOCOUTQ, &queued) != 0 || queued < 0 || c->send_buffer == 0) return end;
  size_t room =
      c->send_buffer > static_cast<size_t>(queued) ? c->send_buffer - static_cast<size_t>(queued) : 0;
  size_t bytes = 0;
  for (size_t i = first; i < b.records; ++i) {
    if (2 * (bytes + b.size[i]) + kSendOverhead > room) return i;
    bytes += b.size[i];
  }
  return end;
}

// A batch to one viewer, in one send: the records its socket has room for
// reach it whole, the rest are lost for it. A socket that took only part of
// a record all the same gets the rest first, before any later record. Only
// records from the viewer's own start go to it.
void send_batch(Client* c, const Batch& b) {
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
  ssize_t n;
  do {
    n = sendmsg(c->fd.get(), &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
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

void send_to_viewers(Batch* b) {
  for (Client& c : g_stream.clients) {
    if (c.fd.ok()) send_batch(&c, *b);
  }
  b->clear();
}

void take_records() {
  // Read first: every record written before the test seam was called is in
  // the ring then, and none is written until the seam returns.
  uint64_t skip = g_stream.skip.load();
  uint32_t dropped = g_stream.ring.take_dropped();
  if (dropped > 0) {
    SNIFF_LOGE("stream buffer full : %u records not streamed", dropped);
    for (Client& c : g_stream.clients) {
      if (c.fd.ok()) c.lost += dropped;
    }
  }
  Batch batch;
  g_stream.ring.take_all(
      [&batch](uint64_t pos, struct iovec* parts, int count, size_t size) {
        batch.add(pos, parts, count, size);
        if (batch.full()) send_to_viewers(&batch);
      },
      [&batch] {
        if (batch.records > 0) send_to_viewers(&batch);
      });
  uint64_t damaged = g_stream.ring.take_damaged();
  if (damaged > 0) {
    SNIFF_LOGE("stream buffer damaged : %llu bytes not streamed",
               static_cast<unsigned long long>(damaged));
  }
  if (skip > 0) {
    g_stream.ring.skip(skip);
    g_stream.skip.store(0);
  }
}

void accept_client() {
  int fd;
  do {
    fd = accept4(g_stream.listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (would_block(errno) || errno == ECONNABORTED) return;
    // No descriptor free, most likely: the viewer waits in the queue while
    // the listening socket is left alone for a moment. Said once until a
    // viewer is accepted again.
    if (!g_stream.accept_failing) {
      SNIFF_LOGE("stream accept failed : err=%s, errno=%d", strerror(errno), errno);
    }
    g_stream.accept_failing = true;
    g_stream.accept_again_ms = bt_monotonic_ms() + kAcceptPauseMs;
    return;
  }
  g_stream.accept_failing = false;
  unique_fd conn(fd);
  // Only the same user or root may see the HCI traffic.
  struct ucred cred;
  socklen_t len = sizeof(cred);
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
    SNIFF_LOGE("stream client refused : no credentials, err=%s, errno=%d", strerror(errno), errno);
    return;
  }
  if (cred.uid != 0 && cred.uid != geteuid()) {
    SNIFF_LOGE("stream client refused : uid=%u, pid=%d", static_cast<unsigned>(cred.uid),
               static_cast<int>(cred.pid));
    return;
  }
  Client* slot = nullptr;
  for (Client& c : g_stream.clients) {
    if (!c.fd.ok()) {
      slot = &c;
      break;
    }
  }
  if (slot == nullptr) {
    SNIFF_LOGE("stream client refused : %d viewers already, pid=%d", kMaxClients,
               static_cast<int>(cred.pid));
    return;
  }
  // Counted first, so the transport hands over every record from here on.
  g_stream_clients.fetch_add(1);
  uint64_t start = g_stream.ring.head();
  BtsnoopFileHeader header;
  fill_file_header(&header);
  if (send(fd, &header, sizeof(header), MSG_DONTWAIT | MSG_NOSIGNAL) !=
      static_cast<ssize_t>(sizeof(header))) {
    SNIFF_LOGE("stream client refused : header not sent, err=%s, errno=%d", strerror(errno), errno);
    g_stream_clients.fetch_sub(1);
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
  SNIFF_LOGD("stream client connected(pid=%d) : uid=%u", static_cast<int>(cred.pid),
             static_cast<unsigned>(cred.uid));
}

void* stream_main(void*) {
  for (;;) {
    struct pollfd fds[2 + kMaxClients];
    Client* of[2 + kMaxClients];
    // After a failed accept the listening socket is not watched for a while
    // (poll passes over a negative descriptor).
    int pause = g_stream.accept_failing ? bt_ms_left(g_stream.accept_again_ms) : 0;
    fds[0] = {g_stream.wake.get(), POLLIN, 0};
    fds[1] = {pause > 0 ? -1 : g_stream.listener.get(), POLLIN, 0};
    nfds_t n = 2;
    for (Client& c : g_stream.clients) {
      if (!c.fd.ok()) continue;
      // Hang-ups only, and room for a record's rest.
      fds[n] = {c.fd.get(), static_cast<short>(c.rest.empty() ? 0 : POLLOUT), 0};
      of[n++] = &c;
    }
    int timeout = n > 2 ? kTakeIntervalMs : -1;
    if (pause > 0 && (timeout < 0 || pause < timeout)) timeout = pause;
    if (poll(fds, n, timeout) < 0 && errno != EINTR) {
      SNIFF_LOGE("stream stopped : poll failed, err=%s, errno=%d", strerror(errno), errno);
      break;
    }
    if (fds[0].revents & POLLIN) {
      uint64_t count;
      if (read(g_stream.wake.get(), &count, sizeof(count)) < 0) {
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
    bool stop = g_stream.stopping.load();
    take_records();
    if (stop) break;
    if (fds[1].revents & POLLIN) accept_client();
  }
  for (Client& c : g_stream.clients) {
    if (!c.fd.ok()) continue;
    send_rest(&c);
    if (!c.fd.ok()) continue;
    SNIFF_LOGD("stream client closed(pid=%d) : %llu records lost", c.pid,
               static_cast<unsigned long long>(c.lost));
    close_client(&c);
  }
  return nullptr;
}

void wake_stream() {
  uint64_t one = 1;
  if (write(g_stream.wake.get(), &one, sizeof(one)) < 0) {
    // The counter is full only when the thread has a wake-up waiting anyway.
  }
}

}  // namespace

void stream_put(const struct iovec* parts, int count, size_t total) {
  g_stream.ring.put(parts, count, total);
  if (g_stream.ring.wants_wake()) wake_stream();
}

void stream_start() {
  char name[PROPERTY_VALUE_MAX];
  memset(name, 0, sizeof(name));
  if (property_get(kStreamProperty, name, "") <= 0) return;
  char shown[kEscapedValueMax];
  escape_value(name, shown, sizeof(shown));

  struct sockaddr_un addr;
  socklen_t addr_len;
  if (socket_make_sockaddr_un(name, ANDROID_SOCKET_NAMESPACE_ABSTRACT, &addr, &addr_len) < 0) {
    SNIFF_LOGE("stream off(@%s) : name too long", shown);
    return;
  }
  unique_fd listener(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listener.ok() ||
      bind(listener.get(), reinterpret_cast<struct sockaddr*>(&addr), addr_len) != 0 ||
      listen(listener.get(), kBacklog) != 0) {
    SNIFF_LOGE("stream off(@%s) : err=%s, errno=%d", shown, strerror(errno), errno);
    return;
  }
  unique_fd wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake.ok() || !g_stream.ring.allocate()) {
    SNIFF_LOGE("stream off(@%s) : err=%s, errno=%d", shown, strerror(errno), errno);
    return;
  }
  g_stream.listener = std::move(listener);
  g_stream.wake = std::move(wake);
  g_stream.stopping.store(false);
  g_stream.skip.store(0);
  g_stream.accept_failing = false;

  int rc = start_library_thread(&g_stream.thread, stream_main);
  if (rc != 0) {
    SNIFF_LOGE("stream off(@%s) : thread not started, err=%s, errno=%d", shown, strerror(rc), rc);
    g_stream.listener.reset();
    g_stream.wake.reset();
    g_stream.ring.release();
    return;
  }
  g_stream.running = true;
  SNIFF_LOGD("stream on(@%s)", shown);
}

void stream_stop() {
  if (!g_stream.running) return;
  g_stream.stopping.store(true);
  wake_stream();
  pthread_join(g_stream.thread, nullptr);
  g_stream.listener.reset();
  g_stream.wake.reset();
  g_stream.ring.release();
  g_stream.running = false;
}

bool stream_skip_positions(uint64_t bytes) {
  if (!g_stream.running || bytes == 0) return false;
  g_stream.skip.store(bytes);
  wake_stream();
  int64_t deadline = bt_monotonic_ms() + kSkipWaitMs;
  while (g_stream.skip.load() != 0) {
    if (bt_ms_left(deadline) == 0) {
      g_stream.skip.store(0);
      return false;
    }
    usleep(1000);
  }
  return true;
}

}  // namespace snifflog
