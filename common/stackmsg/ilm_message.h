// The stack message record ("ilm message") that every piece of the system
// exchanges with the stack server, one record per Unix-domain datagram.
//
// 28-byte header, then a 2048-byte data area that opens with the 4-byte
// local-parameter header {ref_count, lp_reserved, msg_len}; the payload starts
// at record byte 32. Native byte order (little-endian on the target). A
// datagram is a prefix of the record: msg_len + 28 bytes.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/types.h>

constexpr size_t ILM_HEADER_SIZE = 28;
constexpr size_t ILM_DATA_SIZE = 2048;
constexpr size_t ILM_RECORD_SIZE = ILM_HEADER_SIZE + ILM_DATA_SIZE;  // 2076
constexpr size_t ILM_LOCAL_HEADER_SIZE = 4;
constexpr size_t ILM_PAYLOAD_OFFSET = ILM_HEADER_SIZE + ILM_LOCAL_HEADER_SIZE;  // 32
constexpr size_t ILM_MAX_PAYLOAD = ILM_DATA_SIZE - ILM_LOCAL_HEADER_SIZE;       // 2044

// Module numbers of the header.
constexpr uint32_t MOD_BT_STACK = 0;  // the stack server
constexpr uint32_t MOD_EXTERNAL = 2;  // every client of this system; the SIM adaptor itself

typedef struct IlmMessage {
  uint32_t reserved0;  // not written by clients; the imaging wake-up word
  uint32_t msg_id;
  uint32_t reserved8;
  uint32_t src_mod;
  uint32_t dest_mod;
  uint8_t reserved20;
  uint8_t pad21[3];
  uint32_t reserved24;
  // Local-parameter header (ref_count, lp_reserved, msg_len) then payload.
  uint8_t data[ILM_DATA_SIZE];
} IlmMessage;

static_assert(sizeof(IlmMessage) == ILM_RECORD_SIZE && ILM_RECORD_SIZE == 2076, "IlmMessage is 2076 bytes on the wire");
static_assert(offsetof(IlmMessage, reserved0) == 0, "reserved0");
static_assert(offsetof(IlmMessage, msg_id) == 4, "msg_id");
static_assert(offsetof(IlmMessage, reserved8) == 8, "reserved8");
static_assert(offsetof(IlmMessage, src_mod) == 12, "src_mod");
static_assert(offsetof(IlmMessage, dest_mod) == 16, "dest_mod");
static_assert(offsetof(IlmMessage, reserved20) == 20, "reserved20");
static_assert(offsetof(IlmMessage, reserved24) == 24, "reserved24");
static_assert(offsetof(IlmMessage, data) == 28, "data area");

// The local-parameter header at the start of the data area (record bytes 28
// to 31), for the records that lay their data area out as a structure.
typedef struct IlmLocalHeader {
  uint8_t ref_count;
  uint8_t lp_reserved;
  uint16_t msg_len;
} IlmLocalHeader;

static_assert(sizeof(IlmLocalHeader) == ILM_LOCAL_HEADER_SIZE, "local-parameter header");
static_assert(offsetof(IlmLocalHeader, ref_count) == 0, "ref_count");
static_assert(offsetof(IlmLocalHeader, lp_reserved) == 1, "lp_reserved");
static_assert(offsetof(IlmLocalHeader, msg_len) == 2, "msg_len");

// Offsets inside the data area.
constexpr size_t ILM_DATA_REF_COUNT = 0;
constexpr size_t ILM_DATA_LP_RESERVED = 1;
constexpr size_t ILM_DATA_MSG_LEN = 2;
constexpr size_t ILM_DATA_PAYLOAD = 4;

// Writes ref_count = 1 and lp_reserved = 0 as one 16-bit store of 1, then
// msg_len.
static inline void ilm_set_local_header(IlmMessage* msg, uint16_t msg_len) {
  const uint16_t ref = 1;
  memcpy(&msg->data[ILM_DATA_REF_COUNT], &ref, sizeof(ref));
  memcpy(&msg->data[ILM_DATA_MSG_LEN], &msg_len, sizeof(msg_len));
}

static inline uint16_t ilm_msg_len(const IlmMessage* msg) {
  uint16_t len;
  memcpy(&len, &msg->data[ILM_DATA_MSG_LEN], sizeof(len));
  return len;
}

// The header of a request to the stack server, as every client writes it:
// src_mod, dest_mod (the stack server), the byte at 20, msg_id, then the
// local-parameter header for msg_len. The reserved fields are left as they
// are.
static inline void ilm_set_request_header(IlmMessage* msg, uint32_t msg_id, uint16_t msg_len) {
  msg->src_mod = MOD_EXTERNAL;
  msg->dest_mod = MOD_BT_STACK;
  msg->reserved20 = 0;
  msg->msg_id = msg_id;
  ilm_set_local_header(msg, msg_len);
}

// The length of a response that carries the first payload_bytes bytes of
// its payload: what a reader of those bytes needs to have received.
constexpr size_t ilm_response_length(size_t payload_bytes) {
  return ILM_PAYLOAD_OFFSET + payload_bytes;
}

// True when a receive that gave `got` (a byte count, or negative on failure)
// reaches record byte `end`. A receive writes the datagram's bytes only: the
// record beyond them still holds the request, so a field there was never
// answered.
static inline bool ilm_received_through(ssize_t got, size_t end) {
  return got >= 0 && static_cast<size_t>(got) >= end;
}

// The payload, record byte 32.
static inline uint8_t* ilm_payload(IlmMessage* msg) { return &msg->data[ILM_DATA_PAYLOAD]; }
static inline const uint8_t* ilm_payload_const(const IlmMessage* msg) {
  return &msg->data[ILM_DATA_PAYLOAD];
}
