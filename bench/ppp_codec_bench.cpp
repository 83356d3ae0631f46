// The PPP codec against the reference framing of ppp_reference.h: encoding
// and decoding (with the draining of the pending list) of 1500-byte random
// IP packets, 64-byte ones, and 1500 bytes of 0x7E (every byte escaped).
// Both sides start each call from a fresh copy of the input: the codec works
// in place on the caller's buffer.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "bench_pairs.h"
#include "dunppp.h"
#include "ppp_reference.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A PPP packet as the reader thread frames it: the one-byte IP protocol
// field, then the IP packet.
Bytes ip_packet(size_t ip_len, bool all_flags) {
  Bytes p(ip_len + 1);
  p[0] = 0x21;
  std::mt19937 rng(static_cast<unsigned>(ip_len));
  for (size_t i = 1; i < p.size(); ++i) {
    p[i] = all_flags ? 0x7e : static_cast<uint8_t>(rng());
  }
  return p;
}

void check_same_frames(const Bytes& packet) {
  Bytes mine(2 * packet.size() + 6);
  size_t n = pppref::encode(packet.data(), packet.size(), mine.data());
  Bytes theirs(2 * packet.size() + 6);
  memcpy(theirs.data(), packet.data(), packet.size());
  int m =
      pppbt_encode_packet(reinterpret_cast<char*>(theirs.data()), static_cast<int>(packet.size()));
  if (m != static_cast<int>(n) || memcmp(mine.data(), theirs.data(), n) != 0) {
    fprintf(stderr, "the reference encoder disagrees with pppbt_encode_packet\n");
    exit(1);
  }
}

void deliverable_encode(benchmark::State& state, const Bytes& packet) {
  Bytes buf(2 * packet.size() + 6);
  for (auto _ : state) {
    memcpy(buf.data(), packet.data(), packet.size());
    int n =
        pppbt_encode_packet(reinterpret_cast<char*>(buf.data()), static_cast<int>(packet.size()));
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(packet.size()));
}

void reference_encode(benchmark::State& state, const Bytes& packet) {
  Bytes in(packet.size());
  Bytes out(2 * packet.size() + 6);
  for (auto _ : state) {
    memcpy(in.data(), packet.data(), packet.size());
    size_t n = pppref::encode(in.data(), in.size(), out.data());
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(packet.size()));
}

void deliverable_decode(benchmark::State& state, const Bytes& frame, size_t packet_len) {
  Bytes buf(frame.size());
  for (auto _ : state) {
    memcpy(buf.data(), frame.data(), frame.size());
    pppbt_decode_packet(reinterpret_cast<char*>(buf.data()), static_cast<int>(frame.size()));
    size_t got = 0;
    while (pending_packet_list_len() > 0) {
      char* bytes = nullptr;
      got += static_cast<size_t>(read_pending_packet(&bytes));
      benchmark::DoNotOptimize(bytes[0]);
      remove_pending_packet();
    }
    if (got != packet_len) state.SkipWithError("frame lost");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(packet_len));
}

void reference_decode(benchmark::State& state, const Bytes& frame, size_t packet_len) {
  Bytes buf(frame.size());
  for (auto _ : state) {
    memcpy(buf.data(), frame.data(), frame.size());
    size_t got = 0;
    pppref::decode(buf.data(), buf.size(), [&](const uint8_t* bytes, size_t n) {
      benchmark::DoNotOptimize(bytes[0]);
      got += n;
    });
    if (got != packet_len) state.SkipWithError("frame lost");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(packet_len));
}

void add(const std::string& name, const Bytes& packet, double encode_goal, double decode_goal) {
  check_same_frames(packet);
  Bytes frame(2 * packet.size() + 6);
  frame.resize(pppref::encode(packet.data(), packet.size(), frame.data()));
  size_t len = packet.size();
  btbench::pair(
      "pppbt_encode_packet " + name, btbench::Goal::kThroughputAtLeast, encode_goal,
      [packet](benchmark::State& s) { deliverable_encode(s, packet); },
      [packet](benchmark::State& s) { reference_encode(s, packet); });
  btbench::pair(
      "pppbt_decode_packet+drain " + name, btbench::Goal::kThroughputAtLeast, decode_goal,
      [frame, len](benchmark::State& s) { deliverable_decode(s, frame, len); },
      [frame, len](benchmark::State& s) { reference_decode(s, frame, len); });
}

btbench::Setup g_setup([] {
  add("1500 B random", ip_packet(1500, false), 0.95, 0.95);
  add("64 B random", ip_packet(64, false), 0.90, 0.90);
  add("1500 B all 0x7E", ip_packet(1500, true), 0.90, 0.90);
});

}  // namespace
