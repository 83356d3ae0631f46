// Copies the sniffer log's live stream to standard output, one whole record
// per write, so that a reader which takes a record in two reads
// (btmon -r /dev/stdin) never meets one cut between them.
//
//   sniffstream [--pcap] NAME       the abstract socket NAME on this machine
//   sniffstream [--pcap] tcp:PORT   127.0.0.1:PORT, where `adb forward
//                                   tcp:PORT localabstract:NAME` serves a
//                                   device's stream
//
// --pcap writes pcap (link type 201, HCI H4 with a direction header)
// instead of btsnoop, for readers of a live pipe that take only pcap
// (wireshark -k -i -, tshark -i -).
//
// Once the stream's header has come it says so on standard error
// ("sniffstream: reading @NAME"); from then on every record the transport
// writes reaches standard output. Exits 0 at the end of the stream or when
// the reader of standard output has gone, 1 when it cannot connect or the
// stream is not a btsnoop stream or ends inside a record, 2 on bad usage.
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "btplatform/cutils_sockets.h"
#include "btsnoop_format.h"

namespace {

using snifflog::BtsnoopFileHeader;
using snifflog::BtsnoopRecordHeader;

// Records up to this size go out in one write; larger ones (never seen on
// an HCI transport) in pieces.
constexpr size_t kWholeRecordMax = 1024 * 1024;

// pcap: the file header and the record header, in this machine's byte
// order (readers tell it by the magic number), and the direction header
// of link type 201: 0 sent to the controller, 1 received, big-endian.
struct PcapFileHeader {
  uint32_t magic;
  uint16_t version_major;
  uint16_t version_minor;
  int32_t thiszone;
  uint32_t sigfigs;
  uint32_t snaplen;
  uint32_t network;
};
static_assert(sizeof(PcapFileHeader) == 24, "pcap file header is 24 bytes");
struct PcapRecordHeader {
  uint32_t ts_sec;
  uint32_t ts_usec;
  uint32_t incl_len;
  uint32_t orig_len;
  uint8_t direction[4];
};
static_assert(sizeof(PcapRecordHeader) == 20, "pcap record and direction headers are 20 bytes");
static_assert(sizeof(BtsnoopRecordHeader) >= sizeof(PcapRecordHeader), "rewritten in place");
constexpr uint32_t kLinktypeH4WithDirection = 201;
// The most a pcap record holds: longer records are cut to it, as a capture
// limited in its snap length has them.
constexpr uint32_t kPcapSnapLength = 262144;
constexpr uint32_t kDirectionHeader = 4;
// Microseconds from year 0 to 1970 in btsnoop time stamps.
constexpr uint64_t kYear0To1970Us = 0x00DCDDB30F2F8000ULL;

enum class Read { kAll, kNone, kPart };

// Reads exactly len bytes, unless the stream ends first.
Read read_all(int fd, void* buf, size_t len) {
  size_t got = 0;
  while (got < len) {
    ssize_t n = TEMP_FAILURE_RETRY(read(fd, static_cast<uint8_t*>(buf) + got, len - got));
    if (n <= 0) return got == 0 ? Read::kNone : Read::kPart;
    got += static_cast<size_t>(n);
  }
  return Read::kAll;
}

// False when standard output is gone.
bool write_all(const void* buf, size_t len) {
  const uint8_t* p = static_cast<const uint8_t*>(buf);
  while (len > 0) {
    ssize_t n = TEMP_FAILURE_RETRY(write(STDOUT_FILENO, p, len));
    if (n <= 0) return false;
    p += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

uint32_t be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

bool write_pcap_header() {
  PcapFileHeader h = {0xa1b2c3d4, 2, 4, 0, 0, kPcapSnapLength, kLinktypeH4WithDirection};
  return write_all(&h, sizeof(h));
}

// A length with the direction header, at most what pcap's field holds.
uint32_t with_direction(uint32_t length) {
  return length <= UINT32_MAX - kDirectionHeader ? length + kDirectionHeader : UINT32_MAX;
}

// Rewrites a btsnoop record header as pcap's (shorter by four bytes, so it
// ends where the packet starts), for kept of its packet's bytes. Returns
// where the record now begins.
const uint8_t* to_pcap(uint8_t* record, size_t kept) {
  const BtsnoopRecordHeader* b = reinterpret_cast<const BtsnoopRecordHeader*>(record);
  uint64_t us =
      (static_cast<uint64_t>(be32(b->timestamp)) << 32 | be32(b->timestamp + 4)) - kYear0To1970Us;
  PcapRecordHeader p;
  p.ts_sec = static_cast<uint32_t>(us / 1000000);
  p.ts_usec = static_cast<uint32_t>(us % 1000000);
  p.incl_len = static_cast<uint32_t>(kept) + kDirectionHeader;
  p.orig_len = with_direction(be32(b->full_length));
  snifflog::put_be32(p.direction, be32(b->flags) & 1);
  uint8_t* start = record + sizeof(BtsnoopRecordHeader) - sizeof(PcapRecordHeader);
  memcpy(start, &p, sizeof(p));
  return start;
}

int connect_to(const std::string& where) {
  int fd;
  if (where.rfind("tcp:", 0) == 0) {
    char* end = nullptr;
    long port = strtol(where.c_str() + 4, &end, 10);
    if (where.size() == 4 || *end != '\0' || port <= 0 || port > 65535) return -2;
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof(addr));
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) == 0) {
      return fd;
    }
  } else {
    struct sockaddr_un addr;
    socklen_t len;
    if (where.empty() || socket_make_sockaddr_un(where.c_str(), ANDROID_SOCKET_NAMESPACE_ABSTRACT,
                                                 &addr, &len) < 0) {
      return -2;
    }
    fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, reinterpret_cast<struct sockaddr*>(&addr), len) == 0) return fd;
  }
  int err = errno;
  if (fd >= 0) close(fd);
  errno = err;
  return -1;
}

