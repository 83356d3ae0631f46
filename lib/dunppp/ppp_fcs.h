// The 16-bit frame check sequence of RFC 1662 (x^16 + x^12 + x^5 + 1, least
// significant bit first), table driven.
#pragma once

#include <stdint.h>

namespace dunppp {

constexpr uint16_t kFcsInitial = 0xffff;
// The FCS run over a frame's contents and its two FCS bytes ends here when
// the frame arrived intact.
constexpr uint16_t kFcsGood = 0xf0b8;

extern const uint16_t kFcsTable[256];

inline uint16_t fcs_step(uint16_t fcs, uint8_t c) {
  return static_cast<uint16_t>((fcs >> 8) ^ kFcsTable[(fcs ^ c) & 0xff]);
}

}  // namespace dunppp
