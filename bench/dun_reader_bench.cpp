// The DUN reader path in a private network namespace: IP packets sent into
// the interface are read from the tunnel device, framed and written to the
// Bluetooth link. The deliverable is libdunppp's reader thread on its btn
// interface; the reference is the same loop written here, on a TUN interface
// of its own, with the reference encoder. Each iteration sends a burst of
// UDP datagrams (1 or 32) and takes their frames off the link; the time per
// packet is what is compared. The work is shared between the benchmark's
// thread, the reader thread and the kernel, so it is timed by the processor
// time of the whole process: on a loaded machine the wall clock mostly
// measures how soon the scheduler lets a woken reader run.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "bench_pairs.h"
#include "dunppp.h"
#include "ppp_reference.h"

namespace {

constexpr size_t kPayload = 1400;  // UDP payload: a 1428-byte IP packet

struct Path {
  int link_rx = -1;  // the far end of the Bluetooth link
  int sender = -1;   // UDP socket that sends into the interface
  sockaddr_in to{};  // an address behind the interface
  bool ok = false;
};

Path g_deliverable;
Path g_reference;

bool link_pair(int* near, int* far) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) return false;
  int size = 4 << 20;
  setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
  setsockopt(sv[1], SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
  *near = sv[0];
  *far = sv[1];
  return true;
}

bool make_sender(Path* p, const char* peer) {
  p->sender = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (p->sender < 0) return false;
  p->to.sin_family = AF_INET;
  p->to.sin_port = htons(9);
  inet_pton(AF_INET, peer, &p->to.sin_addr);
  return true;
}

bool set_inet(int s, const char* ifname, unsigned long request, const char* addr) {
  ifreq ifr;
  memset(&ifr, 0, sizeof(ifr));
  snprintf(ifr.ifr_name, sizeof(ifr.ifr_name), "%s", ifname);
  auto* sin = reinterpret_cast<sockaddr_in*>(&ifr.ifr_addr);
  sin->sin_family = AF_INET;
  inet_pton(AF_INET, addr, &sin->sin_addr);
  return ioctl(s, request, &ifr) == 0;
}

// The reference device: a TUN interface configured like the btn one.
int open_reference_tun(const char* ifname, const char* addr) {
  int fd = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
  if (fd < 0) return -1;
  ifreq ifr;
  memset(&ifr, 0, sizeof(ifr));
  ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
  snprintf(ifr.ifr_name, sizeof(ifr.ifr_name), "%s", ifname);
  if (ioctl(fd, TUNSETIFF, &ifr) != 0) return -1;
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  bool ok = set_inet(s, ifname, SIOCSIFADDR, addr);
  ifr.ifr_flags = IFF_UP;
  ok = ok && ioctl(s, SIOCSIFFLAGS, &ifr) == 0 &&
       set_inet(s, ifname, SIOCSIFNETMASK, "255.255.255.0");
  close(s);
  return ok ? fd : -1;
}

// The reference reader: read one packet, frame it with the protocol byte,
// write the frame to the link.
void reference_reader(int tun, int link) {
  uint8_t in[1 + 1500];
  uint8_t frame[2 * sizeof(in) + 6];
  in[0] = 0x21;
  for (;;) {
    ssize_t n = read(tun, in + 1, 1500);
    if (n <= 0) return;
    size_t len = pppref::encode(in, static_cast<size_t>(n) + 1, frame);
    if (write(link, frame, len) < 0) continue;
  }
}

void disable_ipv6() {
  int fd = open("/proc/sys/net/ipv6/conf/default/disable_ipv6", O_WRONLY | O_CLOEXEC);
  if (fd >= 0) {
    if (write(fd, "1", 1) < 0) {
    }
    close(fd);
  }
}

void run_bursts(benchmark::State& state, const Path& p, int burst) {
  if (!p.ok) {
    state.SkipWithError("no network namespace or TUN device here");
    return;
  }
  std::vector<uint8_t> payload(kPayload, 0x5a);
  uint8_t buf[8192];
  for (auto _ : state) {
    for (int i = 0; i < burst; ++i) {
      payload[0] = static_cast<uint8_t>(i);
      if (sendto(p.sender, payload.data(), payload.size(), 0,
                 reinterpret_cast<const sockaddr*>(&p.to), sizeof(p.to)) < 0) {
        state.SkipWithError("send failed");
        return;
      }
    }
    for (int i = 0; i < burst; ++i) {
      pollfd pfd = {p.link_rx, POLLIN, 0};
      if (poll(&pfd, 1, 2000) != 1 || recv(p.link_rx, buf, sizeof(buf), 0) <= 0) {
        state.SkipWithError("frame lost");
        return;
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * burst);
}

btbench::Setup g_setup([] {
  if (!btbench::enter_private_netns()) {
    fprintf(stderr, "note: no private network namespace; the DUN path is not measured\n");
  } else {
    disable_ipv6();
    // Loopback up, so that nothing else is in the way.
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq ifr;
    memset(&ifr, 0, sizeof(ifr));
    snprintf(ifr.ifr_name, sizeof(ifr.ifr_name), "lo");
    ifr.ifr_flags = IFF_UP | IFF_LOOPBACK | IFF_RUNNING;
    ioctl(s, SIOCSIFFLAGS, &ifr);
    close(s);

    int link = -1;
    char peer[16];
    if (link_pair(&link, &g_deliverable.link_rx) && ip_dun_setfd(link) == link &&
        ip_dun_create_netdev("10.77.1.1", peer) == 0 && make_sender(&g_deliverable, "10.77.1.2")) {
      g_deliverable.ok = true;
    } else {
      fprintf(stderr, "the DUN device could not be created\n");
    }
    int ref_link = -1;
    int tun = open_reference_tun("dunref0", "10.78.1.1");
    if (tun >= 0 && link_pair(&ref_link, &g_reference.link_rx) &&
        make_sender(&g_reference, "10.78.1.2")) {
      std::thread(reference_reader, tun, ref_link).detach();
      g_reference.ok = true;
    } else {
      fprintf(stderr, "the reference TUN device could not be created\n");
    }
  }
  for (int burst : {1, 32}) {
    btbench::pair(
        "DUN reader: TUN read, frame, link write (1428 B IP), bursts of " + std::to_string(burst),
        btbench::Goal::kThroughputAtLeast, 0.90,
        [burst](benchmark::State& s) { run_bursts(s, g_deliverable, burst); },
        [burst](benchmark::State& s) { run_bursts(s, g_reference, burst); },
        btbench::Clock::kProcessCpu);
  }
});

}  // namespace
