// The SIM access messages exchanged with the stack server: identifiers and
// the layouts of their data areas.
//
// Every layout is a whole data area as it starts at record byte 28: the
// 4-byte local-parameter header first, then the payload in natural alignment,
// little-endian. Requests 2400 to 2404 and the SIM's answers 2428 to 2433 go
// to the stack server; the stack server sends 2405 to 2427 to the adaptor's
// name "bt.ext.adp.simap.mr2", in no fixed pairing with the requests.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "ilm_message.h"
#include "stack_server.h"

enum {
  MSG_ID_BT_SIMAP_ACTIVATE_REQ = 2400,
  MSG_ID_BT_SIMAP_DEACTIVATE_REQ = 2401,
  MSG_ID_BT_SIMAP_AUTH_RSP = 2402,
  MSG_ID_BT_SIMAP_SEND_STATUS_IND_WITH_UNAVAILABLE_REQ = 2403,
  MSG_ID_BT_SIMAP_DISCONNECT_REQ = 2404,
  MSG_ID_BT_SIMAP_ACTIVATE_CNF = 2405,
  MSG_ID_BT_SIMAP_DEACTIVATE_CNF = 2406,
  MSG_ID_BT_SIMAP_AUTH_REQ = 2407,
  // 2408: no handler
  MSG_ID_BT_SIMAP_CONNECT_IND = 2409,
  MSG_ID_BT_SIMAP_DISCONNECT_CNF = 2410,
  MSG_ID_BT_SIMAP_DISCONNECT_IND = 2411,
  MSG_ID_BT_SIMAP_ATR_RSP_SENT_IND = 2412,
  MSG_ID_BT_SIMAP_APDU_RSP_SENT_IND = 2413,
  MSG_ID_BT_SIMAP_SIM_ON_RSP_SENT_IND = 2414,
  MSG_ID_BT_SIMAP_SIM_OFF_RSP_SENT_IND = 2415,
  MSG_ID_BT_SIMAP_SIM_RESET_RSP_SENT_IND = 2416,
  MSG_ID_BT_SIMAP_CARD_STATUS_IND_SENT_IND = 2417,
  MSG_ID_BT_SIMAP_CARD_READER_STATUS_RSP_SENT_IND = 2418,
  MSG_ID_BT_SIMAP_SET_TRANSPORT_PROTOCOL_RSP_SENT_IND = 2419,
  MSG_ID_BT_SIMAP_AUTH_REQ_TIMEOUT_RFCLOSE_IND = 2420,
  // 2421: no handler
  MSG_ID_BT_SIMAP_BT_RESET_IND = 2422,
  MSG_ID_BT_SIM_CONNECT_REQ = 2423,
  MSG_ID_BT_SIM_RESET_REQ = 2424,
  MSG_ID_BT_SIM_APDU_REQ = 2425,
  MSG_ID_BT_SIM_DISCONNECT_REQ = 2426,
  MSG_ID_BT_SIM_POWER_OFF_REQ = 2427,
  MSG_ID_BT_SIM_CONNECT_CNF = 2428,
  MSG_ID_BT_SIM_RESET_CNF = 2429,
  MSG_ID_BT_SIM_APDU_CNF = 2430,
  MSG_ID_BT_SIM_DISCONNECT_CNF = 2431,
  MSG_ID_BT_SIM_POWER_OFF_CNF = 2432,
  MSG_ID_BT_SIMAP_INJECT_MESSAGE_REQ = 2433,

  MSG_ID_BT_SIMAP_FIRST_IND = MSG_ID_BT_SIMAP_ACTIVATE_CNF,
  MSG_ID_BT_SIMAP_LAST_IND = MSG_ID_BT_SIM_POWER_OFF_REQ,
};

constexpr size_t SIMAP_ATR_MAX = 40;
constexpr size_t SIMAP_APDU_RSP_MAX = 258;
constexpr size_t SIMAP_APDU_REQ_MAX = 262;
constexpr size_t SIMAP_INJECT_BLOCK_SIZE = 100;

// Every data area opens with the record's local-parameter header; the
// sender fills it.
using SimapLocalHeader = IlmLocalHeader;

// ---------------------------------------------------------------- requests

// Auth response (2402: result) and disconnect request (2404: discType).
struct SimapByteReqData {
  SimapLocalHeader hdr;
  uint8_t value;
  uint8_t pad;
};

// SIM disconnect (2431) and power-off (2432) confirmations.
struct SimResultCnfData {
  SimapLocalHeader hdr;
  uint16_t result;
};

// SIM connect (2428) and reset (2429) confirmations. The reset confirmation
// carries one byte value; its second byte is padding.
struct SimAtrCnfData {
  SimapLocalHeader hdr;
  uint16_t result;
  uint8_t value1;
  uint8_t value2;
  uint16_t atrLen;
  uint8_t atr[SIMAP_ATR_MAX];
};

// SIM APDU confirmation (2430).
struct SimApduCnfData {
  SimapLocalHeader hdr;
  uint16_t result;
  uint16_t apduRspLen;
  uint8_t apdu_rsp[SIMAP_APDU_RSP_MAX];
};

// Injected message (2433).
struct SimapInjectReqData {
  SimapLocalHeader hdr;
  uint8_t block[SIMAP_INJECT_BLOCK_SIZE];
};

