// The DUN network device: opens the Bluetooth network tunnel device, gives
// its interface an address, and runs the reader thread that frames every IP
// packet the interface sends and writes it to the Bluetooth serial link.
#include <arpa/inet.h>
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <new>

#include "btn_device.h"
#include "dunppp.h"
#include "dunppp_log.h"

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
constexpr int kPeerLastOctet = 150;
constexpr size_t kOutAddrSize = 16;
constexpr uint32_t kNetmask = 0xffffff00;

// The device is open from a successful open in ip_dun_create_netdev until
// ip_dun_remove_netdev; btnfd keeps its last value after that.
bool g_device_open = false;
// Write end of the reader thread's wake-up pipe: closing it tells the thread
// to stop waiting on the device before the device is closed.
int g_wake_write = -1;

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
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    int err = errno;
    DUN_LOGE("ip_dun_config_netdev create socket failed,  %s(%d)", strerror(err), err);
    return -1;
  }
  struct ifreq ifr;
  memset(&ifr, 0, sizeof(ifr));
  snprintf(ifr.ifr_name, sizeof(ifr.ifr_name), BTN_IFNAME_FORMAT, unit);
  int rc = -1;
  set_inet_addr(&ifr, addr);
  if (ioctl(s, SIOCSIFADDR, &ifr) < 0) {
    int err = errno;
    DUN_LOGE("ip_dun_config_netdev set ip address failed,  %s(%d)", strerror(err), err);
    goto out;
  }
  ifr.ifr_flags = IFF_UP;
  if (ioctl(s, SIOCSIFFLAGS, &ifr) < 0) {
    int err = errno;
    DUN_LOGE("ip_dun_config_netdev up interface failed,  %s(%d)", strerror(err), err);
    goto out;
  }
  set_inet_addr(&ifr, kNetmask);
  if (ioctl(s, SIOCSIFNETMASK, &ifr) < 0) {
    int err = errno;
    DUN_LOGE("ip_dun_config_netdev set netmask failed,  %s(%d)", strerror(err), err);
    goto out;
  }
  rc = 0;
out:
  close(s);
  return rc;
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

// Waits until the device has a packet, the wake-up pipe says stop, or the
// device descriptor is no longer valid.
Wait wait_for_packet(int dev, int wake) {
  struct pollfd fds[2] = {{dev, POLLIN, 0}, {wake, POLLIN, 0}};
  for (;;) {
    int n = poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      DUN_LOGE("read error: %s (%d)", strerror(err), err);
      return Wait::kGone;
    }
    if (fds[1].revents != 0) return Wait::kStop;
    if (fds[0].revents & POLLNVAL) {
      DUN_LOGE("read error: %s (%d)", strerror(EBADF), EBADF);
      return Wait::kGone;
    }
    if (fds[0].revents != 0) return Wait::kPacket;
  }
}

// One write of the frame to the current link descriptor, without raising
// SIGPIPE when the link is a socket whose peer has gone.
ssize_t write_link(const char* frame, int len) {
  int link = __atomic_load_n(&pppbtfd, __ATOMIC_RELAXED);
  ssize_t n = send(link, frame, static_cast<size_t>(len), MSG_NOSIGNAL);
  if (n < 0 && errno == ENOTSOCK) n = write(link, frame, static_cast<size_t>(len));
  return n;
}

void reader_loop(int dev, int wake) {
  char frame[kFrameBufferSize];
  for (;;) {
    DUN_LOGI("receive ip packet");
    Wait w = wait_for_packet(dev, wake);
    if (w == Wait::kStop) {
      DUN_LOGI("receive ip packet: device removed, reader thread ends");
      return;
    }
    if (w == Wait::kGone) return;

    ssize_t n = read(dev, frame + 1, kMaxIpPacket);
    if (n < 0) {
      int err = errno;
      DUN_LOGE("read error: %s (%d)", strerror(err), err);
      if (device_gone(err)) return;
      continue;
    }
    if (n == 0) {
      DUN_LOGE("read error: %s (%d)", "end of device", 0);
      return;
    }
    if (n > kMaxIpPacket) {
      // The device reports the whole length of a packet it had to cut.
      DUN_LOGE("read error: packet of %zd bytes cut to %d, dropped", n, kMaxIpPacket);
      continue;
    }

    frame[0] = kPppProtoIp;
    int framed = pppbt_encode_packet(frame, static_cast<int>(n) + 1);
    DUN_LOGI("write ppp packet to bt: %d", framed);
    if (framed < kMinFrame) continue;
    if (write_link(frame, framed) < 0) {
      int err = errno;
      // A failed write is not retried: the frame is lost, as on a lossy line.
      if (transient_link_error(err)) {
        DUN_LOGW("write: warning: %s (%d)", strerror(err), err);
      } else {
        DUN_LOGE("write: %s (%d)", strerror(err), err);
      }
    }
  }
}

