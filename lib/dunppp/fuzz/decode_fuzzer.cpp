// Fuzz target for the PPP codec: any chunk from the link decodes without a
// fault, returns -1, and queues exactly the packets, and leaves exactly the
// bytes in its buffer, that a plain model reading from a copy of the chunk
// gives; the chunk taken as a packet encodes to the model's frame, also past
// the longest packet the link carries, and a frame the link carries decodes
// back to the packet.
#include <android/log.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "dunppp.h"
#include "ppp_fcs.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Longest packet a frame can carry: 1506 stored bytes less the FCS.
constexpr size_t kMaxPacket = 1504;

struct Decoded {
  std::vector<Bytes> packets;
  Bytes buffer;  // the chunk as the decoder leaves it
};

Decoded model_decode(const Bytes& in) {
  Decoded d{{}, in};
  size_t count = 0;
  uint16_t fcs = dunppp::kFcsInitial;
  bool escape = false, discard = false;
  for (uint8_t c : in) {
    if (c == 0x7e) {
      if (!discard && !escape && count > 2 && fcs == dunppp::kFcsGood) {
        d.packets.emplace_back(d.buffer.begin(), d.buffer.begin() + static_cast<long>(count - 2));
      }
      count = 0;
      fcs = dunppp::kFcsInitial;
      escape = discard = false;
    } else if (discard) {
    } else if (c == 0x7d && !escape) {
      escape = true;
    } else {
      if (escape) c ^= 0x20;
      escape = false;
      if (count > kMaxPacket + 1) {
        discard = true;
      } else {
        d.buffer[count++] = c;
        fcs = dunppp::fcs_step(fcs, c);
      }
    }
  }
  return d;
}

Bytes model_encode(const Bytes& p) {
  size_t at = p.size() >= 2 && p[0] == 0xff && p[1] == 0x03 ? 2 : 0;
  bool controls = p.size() > at + 2 && p[at] == 0xc0 && p[at + 1] == 0x21 && p[at + 2] >= 1 &&
                  p[at + 2] <= 7;
  Bytes out{0x7e};
  auto put = [&](uint8_t c) {
    if ((controls && c < 0x20) || c == 0x7e || c == 0x7d) {
      out.push_back(0x7d);
      out.push_back(c ^ 0x20);
    } else {
      out.push_back(c);
    }
  };
  uint16_t fcs = dunppp::kFcsInitial;
  for (uint8_t c : p) {
    fcs = dunppp::fcs_step(fcs, c);
    put(c);
  }
  fcs = static_cast<uint16_t>(~fcs);
  put(static_cast<uint8_t>(fcs & 0xff));
  put(static_cast<uint8_t>(fcs >> 8));
  out.push_back(0x7e);
  return out;
}

std::vector<Bytes> drain() {
  std::vector<Bytes> out;
  while (pending_packet_list_len() > 0) {
    char* bytes = nullptr;
    int len = read_pending_packet(&bytes);
    if (len < 0 || bytes == nullptr) abort();
    out.emplace_back(bytes, bytes + len);
    remove_pending_packet();
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Two info lines per call would drown the fuzzer's own output.
  __android_log_set_minimum_priority(ANDROID_LOG_ERROR);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  const Bytes input(data, data + size);
  Bytes chunk = input;
  if (pppbt_decode_packet(reinterpret_cast<char*>(chunk.data()), static_cast<int>(size)) != -1) abort();
  Decoded expected = model_decode(input);
  if (drain() != expected.packets || chunk != expected.buffer) abort();

  Bytes frame = model_encode(input);
  Bytes buf(2 * size + 6);
  std::copy(input.begin(), input.end(), buf.begin());
  int framed = pppbt_encode_packet(reinterpret_cast<char*>(buf.data()), static_cast<int>(size));
  if (framed != static_cast<int>(frame.size()) || !std::equal(frame.begin(), frame.end(), buf.begin())) {
    abort();
  }
  pppbt_decode_packet(reinterpret_cast<char*>(buf.data()), framed);
  std::vector<Bytes> back = drain();
  if (size == 0 || size > kMaxPacket) {
    if (!back.empty()) abort();
  } else if (back.size() != 1 || back[0] != input) {
    abort();
  }
  return 0;
}
