// The DUN network device: opens the Bluetooth network tunnel device, gives
// its interface an address, and runs the reader thread that frames every IP
// packet the interface sends and writes it to the Bluetooth serial link.

// The device's lines carry no tag, as the device's network services log
// theirs.
#define LOG_TAG nullptr

#include <arpa/inet.h>
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <memory>
#include <new>
#include <utility>

#include <android-base/no_destructor.h>
#include <android-base/unique_fd.h>
#include <log/log.h>

#include "btn/btn_device.h"
#include "dunppp.h"
#include "slist_ops.h"

int btnfd = -1;
int pppbtfd = -1;
pthread_t rcv_thread;
pthread_mutex_t thread_mutex = PTHREAD_MUTEX_INITIALIZER;

namespace {

// One IP packet as the device hands it over.
constexpr int kMaxIpPacket = 1500;
// The PPP packet (protocol byte and IP packet) framed in place: every byte
// and both FCS bytes escaped, plus two flags.
constexpr int kFrameBufferSize = 2 * (kMaxIpPacket + 1) + 6;
// IPv4 in the compressed one-byte protocol field, with no address or control field.
constexpr char kPppProtoIp = 0x21;
// Shortest frame the encoder can give: two flags and two FCS bytes.
constexpr int kMinFrame = 4;
// Packets the reader takes in a row before it looks at the stop pipe again:
// a device that never runs dry cannot hold off ip_dun_remove_netdev.
constexpr int kMaxRun = 64;
constexpr int kPeerLastOctet = 150;
constexpr size_t kOutAddrSize = 16;
constexpr uint32_t kNetmask = 0xffffff00;

// What a created device holds, from a successful ip_dun_create_netdev until
// ip_dun_remove_netdev; the reader thread runs as long. Never destroyed: a
// process that ends without remove keeps both to its end, as it keeps the
// reader thread.
struct OpenDevice {
  // The open "/dev/btn"; btnfd mirrors it, and keeps its last value after
  // remove.
  android::base::unique_fd fd;
  // Write end of the reader thread's stop pipe: closing it tells the thread
  // to stop waiting, on the device or on the link, so that remove can join it.
  android::base::unique_fd stop_write;
};

OpenDevice& open_device() {
  static android::base::NoDestructor<OpenDevice> device;
  return *device;
}

bool parse_ipv4(const char* text, int octet[4]) {
  if (text == nullptr) return false;
  const char* p = text;
  for (int i = 0; i < 4; ++i) {
    if (i > 0 && *p++ != '.') return false;
    if (!isdigit(static_cast<unsigned char>(*p))) return false;
    int value = 0;
    for (int digits = 0; isdigit(static_cast<unsigned char>(*p)); ++p) {
      if (++digits > 3) return false;
      value = value * 10 + (*p - '0');
    }
    if (value > 255) return false;
    octet[i] = value;
  }
  return *p == '\0';
}

void set_inet_addr(struct ifreq* ifr, uint32_t host_order) {
  auto* sin = reinterpret_cast<struct sockaddr_in*>(&ifr->ifr_addr);
  sin->sin_family = AF_INET;
  sin->sin_addr.s_addr = htonl(host_order);
}

// Gives interface btn<unit> its address, brings it up and sets its /24 mask,
// in that order, on one request block. The first failing request ends it.
int config_netdev(int unit, uint32_t addr) {
  android::base::unique_fd s(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!s.ok()) {
    int err = errno;
    ALOGE("ip_dun_config_netdev create socket failed,  %s(%d)", strerror(err), err);
    return -1;
  }
  struct ifreq ifr;
  memset(&ifr, 0, sizeof(ifr));
  snprintf(ifr.ifr_name, sizeof(ifr.ifr_name), BTN_IFNAME_FORMAT, unit);
  set_inet_addr(&ifr, addr);
  if (ioctl(s.get(), SIOCSIFADDR, &ifr) < 0) {
    int err = errno;
    ALOGE("ip_dun_config_netdev set ip address failed,  %s(%d)", strerror(err), err);
    return -1;
  }
  ifr.ifr_flags = IFF_UP;
  if (ioctl(s.get(), SIOCSIFFLAGS, &ifr) < 0) {
    int err = errno;
    ALOGE("ip_dun_config_netdev up interface failed,  %s(%d)", strerror(err), err);
    return -1;
  }
  set_inet_addr(&ifr, kNetmask);
  if (ioctl(s.get(), SIOCSIFNETMASK, &ifr) < 0) {
    int err = errno;
    ALOGE("ip_dun_config_netdev set netmask failed,  %s(%d)", strerror(err), err);
    return -1;
  }
  return 0;
}

// Errors after which the device descriptor is of no further use.
bool device_gone(int err) {
  return err == EBADF || err == EBADFD || err == EINVAL || err == ENODEV || err == ENXIO;
}

// Errors of a link write that the link may recover from; the frame is lost.
bool transient_link_error(int err) {
  return err == EAGAIN || err == ENOBUFS || err == ENXIO || err == EIO || err == EINTR;
}

enum class Wait { kPacket, kStop, kGone };

// Waits until the device has a packet, the stop pipe says stop, or the
// device descriptor is no longer valid.
Wait wait_for_packet(int dev, int stop) {
  struct pollfd fds[2] = {{dev, POLLIN, 0}, {stop, POLLIN, 0}};
  if (TEMP_FAILURE_RETRY(poll(fds, 2, -1)) < 0) {
    int err = errno;
    ALOGE("read error: %s (%d)", strerror(err), err);
    return Wait::kGone;
  }
  if (fds[1].revents != 0) return Wait::kStop;
  if (fds[0].revents & POLLNVAL) {
    ALOGE("read error: %s (%d)", strerror(EBADF), EBADF);
    return Wait::kGone;
  }
  return Wait::kPacket;
}

bool blocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && (flags & O_NONBLOCK) == 0;
}

