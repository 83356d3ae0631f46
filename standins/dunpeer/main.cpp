// dunpeer: plays both ends of a dial-up link around libdunppp, for the tour
// and for trying the adaptor by hand.
//
// The adaptor side does what the device's dial-up service does: it hands one
// end of a socket pair to ip_dun_setfd as the Bluetooth serial link, creates
// the network device, decodes what arrives on the link and gives IP packets
// to ip_send_packet. The remote side stands for the dialling peer at the
// other end of the link: it decodes the frames the adaptor sends and answers
// every ICMP echo request to the peer address with an echo reply, framed the
// same way. Run it in a private network namespace (unshare -n) and ping the
// peer address it prints.
//
//   dunpeer [--addr A.B.C.D] [--replies N] [--timeout SECONDS]
//   dunpeer --codec        frame and unframe an LCP Configure-Request only
#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "dunppp.h"
#include "ipv4_echo.h"

using dunpeer::Bytes;

namespace {

constexpr uint8_t kPppProtoIp = 0x21;
constexpr size_t kMaxChunk = 4096;

std::string hex_preview(const uint8_t* p, size_t n) {
  std::string out;
  char byte[4];
  for (size_t i = 0; i < n && i < 20; ++i) {
    snprintf(byte, sizeof(byte), "%02x ", p[i]);
    out += byte;
  }
  if (n > 20) out += "...";
  return out;
}

std::string describe(const Bytes& ip) {
  dunpeer::IcmpPacket icmp;
  if (!dunpeer::parse_icmp_echo(ip, &icmp)) return std::to_string(ip.size()) + "-byte packet";
  char text[160];
  snprintf(text, sizeof(text), "IPv4 %s -> %s ICMP echo %s id %u seq %u",
           dunpeer::dotted(icmp.src).c_str(), dunpeer::dotted(icmp.dst).c_str(),
           icmp.type == dunpeer::kIcmpEchoRequest ? "request" : "reply", icmp.id, icmp.seq);
  return text;
}

// Decodes one chunk with the library and takes what it queued off the list.
std::vector<Bytes> decode(uint8_t* chunk, size_t n) {
  pppbt_decode_packet(reinterpret_cast<char*>(chunk), static_cast<int>(n));
  std::vector<Bytes> packets;
  while (pending_packet_list_len() > 0) {
    char* data = nullptr;
    int len = read_pending_packet(&data);
    if (len >= 0) packets.emplace_back(data, data + len);
    remove_pending_packet();
  }
  return packets;
}

int codec_only() {
  const uint8_t lcp[] = {0xff, 0x03, 0xc0, 0x21, 0x01, 0x01, 0x00, 0x04};
  char buf[2 * sizeof(lcp) + 6];
  memcpy(buf, lcp, sizeof(lcp));
  printf("LCP Configure-Request:  %s\n", hex_preview(lcp, sizeof(lcp)).c_str());
  int n = pppbt_encode_packet(buf, sizeof(lcp));
  if (n < 0) return 1;
  printf("framed (%2d bytes):      %s\n", n, hex_preview(reinterpret_cast<uint8_t*>(buf), static_cast<size_t>(n)).c_str());
  std::vector<Bytes> back = decode(reinterpret_cast<uint8_t*>(buf), static_cast<size_t>(n));
  if (back.size() != 1) return 1;
  printf("unframed:               %s\n", hex_preview(back[0].data(), back[0].size()).c_str());
  return 0;
}

// The remote peer: answers echo requests to its address.
int peer_side(int link, uint32_t peer_addr) {
  uint8_t chunk[kMaxChunk];
  ssize_t n = read(link, chunk, sizeof(chunk));
  if (n <= 0) return -1;
  printf("adaptor -> link: %zd-byte frame %s\n", n, hex_preview(chunk, static_cast<size_t>(n)).c_str());
  for (const Bytes& ppp : decode(chunk, static_cast<size_t>(n))) {
    size_t off = 0;
    if (dunpeer::ppp_protocol(ppp, &off) != kPppProtoIp) continue;
    Bytes ip(ppp.begin() + static_cast<long>(off), ppp.end());
    dunpeer::IcmpPacket icmp;
    bool for_peer = dunpeer::parse_icmp_echo(ip, &icmp) && icmp.dst == peer_addr &&
                    icmp.type == dunpeer::kIcmpEchoRequest;
    printf("  peer got %s%s\n", describe(ip).c_str(), for_peer ? "" : " (not for the peer, ignored)");
    if (!for_peer) continue;
    Bytes reply = dunpeer::echo_reply_to(ip);
    Bytes frame(2 * (reply.size() + 1) + 6);
    frame[0] = kPppProtoIp;
    std::copy(reply.begin(), reply.end(), frame.begin() + 1);
    int framed = pppbt_encode_packet(reinterpret_cast<char*>(frame.data()), static_cast<int>(reply.size() + 1));
    if (framed < 0) continue;
    printf("link -> adaptor: %d-byte frame %s\n  peer answers %s\n", framed,
           hex_preview(frame.data(), static_cast<size_t>(framed)).c_str(), describe(reply).c_str());
    if (write(link, frame.data(), static_cast<size_t>(framed)) != framed) perror("dunpeer: link write");
  }
  return 0;
}

// The adaptor's caller: link data to IP packets into the device.
int adaptor_side(int link, int* delivered) {
  uint8_t chunk[kMaxChunk];
  ssize_t n = read(link, chunk, sizeof(chunk));
  if (n <= 0) return -1;
  for (const Bytes& ppp : decode(chunk, static_cast<size_t>(n))) {
    size_t off = 0;
    if (dunpeer::ppp_protocol(ppp, &off) != kPppProtoIp) continue;
    int sent = ip_send_packet(ppp.data() + off, static_cast<int>(ppp.size() - off));
    printf("  adaptor wrote %d bytes into the device: %s\n", sent,
           describe(Bytes(ppp.begin() + static_cast<long>(off), ppp.end())).c_str());
    if (sent > 0) ++*delivered;
  }
  return 0;
}

bool parse_addr(const char* text, uint32_t* out) {
  unsigned a, b, c, d;
  char end;
  if (sscanf(text, "%u.%u.%u.%u%c", &a, &b, &c, &d, &end) != 4 || a > 255 || b > 255 || c > 255 || d > 255)
    return false;
  *out = a << 24 | b << 16 | c << 8 | d;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const char* addr = "192.168.44.1";
  int replies = 0;
  int timeout_s = 30;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--codec") return codec_only();
    if (arg == "--addr" && i + 1 < argc) {
      addr = argv[++i];
    } else if (arg == "--replies" && i + 1 < argc) {
      replies = atoi(argv[++i]);
    } else if (arg == "--timeout" && i + 1 < argc) {
      timeout_s = atoi(argv[++i]);
    } else {
      fprintf(stderr, "usage: dunpeer [--addr A.B.C.D] [--replies N] [--timeout SECONDS] | --codec\n");
      return 2;
    }
  }

