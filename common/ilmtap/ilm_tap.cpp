// The library side of the tap: one connection per library and process,
// made on the first record after the property names a collector, and made
// again at most once a second while there is none.
#define LOG_TAG "ilmtap"

#include "ilm_tap.h"

#include <cutils/properties.h>
#include <errno.h>
#include <log/log.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "bt_local_socket.h"
#include "bt_timed_io.h"
#include "ilm_pcap.h"

namespace ilmtap {

namespace {

constexpr int64_t kRetryMs = 1000;

class Tap {
 public:
  Tap() = default;
  Tap(const Tap&) = delete;
  Tap& operator=(const Tap&) = delete;

  ~Tap() {
    uint64_t dropped = dropped_.load();
    if (dropped > 0) {
      ALOGW("ipc tap @%s : %llu records dropped", name_, static_cast<unsigned long long>(dropped));
    }
  }

  bool on() {
    std::call_once(once_, [this] {
      memset(name_, 0, sizeof(name_));
      property_get(kTapProperty, name_, "");
    });
    return name_[0] != '\0';
  }

  void send(const TapPacket& packet) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!fd_.ok() && !connect_locked()) {
      dropped_.fetch_add(1);
      return;
    }
    ssize_t n = TEMP_FAILURE_RETRY(
        ::send(fd_.get(), packet.bytes, packet.len, MSG_DONTWAIT | MSG_NOSIGNAL));
    if (n == static_cast<ssize_t>(packet.len)) return;
    dropped_.fetch_add(1);
    // A stalled or full collector keeps its connection; one that has gone
    // is looked for again a second later.
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      fd_.reset();
      next_try_ms_ = bt_monotonic_ms() + kRetryMs;
    }
  }

 private:
  bool connect_locked() {
    int64_t now = bt_monotonic_ms();
    if (now < next_try_ms_) return false;
    next_try_ms_ = now + kRetryMs;
    android::base::unique_fd fd = bt_local_socket(SOCK_SEQPACKET | SOCK_NONBLOCK);
    if (!fd.ok() || bt_connect_abstract(fd.get(), name_) != 0) return false;
    struct ucred cred;
    socklen_t len = sizeof(cred);
    if (getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    if (cred.uid != 0 && cred.uid != getuid()) {
      if (!refused_said_) {
        ALOGE("ipc tap @%s : collector of uid %u refused", name_, static_cast<unsigned>(cred.uid));
        refused_said_ = true;
      }
      return false;
    }
    fd_ = std::move(fd);
    return true;
  }

  std::once_flag once_;
  char name_[PROPERTY_VALUE_MAX];
  std::mutex mu_;
  android::base::unique_fd fd_;
  int64_t next_try_ms_ = 0;
  bool refused_said_ = false;
  std::atomic<uint64_t> dropped_{0};
};

// Destroyed when the process ends (or the library is unloaded), which says
// how many records were dropped.
Tap g_tap;

}  // namespace

bool enabled() { return g_tap.on(); }

void mirror(Direction direction, const char* local, const char* peer, const void* datagram,
            size_t len) {
  if (!g_tap.on()) return;
  TapPacket packet;
  build_packet(&packet, direction, static_cast<uint32_t>(getpid()), local, peer, datagram, len);
  g_tap.send(packet);
}

void socket_name(int fd, bool peer, char* out, size_t out_size) {
  if (out_size == 0) return;
  out[0] = '\0';
  struct sockaddr_un addr;
  socklen_t len = sizeof(addr);
  memset(&addr, 0, sizeof(addr));
  int r = peer ? getpeername(fd, reinterpret_cast<struct sockaddr*>(&addr), &len)
               : getsockname(fd, reinterpret_cast<struct sockaddr*>(&addr), &len);
  // socklen_t is signed on some C libraries; a name longer than the buffer
  // reports its whole length, and only what the buffer holds is read.
  size_t got = std::min(static_cast<size_t>(len), sizeof(addr));
  if (r != 0 || addr.sun_family != AF_UNIX || got <= offsetof(struct sockaddr_un, sun_path)) return;
  size_t n = got - offsetof(struct sockaddr_un, sun_path);
  if (addr.sun_path[0] == '\0') {
    snprintf(out, out_size, "@%.*s", static_cast<int>(n - 1), addr.sun_path + 1);
  } else {
    snprintf(out, out_size, "%.*s", static_cast<int>(strnlen(addr.sun_path, n)), addr.sun_path);
  }
}

}  // namespace ilmtap