// Waits until the link has room or the stop pipe says stop; false on stop.
bool wait_for_room(int link, int stop) {
  struct pollfd fds[2] = {{link, POLLOUT, 0}, {stop, POLLIN, 0}};
  int n = TEMP_FAILURE_RETRY(poll(fds, stop >= 0 ? 2 : 1, -1));
  // Any other outcome is for the write to report.
  return n < 0 || fds[1].revents == 0;
}

enum class Sent { kDone, kFailed, kStop };

// A pty master: opening its path again would make a new pseudo-terminal,
// not a second way into this one.
bool is_pty_master(const struct stat& st) {
  return S_ISCHR(st.st_mode) && major(st.st_rdev) == 5 && minor(st.st_rdev) == 2;
}

// A non-blocking open file description of the reader's own on the same pipe
// or serial device as `link` (opened again through /proc), so that a write
// never waits while the caller's descriptor keeps its flags. Empty where there
// is none: another kind of file, a pty master, a device that refuses a
// second open (an exclusive tty), a named pipe without a reader, no /proc.
android::base::unique_fd reopen_non_blocking(int link) {
  struct stat st;
  if (fstat(link, &st) < 0 || !(S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) || is_pty_master(st)) {
    return android::base::unique_fd();
  }
  char path[32];
  snprintf(path, sizeof(path), "/proc/self/fd/%d", link);
  android::base::unique_fd fd(open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat again;
  if (fd.ok() && (fstat(fd.get(), &again) < 0 || again.st_dev != st.st_dev ||
                  again.st_ino != st.st_ino || again.st_rdev != st.st_rdev)) {
    fd.reset();
  }
  return fd;
}

// Writes the frame to a link that is no socket: a serial device or a pipe.
// A non-blocking link gets one try: a full one loses the frame (EAGAIN) and
// a short write is not detected. A blocking link holds the frame until it
// has taken all of it, as a blocking write would; but the reader writes
// through a non-blocking description of its own, and waits for room between
// the pieces, so the wait ends when the stop pipe says stop also on a link
// that reports room and then takes fewer bytes than the frame. Where no such
// description can be had, the frame goes in one write once the link reports
// room. *err is the failed write's error number.
Sent write_device(int link, const char* frame, size_t len, int stop, int* err) {
  if (blocking(link)) {
    const android::base::unique_fd own = reopen_non_blocking(link);
    if (own.ok()) {
      size_t done = 0;
      for (;;) {
        ssize_t n = TEMP_FAILURE_RETRY(write(own.get(), frame + done, len - done));
        if (n < 0 && errno != EAGAIN) {
          *err = errno;
          return Sent::kFailed;
        }
        if (n > 0) done += static_cast<size_t>(n);
        if (done == len) return Sent::kDone;
        if (!wait_for_room(own.get(), stop)) return Sent::kStop;
      }
    }
    if (!wait_for_room(link, stop)) return Sent::kStop;
  }
  if (write(link, frame, len) >= 0) return Sent::kDone;
  *err = errno;
  return Sent::kFailed;
}

// Writes the frame to the current link descriptor, without raising SIGPIPE
// when the link is a socket whose peer has gone. A blocking link whose peer
// does not read holds the frame until there is room, as a blocking write
// would, but the wait ends when the stop pipe says stop: a socket is never
// written with a call that could block. A non-blocking link gets one try,
// a full one loses the frame (EAGAIN) and a short write is not detected.
// *err is the failed write's error number.
Sent write_link(const char* frame, int len, int stop, int* err) {
  int link = __atomic_load_n(&pppbtfd, __ATOMIC_RELAXED);
  size_t done = 0;
  for (;;) {
    size_t left = static_cast<size_t>(len) - done;
    ssize_t n = send(link, frame + done, left, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == ENOTSOCK) return write_device(link, frame + done, left, stop, err);
    if (n < 0 && errno != EAGAIN) {
      *err = errno;
      return Sent::kFailed;
    }
    if (n >= 0) done += static_cast<size_t>(n);
    if (done == static_cast<size_t>(len)) return Sent::kDone;
    if (!blocking(link)) {
      *err = EAGAIN;
      return n < 0 ? Sent::kFailed : Sent::kDone;
    }
    if (!wait_for_room(link, stop)) return Sent::kStop;
  }
}

// Keeps SIGPIPE from the process while the reader runs on this thread: a
// pipe or serial link whose reader has gone raises it on a write, and a
// service with the default action would die of it. Blocked in this thread
// only, and taken off it again after each such write, so that it is not
// delivered when the thread's mask is given back at the end.
class SigpipeBlocked {
 public:
  SigpipeBlocked() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~SigpipeBlocked() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  SigpipeBlocked(const SigpipeBlocked&) = delete;
  SigpipeBlocked& operator=(const SigpipeBlocked&) = delete;

  // After a write that failed with EPIPE: takes the signal it raised.
  void consume() const {
    const struct timespec now = {0, 0};
    (void)TEMP_FAILURE_RETRY(sigtimedwait(&pipe_, nullptr, &now));
  }

 private:
  sigset_t pipe_;
  sigset_t old_;
};

void reader_ends() { ALOGI("receive ip packet: device removed, reader thread ends"); }

// Frames every packet the device gives and writes it to the link. The device
// is read until it has no packet left (EAGAIN on the non-blocking device)
// before the reader waits, so a burst costs one wake-up; after kMaxRun
// packets in a row the wait (which returns at once while packets remain)
// looks at the stop pipe.
void reader_loop(int dev, int stop) {
  const SigpipeBlocked sigpipe;
  char frame[kFrameBufferSize];
  int run = kMaxRun;  // packets read since the last wait; the first read waits
  for (;;) {
    ALOGI("receive ip packet");
    ssize_t n = -1;
    int err = 0;
    for (;;) {
      if (run < kMaxRun) {
        n = read(dev, frame + 1, kMaxIpPacket);
        err = n < 0 ? errno : 0;
        if (err != EAGAIN) break;
      }
      run = 0;
      Wait w = wait_for_packet(dev, stop);
      if (w == Wait::kStop) reader_ends();
      if (w != Wait::kPacket) return;
    }
    ++run;
    if (n < 0) {
      ALOGE("read error: %s (%d)", strerror(err), err);
      if (device_gone(err)) return;
      run = kMaxRun;  // wait before the next read
      continue;
    }
    if (n == 0) {
      ALOGE("read error: %s (%d)", "end of device", 0);
      return;
    }
    if (n > kMaxIpPacket) {
      // The device reports the whole length of a packet it had to cut.
      ALOGE("read error: packet of %zd bytes cut to %d, dropped", n, kMaxIpPacket);
      continue;
    }

    frame[0] = kPppProtoIp;
    int framed = dunppp::encode_packet(frame, static_cast<int>(n) + 1);
    ALOGI("write ppp packet to bt: %d", framed);
    if (framed < kMinFrame) continue;
    Sent sent = write_link(frame, framed, stop, &err);
    if (sent == Sent::kStop) {
      reader_ends();
      return;
    }
    if (sent == Sent::kFailed) {
      if (err == EPIPE) sigpipe.consume();
      // A failed write is not retried: the frame is lost, as on a lossy line.
      if (transient_link_error(err)) {
        ALOGW("write: warning: %s (%d)", strerror(err), err);
      } else {
        ALOGE("write: %s (%d)", strerror(err), err);
      }
    }
  }
}

// What the reader thread is given, and owns from its start.
struct ReaderStart {
  int dev;
  android::base::unique_fd stop;  // read end of the stop pipe
};

void* reader_main(void* arg) {
  std::unique_ptr<ReaderStart> start(static_cast<ReaderStart*>(arg));
  reader_loop(start->dev, start->stop.get());
  return nullptr;
}

// Starts the reader thread on the open device; on success the write end of
// its stop pipe is in *stop_write. ip_dun_remove_netdev closes that end and
// joins the thread.
int start_reader(int dev, android::base::unique_fd* stop_write) {
  android::base::unique_fd stop_read;
  android::base::unique_fd write_end;
  if (!android::base::Pipe(&stop_read, &write_end, O_CLOEXEC)) {
    int err = errno;
    ALOGE("create receive thread failed, %s(%d)", strerror(err), err);
    return -1;
  }
  auto* start = new (std::nothrow) ReaderStart{dev, std::move(stop_read)};
  int rc = ENOMEM;
  if (start != nullptr) {
    pthread_mutex_lock(&thread_mutex);
    rc = pthread_create(&rcv_thread, nullptr, reader_main, start);
    pthread_mutex_unlock(&thread_mutex);
  }
  if (rc != 0) {
    ALOGE("create receive thread failed, %s(%d)", strerror(rc), rc);
    delete start;
    return -1;
  }
  *stop_write = std::move(write_end);
  return 0;
}

// Gives the open device interface btn<unit> with the address of `octet`,
// its third octet raised by the unit, and starts the reader thread (the
// write end of its stop pipe into *stop_write); writes the peer address into
// out_addr. -1 on any failure (logged); the caller closes the device then.
int bring_up(int dev, const int octet[4], char* out_addr, android::base::unique_fd* stop_write) {
  int unit = -1;
  int rc = ioctl(dev, BTNIOCNEWUNIT, &unit);
  if (rc < 0 || unit < 0) {
    int err = rc < 0 ? errno : ENODEV;
    ALOGE("new unit failed, %s(%d)", strerror(err), err);
    return -1;
  }
  printf("new unit: %d\n", unit);
  printf("ip addr: %d.%d.%d.%d\n", octet[0], octet[1], octet[2], octet[3]);
  // Each unit gets its own /24: the third octet is raised by the unit number,
  // keeping its low 8 bits.
  int third = (octet[2] + unit) & 0xff;
  uint32_t addr = static_cast<uint32_t>(octet[0]) << 24 | static_cast<uint32_t>(octet[1]) << 16 |
                  static_cast<uint32_t>(third) << 8 | static_cast<uint32_t>(octet[3]);
  printf("ip addr: 0x%lx\n", static_cast<unsigned long>(addr));
  fflush(stdout);

  if (config_netdev(unit, addr) < 0 || start_reader(dev, stop_write) < 0) return -1;
  snprintf(out_addr, kOutAddrSize, "%d.%d.%d.%d", octet[0], octet[1], third, kPeerLastOctet);
  return 0;
}

}  // namespace

