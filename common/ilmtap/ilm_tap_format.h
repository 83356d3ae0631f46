// The capture of the stack-message traffic: standard pcap files (version
// 2.4, link type 147, USER0) in which every packet is a tap header of ours
// followed by one datagram exactly as it went over the socket.
//
// Every field of both headers is little-endian, whatever the machine that
// writes it, so one dissector reads captures from every device.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace ilmtap {

// pcap: the file header, then a record header before each packet.
constexpr uint32_t kPcapMagic = 0xA1B2C3D4;  // microsecond timestamps
constexpr uint16_t kPcapMajor = 2;
constexpr uint16_t kPcapMinor = 4;
constexpr uint32_t kLinkTypeUser0 = 147;
// A tap header and the largest record (2076 bytes) fit well within it.
constexpr uint32_t kSnapLength = 65535;

struct PcapFileHeader {
  uint8_t magic[4];
  uint8_t version_major[2];
  uint8_t version_minor[2];
  uint8_t thiszone[4];
  uint8_t sigfigs[4];
  uint8_t snaplen[4];
  uint8_t linktype[4];
};
static_assert(sizeof(PcapFileHeader) == 24, "pcap file header is 24 bytes");
static_assert(offsetof(PcapFileHeader, magic) == 0, "magic at 0");
static_assert(offsetof(PcapFileHeader, version_major) == 4, "major version at 4");
static_assert(offsetof(PcapFileHeader, snaplen) == 16, "snap length at 16");
static_assert(offsetof(PcapFileHeader, linktype) == 20, "link type at 20");

struct PcapRecordHeader {
  uint8_t ts_sec[4];
  uint8_t ts_usec[4];
  uint8_t incl_len[4];
  uint8_t orig_len[4];
};
static_assert(sizeof(PcapRecordHeader) == 16, "pcap record header is 16 bytes");
static_assert(offsetof(PcapRecordHeader, incl_len) == 8, "included length at 8");
static_assert(offsetof(PcapRecordHeader, orig_len) == 12, "original length at 12");

// Which way the datagram went.
enum Direction : uint8_t {
  kToServer = 0,    // sent to the stack server
  kFromServer = 1,  // received from it
  kOther = 2,       // anything else (a message to the sender's own socket, a wake-up)
};

constexpr uint8_t kTapVersion = 1;
// Socket names as text: "@name" for an abstract name, the path for a
// filesystem one; NUL-padded, cut to fit.
constexpr size_t kNameSize = 48;

struct TapHeader {
  uint8_t version;        // kTapVersion
  uint8_t direction;      // Direction
  uint8_t header_len[2];  // bytes of this header; the datagram follows
  uint8_t pid[4];         // the process that sent or received the datagram
  uint8_t orig_len[4];    // the datagram's length as it went over the socket
  char local[kNameSize];  // the process's own socket
  char peer[kNameSize];   // the other end
};
static_assert(sizeof(TapHeader) == 108, "tap header is 108 bytes");
static_assert(offsetof(TapHeader, version) == 0, "version at 0");
static_assert(offsetof(TapHeader, direction) == 1, "direction at 1");
static_assert(offsetof(TapHeader, header_len) == 2, "header length at 2");
static_assert(offsetof(TapHeader, pid) == 4, "pid at 4");
static_assert(offsetof(TapHeader, orig_len) == 8, "original length at 8");
static_assert(offsetof(TapHeader, local) == 12, "local name at 12");
static_assert(offsetof(TapHeader, peer) == 60, "peer name at 60");

// The largest datagram a record carries: one whole stack message.
constexpr size_t kMaxDatagram = 2076;

inline void put_le16(uint8_t* out, uint16_t v) {
  out[0] = static_cast<uint8_t>(v);
  out[1] = static_cast<uint8_t>(v >> 8);
}
inline void put_le32(uint8_t* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint16_t get_le16(const uint8_t* in) { return static_cast<uint16_t>(in[0] | in[1] << 8); }
inline uint32_t get_le32(const uint8_t* in) {
  return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
         static_cast<uint32_t>(in[2]) << 16 | static_cast<uint32_t>(in[3]) << 24;
}

inline void fill_file_header(PcapFileHeader* h) {
  memset(h, 0, sizeof(*h));
  put_le32(h->magic, kPcapMagic);
  put_le16(h->version_major, kPcapMajor);
  put_le16(h->version_minor, kPcapMinor);
  put_le32(h->snaplen, kSnapLength);
  put_le32(h->linktype, kLinkTypeUser0);
}

// A name into a fixed field: cut to fit, NUL-padded, always terminated.
inline void put_name(char (&field)[kNameSize], const char* name) {
  memset(field, 0, sizeof(field));
  if (name != nullptr) strncpy(field, name, sizeof(field) - 1);
}

inline void fill_tap_header(TapHeader* h, Direction direction, uint32_t pid, uint32_t orig_len,
                            const char* local, const char* peer) {
  h->version = kTapVersion;
  h->direction = direction;
  put_le16(h->header_len, sizeof(TapHeader));
  put_le32(h->pid, pid);
  put_le32(h->orig_len, orig_len);
  put_name(h->local, local);
  put_name(h->peer, peer);
}

}  // namespace ilmtap
