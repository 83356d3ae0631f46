// Helpers shared by the libdunppp tests.
#pragma once

#include <android/log.h>

#include <vector>

#include "dunppp.h"
#include "ppp_reference.h"
#include "slist_ops.h"

namespace ppptest {

// Takes every node and entry that the pending list keeps for reuse, by
// queuing as many empty packets (they come off the list first), so that the
// packets queued next allocate their own. Returns the empty packets.
inline std::vector<Bytes> take_kept_blocks() {
  for (int i = 0; i < dunppp::kKeptForReuse; ++i) loop_packet(nullptr, 0);
  return std::vector<Bytes>(dunppp::kKeptForReuse);
}

// Takes every queued packet off the pending list, in order.
inline std::vector<Bytes> drain_pending() {
  std::vector<Bytes> out;
  while (pending_packet_list_len() > 0) {
    char* data = nullptr;
    int len = read_pending_packet(&data);
    out.emplace_back(reinterpret_cast<uint8_t*>(data), reinterpret_cast<uint8_t*>(data) + len);
    remove_pending_packet();
  }
  return out;
}

// Decodes a chunk (a copy of it: the decoder rewrites its buffer) and
// returns what it queued, with the decoder's result.
inline std::vector<Bytes> decode_chunk(const Bytes& chunk, int* result = nullptr) {
  Bytes buf = chunk;
  int rc = pppbt_decode_packet(reinterpret_cast<char*>(buf.data()), static_cast<int>(buf.size()));
  if (result != nullptr) *result = rc;
  return drain_pending();
}

// Encodes a packet with the library and returns the frame.
inline Bytes encode(const Bytes& packet) {
  Bytes buf(packet.size() * 2 + 6, 0xee);
  std::copy(packet.begin(), packet.end(), buf.begin());
  int n = pppbt_encode_packet(reinterpret_cast<char*>(buf.data()), static_cast<int>(packet.size()));
  buf.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return buf;
}

// Keeps info lines out of stderr while it lives (for loops of thousands of
// frames).
class QuietLog {
 public:
  QuietLog() : old_(__android_log_set_minimum_priority(ANDROID_LOG_WARN)) {}
  ~QuietLog() { __android_log_set_minimum_priority(old_); }

 private:
  int old_;
};

inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace ppptest
