// A plain reference of RFC 1662 framing for the tests, written apart from the
// library: bitwise FCS, explicit escape rules.
#pragma once

#include <stdint.h>

#include <vector>

namespace ppptest {

using Bytes = std::vector<uint8_t>;

// FCS-16 of RFC 1662 computed bit by bit (reflected polynomial 0x8408).
inline uint16_t fcs16_bitwise(uint16_t fcs, const Bytes& data) {
  for (uint8_t c : data) {
    fcs ^= c;
    for (int bit = 0; bit < 8; ++bit) fcs = (fcs & 1) ? (fcs >> 1) ^ 0x8408 : fcs >> 1;
  }
  return fcs;
}

// The frame of `packet`: flag, escaped packet, escaped complemented FCS low
// byte first, flag. escape_controls escapes every byte below 0x20.
inline Bytes frame_of(const Bytes& packet, bool escape_controls) {
  Bytes out{0x7e};
  auto put = [&](uint8_t c) {
    if (c == 0x7e || c == 0x7d || (escape_controls && c < 0x20)) {
      out.push_back(0x7d);
      out.push_back(c ^ 0x20);
    } else {
      out.push_back(c);
    }
  };
  for (uint8_t c : packet) put(c);
  uint16_t fcs = static_cast<uint16_t>(~fcs16_bitwise(0xffff, packet));
  put(static_cast<uint8_t>(fcs & 0xff));
  put(static_cast<uint8_t>(fcs >> 8));
  out.push_back(0x7e);
  return out;
}

// The unescaped contents between the flags of one frame (FCS included).
inline Bytes unescape(const Bytes& frame) {
  Bytes out;
  bool esc = false;
  for (uint8_t c : frame) {
    if (c == 0x7e) continue;
    if (c == 0x7d) {
      esc = true;
      continue;
    }
    out.push_back(esc ? c ^ 0x20 : c);
    esc = false;
  }
  return out;
}

}  // namespace ppptest
