// The sniffer log against the same btsnoop records written with one plain
// writev() each: writePacket and readPacket of 4, 64 and 1021-byte packets
// into a capture file, and with rotation, the filtered mode, the live
// stream on (no viewer, one that reads, one that never reads), and with
// secrets and addresses taken out (a mix in which 5 % of the packets carry
// keys).
#include <arpa/inet.h>
#include <dirent.h>
#include <endian.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench_pairs.h"
#include "btplatform/cutils_sockets.h"
#include "snifflog.h"

namespace {

// Records written before the file starts again, so that it stays small
// (each start logs a line, so not too often either).
constexpr int kRecordsPerFile = 16384;
// A viewer that never reads is let go after 1000 lost records; rows with
// one start the capture (and a new viewer) more often, so one is always
// there.
constexpr int kRecordsPerStalledFile = 1000;
constexpr const char* kStreamName = "bt.sniff.bench";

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

// 100 packets: 95 ACL packets of 64 bytes and, among them, five that carry
// keys: Link_Key_Request_Reply, Link_Key_Notification,
// LE_Long_Term_Key_Request_Reply, User_Passkey_Notification and an SMP
// Pairing Random PDU.
std::vector<std::vector<uint8_t>> pairing_mix() {
  std::vector<uint8_t> acl = acl_body(63);
  acl.insert(acl.begin(), 2);
  std::vector<uint8_t> link_key_reply = {0x01, 0x0B, 0x04, 22};
  std::vector<uint8_t> link_key_event = {0x04, 0x18, 23};
  std::vector<uint8_t> ltk_reply = {0x01, 0x1A, 0x20, 18};
  std::vector<uint8_t> passkey_event = {0x04, 0x3B, 10};
  std::vector<uint8_t> pairing_random = {0x02, 0x01, 0x20, 21, 0, 17, 0, 0x06, 0x00, 0x04};
  const std::pair<std::vector<uint8_t>*, size_t> keyed[] = {{&link_key_reply, 22},
                                                            {&link_key_event, 23},
                                                            {&ltk_reply, 18},
                                                            {&passkey_event, 10},
                                                            {&pairing_random, 16}};
  std::vector<std::vector<uint8_t>> mix = {};
  for (const auto& k : keyed) {
    for (size_t i = 0; i < k.second; ++i) k.first->push_back(static_cast<uint8_t>(0x31 + i));
    mix.push_back(*k.first);
    for (int i = 0; i < 19; ++i) mix.push_back(acl);
  }
  return mix;
}

// Viewers of the live stream a row keeps connected.
enum class Viewer { kNone, kReading, kStalled };

// What a row does: the call, the packet's size with its type byte, and the
// bytes of it a record keeps.
struct Row {
  bool read;  // readPacket, else writePacket
  int len;
  int kept;
  bool own_rotation;  // the library starts its captures again itself
  Viewer viewer;
  // Packets written in turn instead (H4 type first), whole; empty for none.
  std::vector<std::vector<uint8_t>> mix = {};
};

// The row's viewer, connected again to every new capture's stream.
class Viewers {
 public:
  explicit Viewers(Viewer kind) : kind_(kind) {}
  ~Viewers() { disconnect(); }

