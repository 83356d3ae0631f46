// The reference PPP framing of the benchmarks: RFC 1662 written the way a
// careful engineer would with no constraints of ours: one pass, a 256-entry
// FCS table, escaping as it goes, no working copy, frames handed to a
// callback.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace pppref {

struct FcsTable {
  uint16_t v[256];
  constexpr FcsTable() : v() {
    for (int i = 0; i < 256; ++i) {
      uint16_t f = static_cast<uint16_t>(i);
      for (int b = 0; b < 8; ++b) f = static_cast<uint16_t>(f & 1 ? (f >> 1) ^ 0x8408 : f >> 1);
      v[i] = f;
    }
  }
};
inline constexpr FcsTable kFcs{};

inline uint16_t fcs_step(uint16_t fcs, uint8_t c) {
  return static_cast<uint16_t>((fcs >> 8) ^ kFcs.v[(fcs ^ c) & 0xff]);
}

// LCP codes 1 to 7 go out with every control character escaped.
inline bool escapes_controls(const uint8_t* p, size_t len) {
  size_t off = len >= 2 && p[0] == 0xff && p[1] == 0x03 ? 2 : 0;
  return len >= off + 3 && p[off] == 0xc0 && p[off + 1] == 0x21 && p[off + 2] >= 1 &&
         p[off + 2] <= 7;
}

// Frames len bytes of in into out (room for 2 * len + 6); the frame's length.
inline size_t encode(const uint8_t* in, size_t len, uint8_t* out) {
  const bool controls = escapes_controls(in, len);
  uint8_t* o = out;
  *o++ = 0x7e;
  uint16_t fcs = 0xffff;
  auto put = [&](uint8_t c) {
    if (c == 0x7e || c == 0x7d || (controls && c < 0x20)) {
      *o++ = 0x7d;
      *o++ = c ^ 0x20;
    } else {
      *o++ = c;
    }
  };
  for (size_t i = 0; i < len; ++i) {
    fcs = fcs_step(fcs, in[i]);
    put(in[i]);
  }
  fcs = static_cast<uint16_t>(~fcs);
  put(static_cast<uint8_t>(fcs & 0xff));
  put(static_cast<uint8_t>(fcs >> 8));
  *o++ = 0x7e;
  return static_cast<size_t>(o - out);
}

// Decodes a chunk, storing each frame's unescaped bytes (FCS included) from
// the start of out, which has room for `room` bytes: every frame with a good
// FCS goes to on_frame without its FCS; runts, aborted frames and frames
// longer than room are dropped.
template <typename OnFrame>
void decode_into(const uint8_t* in, size_t len, uint8_t* out, size_t room, OnFrame on_frame) {
  size_t count = 0;
  uint16_t fcs = 0xffff;
  bool escape = false;
  bool discard = false;
  for (size_t i = 0; i < len; ++i) {
    uint8_t c = in[i];
    if (c == 0x7e) {
      if (!discard && !escape && count > 2 && fcs == 0xf0b8) on_frame(out, count - 2);
      count = 0;
      fcs = 0xffff;
      escape = discard = false;
    } else if (discard) {
    } else if (c == 0x7d && !escape) {
      escape = true;
    } else {
      if (escape) c ^= 0x20;
      escape = false;
      if (count >= room) {
        discard = true;
      } else {
        out[count++] = c;
        fcs = fcs_step(fcs, c);
      }
    }
  }
}

// The same with frames of up to 1506 bytes (FCS included) in a buffer of its
// own.
template <typename OnFrame>
void decode(const uint8_t* in, size_t len, OnFrame on_frame) {
  uint8_t frame[1506];
  decode_into(in, len, frame, sizeof(frame), on_frame);
}

}  // namespace pppref
