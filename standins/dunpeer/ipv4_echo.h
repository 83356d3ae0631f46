// Just enough IPv4 and ICMP for a dial-up peer that answers pings: header
// fields, the Internet checksum and the echo reply to an echo request.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace dunpeer {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kIcmpEchoReply = 0;
constexpr uint8_t kIcmpEchoRequest = 8;

// The fields of an IPv4 packet carrying ICMP that the peer looks at.
struct IcmpPacket {
  uint32_t src = 0;  // host byte order
  uint32_t dst = 0;
  uint8_t type = 0;
  uint16_t id = 0;
  uint16_t seq = 0;
  size_t header_len = 0;  // IPv4 header length
};

// The RFC 1071 checksum of len bytes.
uint16_t inet_checksum(const uint8_t* data, size_t len);

// Parses an IPv4 packet carrying an ICMP echo request or reply; false for
// anything else or when a length does not add up.
bool parse_icmp_echo(const Bytes& ip, IcmpPacket* out);

// The echo reply to an echo request: addresses swapped, type 0, both
// checksums recomputed, the rest as it came.
Bytes echo_reply_to(const Bytes& request);

// "a.b.c.d" of a host-order address.
std::string dotted(uint32_t addr);

// Strips an address and control field and the protocol field of a PPP
// packet; returns the protocol, or -1 when the packet is too short.
int ppp_protocol(const Bytes& ppp, size_t* payload_offset);

}  // namespace dunpeer
