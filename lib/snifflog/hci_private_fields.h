// Where HCI commands, events and pairing PDUs carry secrets and device
// addresses: one table, as data, with the names the Bluetooth Core
// standard gives the packets and their parameters.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace snifflog {

// Which packets a row is about, and what its offsets count from.
enum class PacketKind : uint8_t {
  kCommand,          // by opcode; from the first parameter (after the 3-byte header)
  kEvent,            // by event code; from the first parameter (after the 2-byte header)
  kLeMeta,           // LE Meta event (0x3E) by subevent code; from the subevent code
  kCommandComplete,  // Command Complete event by the command's opcode; from its Status
};

enum class FieldKind : uint8_t {
  kSecret,   // zeroed
  kAddress,  // a 6-byte device address, replaced by its pseudonym
};

// Packets whose parameters repeat an entry per device or per report; the
// offsets of their rows count from the start of each entry.
enum class EntryLayout : uint8_t {
  kNone,
  kLinkKeys,           // Num_Keys, then {BD_ADDR, Link_Key} per key
  kInquiryResults,     // Num_Responses, then 14 bytes per response
  kAdvertisingReports, // LE: Num_Reports, then reports with their own data length
  kDirectedReports,    // LE: Num_Reports, then 16 bytes per report
  kExtendedReports,    // LE: Num_Reports, then reports with their own data length
};

struct PrivateField {
  PacketKind packet;
  uint16_t code;
  EntryLayout layout;
  FieldKind kind;
  uint8_t offset;
  uint8_t length;
  const char* packet_name;
  const char* field_name;
};

// Every row (*count of them), sorted by packet kind and code; the rows of
// one packet follow one another.
const PrivateField* all_private_fields(size_t* count);

// The rows of one packet: *count rows from the returned one (null, 0 when
// the packet carries nothing private).
const PrivateField* private_fields_of(PacketKind packet, uint16_t code, size_t* count);

// How repeated entries lie: where the count byte is, where the first entry
// starts, the size of an entry's fixed part, and, for entries with data of
// their own, where within the entry the data's length byte is (the data
// then add to the entry's size).
struct EntryShape {
  uint8_t count_at;
  uint8_t first_at;
  uint8_t fixed_size;
  bool has_data;
  uint8_t data_length_at;
};
const EntryShape& entry_shape(EntryLayout layout);

// Pairing PDUs (the Security Manager Protocol on L2CAP channel 0x0006 on LE
// and 0x0007 on BR/EDR): offsets count from the PDU's code byte.
struct SmpField {
  uint8_t code;
  FieldKind kind;
  uint8_t offset;
  uint8_t length;
  const char* pdu_name;
  const char* field_name;
};
// Every row (*count of them), by code.
const SmpField* all_smp_fields(size_t* count);
// The rows of one PDU code: *count rows from the returned one.
const SmpField* smp_fields_of(uint8_t code, size_t* count);

// The L2CAP channels that carry pairing PDUs.
constexpr uint16_t kL2capSmpLe = 0x0006;
constexpr uint16_t kL2capSmpBrEdr = 0x0007;
// Bytes of a pairing PDU, from its code byte, that any row reaches.
constexpr size_t kSmpPrivateSpan = 17;

}  // namespace snifflog