  void connect_again() {
    disconnect();
    if (kind_ == Viewer::kNone) return;
    sockaddr_un addr;
    socklen_t len = 0;
    socket_make_sockaddr_un(kStreamName, ANDROID_SOCKET_NAMESPACE_ABSTRACT, &addr, &len);
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    uint8_t header[16];
    if (fd_ < 0 || connect(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        recv(fd_, header, sizeof(header), MSG_WAITALL) != sizeof(header)) {
      abort();
    }
    if (kind_ == Viewer::kReading) {
      int fd = fd_;
      reader_ = std::thread([fd] {
        static uint8_t buf[65536];
        while (read(fd, buf, sizeof(buf)) > 0) {
        }
      });
    }
  }

 private:
  void disconnect() {
    if (fd_ < 0) return;
    shutdown(fd_, SHUT_RDWR);
    if (reader_.joinable()) reader_.join();
    close(fd_);
    fd_ = -1;
  }

  Viewer kind_;
  int fd_ = -1;
  std::thread reader_;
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

// One record per iteration; every per_file records the file starts again,
// untimed.
template <typename WriteRecord, typename Restart>
void each_record(benchmark::State& state, int per_file, WriteRecord write_record, Restart restart) {
  int n = 0;
  for (auto _ : state) {
    write_record();
    if (++n == per_file) {
      state.PauseTiming();
      restart();
      n = 0;
      state.ResumeTiming();
    }
  }
}

// The packets of a mix in turn, each with its type byte.
void deliverable_mix(benchmark::State& state, const Row& row) {
  start_capture(state);
  size_t next = 0;
  size_t bytes = 0;
  each_record(
      state, kRecordsPerFile,
      [&] {
        const std::vector<uint8_t>& p = row.mix[next];
        if (writePacket(p.data(), static_cast<int>(p.size())) != 0) abort();
        bytes += p.size();
        if (++next == row.mix.size()) next = 0;
      },
      [&] { start_capture(state); });
  deinit();
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void deliverable(benchmark::State& state, const Row& row) {
  if (!row.mix.empty()) return deliverable_mix(state, row);
  // readPacket takes the type apart from the packet.
  std::vector<uint8_t> p = acl_body(row.len - 1);
  if (!row.read) p.insert(p.begin(), 2);
  int len = static_cast<int>(p.size());
  Viewers viewers(row.viewer);
  auto start = [&] {
    start_capture(state);
    viewers.connect_again();
  };
  start();
  int per_file = row.viewer == Viewer::kStalled ? kRecordsPerStalledFile : kRecordsPerFile;
  each_record(
      state, per_file,
      [&] {
        if (row.read ? readPacket(2, p.data(), len) != len : writePacket(p.data(), len) != 0) {
          abort();
        }
      },
      [&] {
        if (!row.own_rotation) start();
      });
  deinit();
  state.SetBytesProcessed(state.iterations() * row.len);
}

// The same records, written as they are (nothing masked).
void reference_mix(benchmark::State& state, const Row& row) {
  int fd = open_reference(state);
  size_t next = 0;
  size_t bytes = 0;
  each_record(
      state, kRecordsPerFile,
      [&] {
        const std::vector<uint8_t>& p = row.mix[next];
        RecordHeader h;
        fill_header(&h, static_cast<uint32_t>(p.size()), static_cast<uint32_t>(p.size()), 0);
        struct iovec parts[] = {{&h, sizeof(h)}, {const_cast<uint8_t*>(p.data()), p.size()}};
        if (writev(fd, parts, 2) != static_cast<ssize_t>(sizeof(h) + p.size())) abort();
        bytes += p.size();
        if (++next == row.mix.size()) next = 0;
      },
      [&] { restart_reference(fd); });
  close(fd);
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void reference(benchmark::State& state, const Row& row) {
  if (!row.mix.empty()) return reference_mix(state, row);
  std::vector<uint8_t> p = acl_body(row.len - 1);
  uint8_t type = 2;
  int fd = open_reference(state);
  each_record(
      state, kRecordsPerFile,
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
    pair("snifflog writePacket " + n + " B", 0.90, {}, {false, len, len, false, Viewer::kNone});
    pair("snifflog readPacket " + n + " B", 0.90, {}, {true, len, len, false, Viewer::kNone});
  }

  // Rotation: the library starts a capture every 10000 records and removes
  // the oldest beyond three, inside the timed loop.
  const Properties rotation = {{"persist.bt.virtualsniff.max_packets", "10000"},
                               {"persist.bt.virtualsniff.max_files", "3"}};
  pair("snifflog writePacket 64 B, rotation", 0.90, rotation, {false, 64, 64, true, Viewer::kNone});
  pair("snifflog readPacket 64 B, rotation", 0.90, rotation, {true, 64, 64, true, Viewer::kNone});
  // Filtered: the records keep the type byte and the ACL and L2CAP headers.
  const Properties filtered = {{"persist.bt.virtualsniff.mode", "filtered"}};
  pair("snifflog writePacket 1021 B, filtered", 0.90, filtered,
       {false, 1021, 9, false, Viewer::kNone});
  pair("snifflog readPacket 1021 B, filtered", 0.90, filtered,
       {true, 1021, 9, false, Viewer::kNone});

  // Redact: keys zeroed in commands, events and pairing PDUs, in full mode.
  // 64-byte ACL data pay one look at their header; in the mix, 5 packets in
  // 100 carry keys and are masked in a copy.
  const Properties redact = {{"persist.bt.virtualsniff.redact", "1"}};
  pair("snifflog writePacket 64 B, redact", 0.90, redact, {false, 64, 64, false, Viewer::kNone});
  pair("snifflog readPacket 64 B, redact", 0.90, redact, {true, 64, 64, false, Viewer::kNone});
  pair("snifflog writePacket mix, redact", 0.90, redact,
       {false, 0, 0, false, Viewer::kNone, pairing_mix()});

  // The live stream: the stream's own thread sends; the transport's thread,
  // which is timed, hands each record over.
  if (!btbench::enter_private_netns()) {
    fprintf(stderr, "note: no private network namespace; \"%s\" is shared\n", kStreamName);
  }
  const Properties stream = {{"persist.bt.virtualsniff.stream", kStreamName}};
  const struct {
    const char* what;
    int len;
    Viewer viewer;
  } viewers[] = {{"64 B, stream, no viewer", 64, Viewer::kNone},
                 {"64 B, stream, reading", 64, Viewer::kReading},
                 {"64 B, stream, stalled", 64, Viewer::kStalled},
                 {"1021 B, stream, reading", 1021, Viewer::kReading}};
  for (const auto& v : viewers) {
    pair(std::string("snifflog writePacket ") + v.what, 0.85, stream,
         {false, v.len, v.len, false, v.viewer});
  }
});

}  // namespace
