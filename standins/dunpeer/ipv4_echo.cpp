/*
 * Reads and answers IPv4 ICMP echo packets for a dial-up peer, and reads the PPP protocol field in
 * front of them. parse_icmp_echo checks the lengths and fills an IcmpPacket in host byte order.
 * echo_reply_to relies on that check before it touches any offset, then recomputes both checksums
 * with inet_checksum.
 */
#include "ipv4_echo.h"

#include <stdio.h>

#include <utility>

namespace dunpeer {

namespace {
constexpr size_t kMinIpHeader = 20;
constexpr size_t kIcmpEchoHeader = 8;
constexpr uint8_t kProtoIcmp = 1;

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}
void put_be16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
}  // namespace

uint16_t inet_checksum(const uint8_t* data, size_t len) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < len; i += 2) sum += be16(data + i);
  // An odd last byte counts as the high byte of a zero-padded word: 01 02 03 sums 0x0102 + 0x0300
  // = 0x0402, giving 0xFBFD.
  if (len % 2 != 0) sum += static_cast<uint32_t>(data[len - 1]) << 8;
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

bool parse_icmp_echo(const Bytes& ip, IcmpPacket* out) {
  if (ip.size() < kMinIpHeader || (ip[0] >> 4) != 4) return false;
  size_t ihl = static_cast<size_t>(ip[0] & 0x0f) * 4;
  size_t total = be16(&ip[2]);
  // The total must fit in the buffer and cover the IP header plus the 8-byte echo header, so the
  // ICMP reads below stay in range.
  if (ihl < kMinIpHeader || total > ip.size() || total < ihl + kIcmpEchoHeader) return false;
  if (ip[9] != kProtoIcmp) return false;
  const uint8_t* icmp = &ip[ihl];
  if (icmp[0] != kIcmpEchoRequest && icmp[0] != kIcmpEchoReply) return false;
  out->src = be32(&ip[12]);
  out->dst = be32(&ip[16]);
  out->type = icmp[0];
  out->id = be16(icmp + 4);
  out->seq = be16(icmp + 6);
  out->header_len = ihl;
  return true;
}

Bytes echo_reply_to(const Bytes& request) {
  IcmpPacket req;
  if (!parse_icmp_echo(request, &req) || req.type != kIcmpEchoRequest) return {};
  // The reply is cut to the IP total length, so any bytes after it in the request are dropped.
  Bytes reply(request.begin(), request.begin() + be16(&request[2]));
  for (int i = 0; i < 4; ++i) std::swap(reply[12 + i], reply[16 + i]);
  // The checksum field must be zero while summing, or its old value would enter the new checksum.
  put_be16(&reply[10], 0);
  put_be16(&reply[10], inet_checksum(reply.data(), req.header_len));
  uint8_t* icmp = &reply[req.header_len];
  icmp[0] = kIcmpEchoReply;
  put_be16(icmp + 2, 0);
  put_be16(icmp + 2, inet_checksum(icmp, reply.size() - req.header_len));
  return reply;
}

std::string dotted(uint32_t addr) {
  char text[16];
  snprintf(text, sizeof(text), "%u.%u.%u.%u", addr >> 24, (addr >> 16) & 0xff, (addr >> 8) & 0xff,
           addr & 0xff);
  return text;
}

int ppp_protocol(const Bytes& ppp, size_t* payload_offset) {
  size_t off = 0;
  // The address and control field 0xff 0x03 is optional and skipped when present.
  if (ppp.size() >= 2 && ppp[0] == 0xff && ppp[1] == 0x03) off = 2;
  if (off >= ppp.size()) return -1;
  // A protocol field ends with an odd byte: 0x21 alone is the compressed form.
  if (ppp[off] & 1) {
    *payload_offset = off + 1;
    return ppp[off];
  }
  if (off + 1 >= ppp.size()) return -1;
  *payload_offset = off + 2;
  // A two-byte field such as 0x00 0x21 gives 0x0021.
  return ppp[off] << 8 | ppp[off + 1];
}

}  // namespace dunpeer
