// Fuzz target for the PPP decoder: any chunk from the link decodes without a
// fault, returns -1, and queues only packets within the frame limit; the
// chunk taken as a packet survives encode then decode unchanged.
#include <android/log.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "dunppp.h"

namespace {
// Longest packet a frame can carry: 1506 stored bytes less the FCS.
constexpr int kMaxPacket = 1504;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Two info lines per call would drown the fuzzer's own output.
  __android_log_set_minimum_priority(ANDROID_LOG_ERROR);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  std::vector<char> chunk(data, data + size);
  if (pppbt_decode_packet(chunk.data(), static_cast<int>(size)) != -1) abort();
  while (pending_packet_list_len() > 0) {
    char* bytes = nullptr;
    int len = read_pending_packet(&bytes);
    if (len < 1 || len > kMaxPacket || bytes == nullptr) abort();
    volatile char sink = bytes[0];
    sink = bytes[len - 1];
    (void)sink;
    remove_pending_packet();
  }

  int n = static_cast<int>(std::min<size_t>(size, kMaxPacket));
  std::vector<char> frame(2 * static_cast<size_t>(n) + 6);
  memcpy(frame.data(), data, static_cast<size_t>(n));
  int framed = pppbt_encode_packet(frame.data(), n);
  if (framed < n + 4 || framed > 2 * n + 6) abort();
  pppbt_decode_packet(frame.data(), framed);
  if (n == 0) {
    if (pending_packet_list_len() != 0) abort();
    return 0;
  }
  if (pending_packet_list_len() != 1) abort();
  char* bytes = nullptr;
  if (read_pending_packet(&bytes) != n || memcmp(bytes, data, static_cast<size_t>(n)) != 0) abort();
  remove_pending_packet();
  return 0;
}
