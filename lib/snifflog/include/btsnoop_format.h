// The btsnoop capture layout (version 1), as analysers read it.
//
// Every multi-byte field is big-endian; the records are byte arrays so the
// layout is the same on every target and byte order is converted only where
// a field is filled in.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace snifflog {

constexpr uint32_t kBtsnoopVersion = 1;
// HCI UART: every packet starts with its one-byte H4 packet type.
constexpr uint32_t kDatalinkHciUart = 1002;

constexpr uint32_t kFlagSent = 0;      // host to controller
constexpr uint32_t kFlagReceived = 1;  // controller to host

// Microseconds from 1 January of year 0 to 2000-01-01 00:00:00 UTC, and
// seconds from 1970 to 2000.
constexpr uint64_t kYear0To2000Us = 0x00E03AB44A676000ULL;
constexpr int64_t kUnixTo2000Seconds = 946684800;

struct BtsnoopFileHeader {
  uint8_t identification[8];  // "btsnoop\0"
  uint8_t version[4];
  uint8_t datalink[4];
};
static_assert(sizeof(BtsnoopFileHeader) == 16, "btsnoop file header is 16 bytes");
static_assert(offsetof(BtsnoopFileHeader, identification) == 0, "identification at 0");
static_assert(offsetof(BtsnoopFileHeader, version) == 8, "version at 8");
static_assert(offsetof(BtsnoopFileHeader, datalink) == 12, "data-link type at 12");

struct BtsnoopRecordHeader {
  uint8_t full_length[4];
  uint8_t included_length[4];
  uint8_t flags[4];
  uint8_t drops[4];
  uint8_t timestamp[8];  // microseconds since year 0
};
static_assert(sizeof(BtsnoopRecordHeader) == 24, "btsnoop record header is 24 bytes");
static_assert(offsetof(BtsnoopRecordHeader, full_length) == 0, "full length at 0");
static_assert(offsetof(BtsnoopRecordHeader, included_length) == 4, "included length at 4");
static_assert(offsetof(BtsnoopRecordHeader, flags) == 8, "flags at 8");
static_assert(offsetof(BtsnoopRecordHeader, drops) == 12, "drops at 12");
static_assert(offsetof(BtsnoopRecordHeader, timestamp) == 16, "timestamp at 16");

inline void put_be32(uint8_t* out, uint32_t v) {
  out[0] = static_cast<uint8_t>(v >> 24);
  out[1] = static_cast<uint8_t>(v >> 16);
  out[2] = static_cast<uint8_t>(v >> 8);
  out[3] = static_cast<uint8_t>(v);
}

inline void put_be64(uint8_t* out, uint64_t v) {
  put_be32(out, static_cast<uint32_t>(v >> 32));
  put_be32(out + 4, static_cast<uint32_t>(v));
}

// The file header: the same 16 bytes open every capture and every stream.
inline void fill_file_header(BtsnoopFileHeader* header) {
  memcpy(header->identification, "btsnoop", 8);
  put_be32(header->version, kBtsnoopVersion);
  put_be32(header->datalink, kDatalinkHciUart);
}

}  // namespace snifflog