struct ReaderStart {
  int dev;
  int wake;
};

void* reader_main(void* arg) {
  ReaderStart start = *static_cast<ReaderStart*>(arg);
  delete static_cast<ReaderStart*>(arg);
  // Nothing joins the reader thread; its resources go when it ends.
  pthread_detach(pthread_self());
  reader_loop(start.dev, start.wake);
  if (start.wake >= 0) close(start.wake);
  return nullptr;
}

// Starts the reader thread on the open device, with a wake-up pipe that
// ip_dun_remove_netdev closes. Without a pipe the thread ends at the first
// read that finds the device closed.
int start_reader(int dev) {
  int wake[2] = {-1, -1};
  if (pipe2(wake, O_CLOEXEC) < 0) {
    int err = errno;
    DUN_LOGW("reader wake-up pipe failed, %s(%d)", strerror(err), err);
  }
  auto* start = new (std::nothrow) ReaderStart{dev, wake[0]};
  int rc = ENOMEM;
  if (start != nullptr) {
    pthread_mutex_lock(&thread_mutex);
    rc = pthread_create(&rcv_thread, nullptr, reader_main, start);
    pthread_mutex_unlock(&thread_mutex);
  }
  if (rc != 0) {
    DUN_LOGE("create receive thread failed, %s(%d)", strerror(rc), rc);
    delete start;
    if (wake[0] >= 0) close(wake[0]);
    if (wake[1] >= 0) close(wake[1]);
    return -1;
  }
  g_wake_write = wake[1];
  return 0;
}

}  // namespace

extern "C" int ip_dun_create_netdev(const char* ip_addr, char* out_addr) {
  if (g_device_open) {
    DUN_LOGE("ip_dun_create_netdev: device already open (fd %d), remove it first", btnfd);
    return -1;
  }
  int octet[4];
  if (!parse_ipv4(ip_addr, octet)) {
    DUN_LOGE("ip_dun_create_netdev: bad ip address \"%s\"", ip_addr != nullptr ? ip_addr : "(null)");
    return -1;
  }
  if (out_addr == nullptr) {
    DUN_LOGE("ip_dun_create_netdev: no room for the peer address");
    return -1;
  }

  btnfd = open(BTN_DEVICE_PATH, O_RDWR);
  if (btnfd < 0) {
    int err = errno;
    DUN_LOGE("open btn device failed\n, %s(%d)", strerror(err), err);
    return -1;
  }
  g_device_open = true;

  int unit = -1;
  int rc = ioctl(btnfd, BTNIOCNEWUNIT, &unit);
  if (rc < 0 || unit < 0) {
    int err = rc < 0 ? errno : ENODEV;
    DUN_LOGE("new unit failed, %s(%d)", strerror(err), err);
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

  if (config_netdev(unit, addr) < 0) return -1;
  snprintf(out_addr, kOutAddrSize, "%d.%d.%d.%d", octet[0], octet[1], third, kPeerLastOctet);
  return start_reader(btnfd);
}

extern "C" int ip_dun_setfd(int fd) {
  __atomic_store_n(&pppbtfd, fd, __ATOMIC_RELAXED);
  return fd;
}

extern "C" int ip_send_packet(const void* pkt, int len) {
  DUN_LOGI("send ip packet: len %d", len);
  int err;
  if (!g_device_open) {
    err = EBADF;
  } else if (pkt == nullptr || len < 0) {
    err = EINVAL;
  } else {
    ssize_t n = write(btnfd, pkt, static_cast<size_t>(len));
    if (n >= 0) return static_cast<int>(n);
    err = errno;
  }
  DUN_LOGE("write error: %s (%d)", strerror(err), err);
  errno = err;
  return -1;
}

extern "C" int ip_dun_remove_netdev(void) {
  if (!g_device_open) {
    DUN_LOGE("ip_dun_remove_netdev: no device open");
    errno = EBADF;
    return -1;
  }
  g_device_open = false;
  if (g_wake_write >= 0) {
    close(g_wake_write);
    g_wake_write = -1;
  }
  return close(btnfd);
}

extern "C" void* ip_dun_rcv_loop(int* fd) {
  if (fd != nullptr) reader_loop(*fd, -1);
  return nullptr;
}
