// The sniffer log against the same btsnoop records written with one plain
// writev() each: writePacket and readPacket of 4, 64 and 1021-byte packets
// into a capture file, and with rotation and the filtered mode on.
#include <arpa/inet.h>
#include <dirent.h>
#include <endian.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "bench_pairs.h"
#include "snifflog.h"

namespace {

// Records written before the file starts again, so that it stays small
// (each start logs a line, so not too often either).
constexpr int kRecordsPerFile = 16384;

std::string g_capture_dir;
std::string g_reference_path;
std::string g_property_dir;

using Properties = std::vector<std::pair<std::string, std::string>>;

// A row's properties as files, for the life of the object.
class Settings {
 public:
  explicit Settings(const Properties& values) : values_(values) {
    for (const auto& v : values_) {
      FILE* f = fopen(path(v.first).c_str(), "w");
      if (f == nullptr) abort();
      fputs(v.second.c_str(), f);
      fclose(f);
    }
  }
  ~Settings() {
    for (const auto& v : values_) unlink(path(v.first).c_str());
  }

 private:
  static std::string path(const std::string& name) { return g_property_dir + "/" + name; }
  Properties values_;
};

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

// What follows the H4 type byte of an ACL packet of n bytes: the first
// fragment on handle 1, its L2CAP header, then the data.
std::vector<uint8_t> acl_body(int n) {
  std::vector<uint8_t> b(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) b[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 7 + 2);
  if (n >= 4) {
    b[0] = 0x01;
    b[1] = 0x20;
    b[2] = static_cast<uint8_t>((n - 4) & 0xff);
    b[3] = static_cast<uint8_t>((n - 4) >> 8);
  }
  return b;
}

// What a row does: the call, the packet's size with its type byte, and the
// bytes of it a record keeps.
struct Row {
  bool read;  // readPacket, else writePacket
  int len;
  int kept;
  bool own_rotation;  // the library starts its captures again itself
};

// The reference: the same btsnoop record, built in place and written with
// one plain writev() call, no checks beyond what the bytes need.
struct RecordHeader {
  uint32_t full_length;
  uint32_t included_length;
  uint32_t flags;
  uint32_t drops;
  uint64_t timestamp;
} __attribute__((packed));
static_assert(sizeof(RecordHeader) == 24, "btsnoop record header");

constexpr uint64_t kBtsnoopEpochDelta = 0x00dcddb30f2f8000ULL;

void fill_header(RecordHeader* h, uint32_t len, uint32_t included, uint32_t flags) {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  uint64_t ts = static_cast<uint64_t>(tv.tv_sec) * 1000000 + static_cast<uint64_t>(tv.tv_usec) +
                kBtsnoopEpochDelta;
  h->full_length = htonl(len);
  h->included_length = htonl(included);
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

void deliverable(benchmark::State& state, const Row& row) {
  // readPacket takes the type apart from the packet.
  std::vector<uint8_t> p = acl_body(row.len - 1);
  if (!row.read) p.insert(p.begin(), 2);
  int len = static_cast<int>(p.size());
  start_capture(state);
  each_record(
      state,
      [&] {
        if (row.read ? readPacket(2, p.data(), len) != len : writePacket(p.data(), len) != 0) {
          abort();
        }
      },
      [&] {
        if (!row.own_rotation) start_capture(state);
      });
  deinit();
  state.SetBytesProcessed(state.iterations() * row.len);
}

void reference(benchmark::State& state, const Row& row) {
  std::vector<uint8_t> p = acl_body(row.len - 1);
  uint8_t type = 2;
  int fd = open_reference(state);
  each_record(
      state,
      [&] {
        RecordHeader h;
        fill_header(&h, static_cast<uint32_t>(row.len), static_cast<uint32_t>(row.kept),
                    row.read ? 1 : 0);
        struct iovec parts[] = {{&h, sizeof(h)}, {&type, 1}, {p.data(), row.kept - 1u}};
        ssize_t total = static_cast<ssize_t>(sizeof(h)) + row.kept;
        if (writev(fd, parts, 3) != total) abort();
      },
      [&] { restart_reference(fd); });
  close(fd);
  state.SetBytesProcessed(state.iterations() * row.len);
}

void pair(const std::string& what, double goal, const Properties& settings, const Row& row) {
  btbench::pair(
      what, btbench::Goal::kThroughputAtLeast, goal,
      [settings, row](benchmark::State& s) {
        Settings on(settings);
        deliverable(s, row);
      },
      [row](benchmark::State& s) { reference(s, row); });
}

btbench::Setup g_setup([] {
  std::string root = btbench::scratch_dir();
  setenv("BT_SYSROOT", root.c_str(), 1);
  g_property_dir = root + "/data/property";
  std::string cmd = "mkdir -p '" + g_property_dir + "' '" + root + "/capture'";
  if (system(cmd.c_str()) != 0) abort();
  FILE* f = fopen((g_property_dir + "/persist.bt.virtualsniff").c_str(), "w");
  if (f == nullptr) abort();
  fputs("1\n", f);
  fclose(f);
  g_capture_dir = root + "/capture";
  g_reference_path = root + "/reference.log";

  // Sizes count the H4 type byte, as the record does.
  for (int len : {4, 64, 1021}) {
    std::string n = std::to_string(len);
    pair("snifflog writePacket " + n + " B", 0.90, {}, {false, len, len, false});
    pair("snifflog readPacket " + n + " B", 0.90, {}, {true, len, len, false});
  }

  // Rotation: the library starts a capture every 10000 records and removes
  // the oldest beyond three, inside the timed loop.
  const Properties rotation = {{"persist.bt.virtualsniff.max_packets", "10000"},
                               {"persist.bt.virtualsniff.max_files", "3"}};
  pair("snifflog writePacket 64 B, rotation", 0.90, rotation, {false, 64, 64, true});
  pair("snifflog readPacket 64 B, rotation", 0.90, rotation, {true, 64, 64, true});
  // Filtered: the records keep the type byte and the ACL and L2CAP headers.
  const Properties filtered = {{"persist.bt.virtualsniff.mode", "filtered"}};
  pair("snifflog writePacket 1021 B, filtered", 0.90, filtered, {false, 1021, 9, false});
  pair("snifflog readPacket 1021 B, filtered", 0.90, filtered, {true, 1021, 9, false});
});

}  // namespace