// ---------------------------------------------------------------- indications

// Activate (2405) and deactivate (2406) confirmations.
struct SimapResultIndData {
  SimapLocalHeader hdr;
  uint8_t result;
  uint8_t pad;
};

// Connect indication (2409).
struct SimapConnectIndData {
  SimapLocalHeader hdr;
  uint8_t cid;
  uint8_t pad[3];
  BtDeviceAddr addr;
};

// Disconnect confirmation (2410).
struct SimapDisconnectCnfData {
  SimapLocalHeader hdr;
  uint8_t result;
  uint8_t cid;
};

// Disconnect indication (2411).
struct SimapDisconnectIndData {
  SimapLocalHeader hdr;
  uint8_t cid;
  uint8_t pad;
};

// Authorization request (2407) and authorization timeout (2420).
struct SimapAddressIndData {
  SimapLocalHeader hdr;
  BtDeviceAddr addr;
};

// Card status indication sent (2417).
struct SimapCardStatusIndData {
  SimapLocalHeader hdr;
  uint8_t status;
  uint8_t pad;
};

// SIM reset request (2424).
struct SimResetReqData {
  SimapLocalHeader hdr;
  uint8_t transport_protocol_type;
  uint8_t pad;
};

// SIM APDU request (2425).
struct SimApduReqData {
  SimapLocalHeader hdr;
  uint8_t transport_protocol_type;
  uint8_t pad;
  uint16_t apdu_req_len;
  uint8_t apdu_req[SIMAP_APDU_REQ_MAX];
};

// The layouts are part of the wire format: the same on the 32-bit target and
// on the host.

static_assert(sizeof(SimapByteReqData) == 6 && offsetof(SimapByteReqData, value) == 4, "byte req");
static_assert(sizeof(SimResultCnfData) == 6 && offsetof(SimResultCnfData, result) == 4, "result cnf");
static_assert(sizeof(SimAtrCnfData) == 50, "ATR confirmation is 50 bytes");
static_assert(offsetof(SimAtrCnfData, result) == 4 && offsetof(SimAtrCnfData, value1) == 6 &&
                  offsetof(SimAtrCnfData, value2) == 7 && offsetof(SimAtrCnfData, atrLen) == 8 &&
                  offsetof(SimAtrCnfData, atr) == 10,
              "ATR confirmation fields");
static_assert(sizeof(SimApduCnfData) == 266, "APDU confirmation is 266 bytes");
static_assert(offsetof(SimApduCnfData, result) == 4 && offsetof(SimApduCnfData, apduRspLen) == 6 &&
                  offsetof(SimApduCnfData, apdu_rsp) == 8,
              "APDU confirmation fields");
static_assert(sizeof(SimapInjectReqData) == 104 && offsetof(SimapInjectReqData, block) == 4,
              "injected message");

static_assert(sizeof(SimapResultIndData) == 6 && offsetof(SimapResultIndData, result) == 4, "result ind");
static_assert(sizeof(SimapConnectIndData) == 16, "connect indication is 16 bytes");
static_assert(offsetof(SimapConnectIndData, cid) == 4 && offsetof(SimapConnectIndData, addr) == 8 &&
                  offsetof(SimapConnectIndData, addr) + offsetof(BtDeviceAddr, uap) == 12 &&
                  offsetof(SimapConnectIndData, addr) + offsetof(BtDeviceAddr, nap) == 14,
              "connect indication fields");
static_assert(sizeof(SimapDisconnectCnfData) == 6 && offsetof(SimapDisconnectCnfData, result) == 4 &&
                  offsetof(SimapDisconnectCnfData, cid) == 5,
              "disconnect confirmation");
static_assert(sizeof(SimapDisconnectIndData) == 6 && offsetof(SimapDisconnectIndData, cid) == 4,
              "disconnect indication");
static_assert(sizeof(SimapAddressIndData) == 12 && offsetof(SimapAddressIndData, addr) == 4 &&
                  offsetof(SimapAddressIndData, addr) + offsetof(BtDeviceAddr, uap) == 8 &&
                  offsetof(SimapAddressIndData, addr) + offsetof(BtDeviceAddr, nap) == 10,
              "address record");
static_assert(sizeof(SimapCardStatusIndData) == 6 && offsetof(SimapCardStatusIndData, status) == 4,
              "card status");
static_assert(sizeof(SimResetReqData) == 6 && offsetof(SimResetReqData, transport_protocol_type) == 4,
              "SIM reset request");
static_assert(sizeof(SimApduReqData) == 270, "SIM APDU request is 270 bytes");
static_assert(offsetof(SimApduReqData, transport_protocol_type) == 4 &&
                  offsetof(SimApduReqData, apdu_req_len) == 6 && offsetof(SimApduReqData, apdu_req) == 8,
              "SIM APDU request fields");

// Reads a data-area layout from a received record at its fixed offset (record
// byte 28). The record is always a whole 2076-byte buffer, so every layout
// fits whatever the datagram's length was.
template <typename T>
inline T simap_read_data(const IlmMessage* msg) {
  static_assert(sizeof(T) <= ILM_DATA_SIZE, "layout fits the data area");
  T out;
  memcpy(&out, msg->data, sizeof(out));
  return out;
}
