// The sniffer log against two (three) plain write() calls per record with the
// same bytes: writePacket and readPacket of 4, 64 and 1021-byte packets into
// a capture file.
#include <arpa/inet.h>
#include <dirent.h>
#include <endian.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bench_pairs.h"
#include "snifflog.h"

namespace {

// Records written before the file starts again, so that it stays small
// (each start logs a line, so not too often either).
constexpr int kRecordsPerFile = 16384;

std::string g_capture_dir;
std::string g_reference_path;

void remove_captures() {
  DIR* d = opendir(g_capture_dir.c_str());
  if (d == nullptr) return;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    unlink((g_capture_dir + "/" + e->d_name).c_str());
  }
  closedir(d);
}

void start_capture(benchmark::State& state) {
  deinit();
  remove_captures();
  if (init(g_capture_dir.c_str(), "bench") != 0) state.SkipWithError("init failed");
}

std::vector<uint8_t> packet(int len) {
  std::vector<uint8_t> p(static_cast<size_t>(len));
  for (int i = 0; i < len; ++i) p[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 7 + 2);
  if (len > 0) p[0] = 2;  // H4 ACL data
  return p;
}

// The reference: the same btsnoop record, built in place and written with
// plain write() calls, no checks beyond what the bytes need.
struct RecordHeader {
  uint32_t full_length;
  uint32_t included_length;
  uint32_t flags;
  uint32_t drops;
  uint64_t timestamp;
} __attribute__((packed));
static_assert(sizeof(RecordHeader) == 24, "btsnoop record header");

constexpr uint64_t kBtsnoopEpochDelta = 0x00dcddb30f2f8000ULL;

void fill_header(RecordHeader* h, uint32_t len, uint32_t flags) {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  uint64_t ts = static_cast<uint64_t>(tv.tv_sec) * 1000000 + static_cast<uint64_t>(tv.tv_usec) +
                kBtsnoopEpochDelta;
  h->full_length = htonl(len);
  h->included_length = htonl(len);
  h->flags = htonl(flags);
  h->drops = 0;
  h->timestamp = htobe64(ts);
}

int open_reference(benchmark::State& state) {
  int fd = open(g_reference_path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0664);
  if (fd < 0) {
    state.SkipWithError("open failed");
    return -1;
  }
  static const uint8_t file_header[16] = {'b', 't', 's', 'n', 'o', 'o', 'p', 0,
                                          0,   0,   0,   1,   0,   0,   3,   0xea};
  if (write(fd, file_header, sizeof(file_header)) != sizeof(file_header)) abort();
  return fd;
}

void restart_reference(int fd) {
  if (ftruncate(fd, 16) != 0 || lseek(fd, 16, SEEK_SET) != 16) abort();
}

// One record per iteration; every kRecordsPerFile records the file starts
// again, untimed.
template <typename WriteRecord, typename Restart>
void each_record(benchmark::State& state, WriteRecord write_record, Restart restart) {
  int n = 0;
  for (auto _ : state) {
    write_record();
    if (++n == kRecordsPerFile) {
      state.PauseTiming();
      restart();
      n = 0;
      state.ResumeTiming();
    }
  }
}

void deliverable_write(benchmark::State& state, int len) {
  std::vector<uint8_t> p = packet(len);
  start_capture(state);
  each_record(
      state,
      [&] {
        if (writePacket(p.data(), static_cast<int>(p.size())) != 0) abort();
      },
      [&] { start_capture(state); });
  deinit();
  state.SetBytesProcessed(state.iterations() * len);
}

void reference_write(benchmark::State& state, int len) {
  std::vector<uint8_t> p = packet(len);
  int fd = open_reference(state);
  each_record(
      state,
      [&] {
        RecordHeader h;
        fill_header(&h, static_cast<uint32_t>(p.size()), 0);
        if (write(fd, &h, sizeof(h)) != sizeof(h)) abort();
        if (write(fd, p.data(), p.size()) != static_cast<ssize_t>(p.size())) abort();
      },
      [&] { restart_reference(fd); });
  close(fd);
  state.SetBytesProcessed(state.iterations() * len);
}

void deliverable_read(benchmark::State& state, int len) {
  // readPacket takes the type apart from the packet.
  std::vector<uint8_t> p = packet(len - 1);
  start_capture(state);
  each_record(
      state,
      [&] {
        if (readPacket(4, p.data(), static_cast<int>(p.size())) != static_cast<int>(p.size())) {
          abort();
        }
      },
      [&] { start_capture(state); });
  deinit();
  state.SetBytesProcessed(state.iterations() * len);
}

void reference_read(benchmark::State& state, int len) {
  std::vector<uint8_t> p = packet(len - 1);
  int fd = open_reference(state);
  const uint8_t type = 4;
  each_record(
      state,
      [&] {
        RecordHeader h;
        fill_header(&h, static_cast<uint32_t>(p.size() + 1), 1);
        if (write(fd, &h, sizeof(h)) != sizeof(h)) abort();
        if (write(fd, &type, 1) != 1) abort();
        if (write(fd, p.data(), p.size()) != static_cast<ssize_t>(p.size())) abort();
      },
      [&] { restart_reference(fd); });
  close(fd);
  state.SetBytesProcessed(state.iterations() * len);
}

btbench::Setup g_setup([] {
  std::string root = btbench::scratch_dir();
  setenv("BT_SYSROOT", root.c_str(), 1);
  std::string prop_dir = root + "/data/property";
  std::string cmd = "mkdir -p '" + prop_dir + "' '" + root + "/capture'";
  if (system(cmd.c_str()) != 0) abort();
  FILE* f = fopen((prop_dir + "/persist.bt.virtualsniff").c_str(), "w");
  if (f == nullptr) abort();
  fputs("1\n", f);
  fclose(f);
  g_capture_dir = root + "/capture";
  g_reference_path = root + "/reference.log";

  // Sizes count the H4 type byte, as the record does.
  for (int len : {4, 64, 1021}) {
    std::string n = std::to_string(len);
    btbench::pair(
        "snifflog writePacket " + n + " B", btbench::Goal::kThroughputAtLeast, 0.90,
        [len](benchmark::State& s) { deliverable_write(s, len); },
        [len](benchmark::State& s) { reference_write(s, len); });
    btbench::pair(
        "snifflog readPacket " + n + " B", btbench::Goal::kThroughputAtLeast, 0.90,
        [len](benchmark::State& s) { deliverable_read(s, len); },
        [len](benchmark::State& s) { reference_read(s, len); });
  }
});

}  // namespace