extern "C" int ip_dun_create_netdev(const char* ip_addr, char* out_addr) {
  OpenDevice& device = open_device();
  if (device.fd.ok()) {
    ALOGE("ip_dun_create_netdev: device already open (fd %d), remove it first", btnfd);
    return -1;
  }
  int octet[4];
  if (!parse_ipv4(ip_addr, octet)) {
    ALOGE("ip_dun_create_netdev: bad ip address \"%s\"", ip_addr != nullptr ? ip_addr : "(null)");
    return -1;
  }
  if (out_addr == nullptr) {
    ALOGE("ip_dun_create_netdev: no room for the peer address");
    return -1;
  }

  // Non-blocking, so that the reader can take every packet the device holds
  // before it waits; ip_send_packet waits for room itself.
  android::base::unique_fd dev(open(BTN_DEVICE_PATH, O_RDWR | O_NONBLOCK | O_CLOEXEC));
  btnfd = dev.get();
  if (!dev.ok()) {
    int err = errno;
    ALOGE("open btn device failed\n, %s(%d)", strerror(err), err);
    return -1;
  }
  // A create that fails half-way leaves nothing: closing the device takes
  // its interface away, and no thread was started.
  if (bring_up(dev.get(), octet, out_addr, &device.stop_write) < 0) {
    btnfd = -1;
    return -1;
  }
  device.fd = std::move(dev);
  return 0;
}