int copy_stream(int fd, const std::string& shown, bool pcap) {
  BtsnoopFileHeader header;
  Read r = read_all(fd, &header, sizeof(header));
  if (r != Read::kAll || memcmp(header.identification, "btsnoop", 8) != 0 ||
      be32(header.version) != snifflog::kBtsnoopVersion) {
    fprintf(stderr, "sniffstream: %s sent no btsnoop header\n", shown.c_str());
    return 1;
  }
  if (!(pcap ? write_pcap_header() : write_all(&header, sizeof(header)))) return 0;
  fprintf(stderr, "sniffstream: reading %s\n", shown.c_str());

  std::vector<uint8_t> record;
  for (;;) {
    record.resize(sizeof(BtsnoopRecordHeader));
    r = read_all(fd, record.data(), record.size());
    if (r == Read::kNone) return 0;
    if (r == Read::kPart) break;
    size_t included = be32(record.data() + offsetof(BtsnoopRecordHeader, included_length));
    // pcap takes a record up to its snap length; the rest of a longer one is
    // read and left out.
    size_t kept = pcap ? std::min<size_t>(included, kPcapSnapLength - kDirectionHeader) : included;
    size_t whole = kept <= kWholeRecordMax ? kept : 0;
    record.resize(sizeof(BtsnoopRecordHeader) + whole);
    if (read_all(fd, record.data() + sizeof(BtsnoopRecordHeader), whole) == Read::kPart) break;
    const uint8_t* out = pcap ? to_pcap(record.data(), kept) : record.data();
    if (!write_all(out, record.size() - static_cast<size_t>(out - record.data()))) return 0;
    // A record too large for one write follows in pieces (in pcap, what is
    // past the snap length, left out).
    for (size_t left = included - whole; left > 0;) {
      uint8_t piece[65536];
      size_t n = left < sizeof(piece) ? left : sizeof(piece);
      if (read_all(fd, piece, n) != Read::kAll) {
        fprintf(stderr, "sniffstream: the stream ended inside a record\n");
        return 1;
      }
      if (!pcap && !write_all(piece, n)) return 0;
      left -= n;
    }
  }
  fprintf(stderr, "sniffstream: the stream ended inside a record\n");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  bool pcap = argc == 3 && strcmp(argv[1], "--pcap") == 0;
  // "--pcap" alone names no stream.
  if ((argc != 2 && !pcap) || (argc == 2 && strcmp(argv[1], "--pcap") == 0)) {
    fprintf(stderr, "usage: sniffstream [--pcap] NAME | sniffstream [--pcap] tcp:PORT\n");
    return 2;
  }
  // A reader of standard output that goes away ends the copy quietly.
  signal(SIGPIPE, SIG_IGN);
  std::string where = argv[argc - 1];
  std::string shown = where.rfind("tcp:", 0) == 0 ? "127.0.0.1:" + where.substr(4) : "@" + where;
  int fd = connect_to(where);
  if (fd == -2) {
    fprintf(stderr, "sniffstream: bad name or port: %s\n", where.c_str());
    return 2;
  }
  if (fd < 0) {
    fprintf(stderr, "sniffstream: cannot connect to %s: %s\n", shown.c_str(), strerror(errno));
    return 1;
  }
  int status = copy_stream(fd, shown, pcap);
  close(fd);
  return status;
}
