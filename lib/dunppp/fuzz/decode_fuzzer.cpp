// Fuzz target for the PPP codec: any chunk from the link decodes without a
// fault, returns -1, and queues exactly the packets, and leaves exactly the
// bytes in its buffer, that the reference framing (bench/ppp_reference.h)
// decoding from a copy of the chunk gives; the chunk taken as a packet
// encodes to the reference's frame, also past the longest packet the link
// carries, and a frame the link carries decodes back to the packet.
#include <android/log.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "dunppp.h"
#include "ppp_reference.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Longest packet a frame can carry: 1506 stored bytes less the FCS.
constexpr size_t kMaxPacket = 1504;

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
  // The decoder stores a frame's bytes from the start of the chunk, and never
  // more than the chunk holds.
  Bytes expected_chunk = input;
  std::vector<Bytes> expected;
  pppref::decode_into(input.data(), size, expected_chunk.data(), std::min(size, kMaxPacket + 2),
                      [&](const uint8_t* bytes, size_t n) { expected.emplace_back(bytes, bytes + n); });
  if (drain() != expected || chunk != expected_chunk) abort();

  Bytes frame(2 * size + 6);
  frame.resize(pppref::encode(input.data(), size, frame.data()));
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