  int link[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, link) != 0) {
    perror("dunpeer: socketpair");
    return 1;
  }
  ip_dun_setfd(link[0]);
  char peer_text[16] = "";
  if (ip_dun_create_netdev(addr, peer_text) != 0) {
    fprintf(stderr, "dunpeer: could not create the network device\n");
    return 1;
  }
  uint32_t peer_addr = 0;
  parse_addr(peer_text, &peer_addr);
  printf("dunpeer: interface up; the peer answers pings to %s\n", peer_text);
  fflush(stdout);

  int delivered = 0;
  time_t deadline = time(nullptr) + timeout_s;
  while ((replies == 0 || delivered < replies) && time(nullptr) < deadline) {
    struct pollfd fds[2] = {{link[0], POLLIN, 0}, {link[1], POLLIN, 0}};
    int n = poll(fds, 2, 200);
    if (n < 0 && errno != EINTR) break;
    if (fds[1].revents & POLLIN) peer_side(link[1], peer_addr);
    if (fds[0].revents & POLLIN) adaptor_side(link[0], &delivered);
    fflush(stdout);
  }
  ip_dun_remove_netdev();
  printf("dunpeer: %d echo replies went back into the device\n", delivered);
  close(link[0]);
  close(link[1]);
  return replies == 0 || delivered >= replies ? 0 : 1;
}
