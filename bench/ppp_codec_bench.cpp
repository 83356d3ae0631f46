// The PPP codec against the reference framing of ppp_reference.h: encoding
// and decoding (with the draining of the pending list) of 1500-byte random
// IP packets, 64-byte ones, and 1500 bytes of 0x7E (every byte escaped).
// Both sides start each call from a fresh copy of the input: the codec works
// in place on the caller's buffer. Then how the pending list scales: one
// chunk of N frames decoded and drained (against the reference decoder
// queuing into a plain vector), and one frame per call while 8000 packets
// wait (against the same with none waiting).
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

// Frames of `count` different 64-byte IP packets, back to back.
Bytes burst_of(int count) {
  Bytes chunk;
  for (int i = 0; i < count; ++i) {
    Bytes packet = ip_packet(64, false);
    std::mt19937 rng(static_cast<unsigned>(i));
    for (size_t j = 1; j < packet.size(); ++j) packet[j] = static_cast<uint8_t>(rng());
    Bytes frame(2 * packet.size() + 6);
    frame.resize(pppref::encode(packet.data(), packet.size(), frame.data()));
    chunk.insert(chunk.end(), frame.begin(), frame.end());
  }
  return chunk;
}

// The reference decoder queuing copies of the packets in a plain vector,
// then draining it.
void reference_burst(benchmark::State& state, const Bytes& chunk, size_t packet_bytes) {
  Bytes buf(chunk.size());
  std::vector<Bytes> queue;
  for (auto _ : state) {
    memcpy(buf.data(), chunk.data(), chunk.size());
    pppref::decode(buf.data(), buf.size(),
                   [&](const uint8_t* bytes, size_t n) { queue.emplace_back(bytes, bytes + n); });
    size_t got = 0;
    for (const Bytes& packet : queue) {
      benchmark::DoNotOptimize(packet[0]);
      got += packet.size();
    }
    queue.clear();
    if (got != packet_bytes) state.SkipWithError("frame lost");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(packet_bytes));
}

// One frame decoded per call, and the oldest packet taken off, while
// `waiting` packets stay queued.
void one_frame_per_call(benchmark::State& state, const Bytes& frame, int waiting) {
  const Bytes packet(64, 0x45);
  for (int i = 0; i < waiting; ++i) loop_packet(reinterpret_cast<const char*>(packet.data()), 64);
  Bytes buf(frame.size());
  for (auto _ : state) {
    memcpy(buf.data(), frame.data(), frame.size());
    pppbt_decode_packet(reinterpret_cast<char*>(buf.data()), static_cast<int>(buf.size()));
    if (pending_packet_list_len() != waiting + 1) state.SkipWithError("frame lost");
    char* bytes = nullptr;
    read_pending_packet(&bytes);
    benchmark::DoNotOptimize(bytes[0]);
    remove_pending_packet();
  }
  while (pending_packet_list_len() > 0) remove_pending_packet();
}

void add_scaling() {
  constexpr int kSizes[] = {250, 1000, 8000, 64000};
  for (int frames : kSizes) {
    Bytes chunk = burst_of(frames);
    size_t bytes = static_cast<size_t>(frames) * ip_packet(64, false).size();
    btbench::pair(
        "decode " + std::to_string(frames) + " frames in one call+drain",
        btbench::Goal::kThroughputAtLeast, 0.85,
        [chunk, bytes](benchmark::State& s) { deliverable_decode(s, chunk, bytes); },
        [chunk, bytes](benchmark::State& s) { reference_burst(s, chunk, bytes); });
  }
  btbench::growth("time per frame, 64000 in a call vs 250",
                  "decode 250 frames in one call+drain", 250,
                  "decode 64000 frames in one call+drain", 64000, 1.3);
  Bytes frame = burst_of(1);
  btbench::pair(
      "decode 1 frame a call, 8000 waiting vs none", btbench::Goal::kThroughputAtLeast, 0.90,
      [frame](benchmark::State& s) { one_frame_per_call(s, frame, 8000); },
      [frame](benchmark::State& s) { one_frame_per_call(s, frame, 0); });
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
  add("1500 B all 0x7E", ip_packet(1500, true), 0.95, 0.95);
  add_scaling();
});

}  // namespace