extern "C" int ip_dun_setfd(int fd) {
  __atomic_store_n(&pppbtfd, fd, __ATOMIC_RELAXED);
  return fd;
}

extern "C" int ip_send_packet(const void* pkt, int len) {
  ALOGI("send ip packet: len %d", len);
  const int dev = open_device().fd.get();
  int err;
  if (dev < 0) {
    err = EBADF;
  } else if (pkt == nullptr || len < 0) {
    err = EINVAL;
  } else {
    ssize_t n = write(dev, pkt, static_cast<size_t>(len));
    // A device with no room holds the packet until it has some, as a write
    // on a blocking descriptor would.
    if (n < 0 && errno == EAGAIN && wait_for_room(dev, -1)) {
      n = write(dev, pkt, static_cast<size_t>(len));
    }
    if (n >= 0) return static_cast<int>(n);
    err = errno;
  }
  ALOGE("write error: %s (%d)", strerror(err), err);
  errno = err;
  return -1;
}

extern "C" int ip_dun_remove_netdev(void) {
  OpenDevice& device = open_device();
  if (!device.fd.ok()) {
    ALOGE("ip_dun_remove_netdev: no device open");
    errno = EBADF;
    return -1;
  }
  // The reader ends, and is joined, before the device is closed: a thread
  // still waiting on the device would keep it, and its interface, after
  // this call returns.
  device.stop_write.reset();
  pthread_join(rcv_thread, nullptr);
  // Closed here rather than by the owner, for the result of close.
  return close(device.fd.release());
}

extern "C" void* ip_dun_rcv_loop(int* fd) {
  if (fd != nullptr) reader_loop(*fd, -1);
  return nullptr;
}
