// libsimaccess: the SIM Access Profile adaptor.
//
// The process that serves the SIM side of the profile loads this library to
// talk to the stack server. Conventions:
//  - One process-wide datagram socket, bound to the abstract name
//    "bt.ext.adp.simap.mr2". bt_simap_init_socket returns it; the caller waits
//    on it, receives each datagram into a whole 2076-byte IlmMessage and hands
//    it to btzem_simap_handle_message. The library never waits by itself.
//  - Requests go to the stack server; nothing is reported back to the caller
//    when a send fails (the failure is logged). A send that the destination
//    does not take within 5 seconds (a stack server that stops reading)
//    fails; a signal does not end it.
//  - What the stack server signals arrives as numbered events through the
//    callback registered with btzem_simap_register_mmi_callback_req, on the
//    thread that calls the dispatcher, before the dispatcher returns.
//  - No locks: the caller serialises its calls into the library.
#pragma once

#include <stdint.h>

#include "bt_export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct IlmMessage IlmMessage;

// The event callback: context (always null), event number, a pointer to the
// received record's data area (local-parameter header first) or null, and the
// size of that data. The pointer is valid only during the call. The result is
// not used.
typedef int (*btzem_simap_mmi_callback)(void* context, int event, const void* data, int size);

// Event numbers raised through the callback.
enum {
  SIMAP_EVENT_ACTIVATE_CNF = 83,
  SIMAP_EVENT_DEACTIVATE_CNF = 84,
  SIMAP_EVENT_CONNECT_IND = 85,
  SIMAP_EVENT_DISCONNECT_IND = 86,
  SIMAP_EVENT_DISCONNECT_CNF = 87,
  SIMAP_EVENT_AUTH_REQ = 88,
  SIMAP_EVENT_ATR_RSP_SENT_IND = 89,
  SIMAP_EVENT_APDU_RSP_SENT_IND = 90,
  SIMAP_EVENT_SIM_ON_RSP_SENT_IND = 91,
  SIMAP_EVENT_SIM_OFF_RSP_SENT_IND = 92,
  SIMAP_EVENT_SIM_RESET_RSP_SENT_IND = 93,
  SIMAP_EVENT_CARD_STATUS_IND_SENT_IND = 94,
  SIMAP_EVENT_CARD_READER_STATUS_RSP_SENT_IND = 95,
  SIMAP_EVENT_SET_TRANSPORT_PROTOCOL_RSP_SENT_IND = 96,
  SIMAP_EVENT_AUTH_REQ_TIMEOUT_RFCLOSE_IND = 97,
  SIMAP_EVENT_BT_RESET_IND = 98,
  SIM_EVENT_CONNECT_REQ = 99,
  SIM_EVENT_DISCONNECT_REQ = 100,
  SIM_EVENT_APDU_REQ = 101,
  SIM_EVENT_POWER_OFF_REQ = 102,
  SIM_EVENT_RESET_REQ = 103,
};

// ---------------------------------------------------------------- transport

// Creates the socket, binds it to "bt.ext.adp.simap.mr2" and returns its
// descriptor, or -1. While a bound socket is open it is returned again.
BT_EXPORT int bt_simap_init_socket(void);

// Closes the socket: the result of close when one was open, otherwise the
// negative descriptor that was stored.
BT_EXPORT int bt_simap_deinit_socket(void);

// Throws away every datagram waiting on the socket (at most 256 in one call,
// so a peer that keeps sending cannot hold it) and leaves the socket
// blocking. 0, or -1 when its flags could not be read or set.
BT_EXPORT int bt_simap_clear_socket_data(void);

// Sends one message to the stack server (bt_simap_send_msg) or to the
// adaptor's own socket (bt_simap_send_msg_toself). data is the whole data
// area: its first 4 bytes are overwritten with the local-parameter header,
// size counts them. A message without data: null and 0. At most 2048 bytes.
BT_EXPORT void bt_simap_send_msg(uint32_t msg_id, const void* data, uint16_t size);
BT_EXPORT void bt_simap_send_msg_toself(uint32_t msg_id, const void* data, uint16_t size);

// ---------------------------------------------------------------- requests

// Stores the event callback (a later call replaces it; null unregisters).
BT_EXPORT void btzem_simap_register_mmi_callback_req(btzem_simap_mmi_callback callback);

BT_EXPORT void btzem_simap_activate_req(void);
BT_EXPORT void btzem_simap_deactivate_req(void);
BT_EXPORT void btzem_simap_auth_rsp(uint8_t result);
BT_EXPORT void btzem_simap_send_status_ind_with_unavailable_req(void);
BT_EXPORT void btzem_simap_disconnect_req(uint8_t discType);

// The SIM's answers. An ATR of any length is accepted and cut to 40 bytes;
// an APDU response is cut to 258 bytes.
BT_EXPORT void btzem_sim_connect_cnf(uint16_t result, uint8_t value1, uint8_t value2,
                                     unsigned int atrLen, const uint8_t* atr);
BT_EXPORT void btzem_sim_reset_cnf(uint16_t result, uint8_t value, unsigned int atrLen,
                                   const uint8_t* atr);
BT_EXPORT void btzem_sim_apdu_cnf(uint16_t result, uint16_t apduRspLen, const uint8_t* apdu_rsp);
BT_EXPORT void btzem_sim_disconnect_cnf(uint16_t result);
BT_EXPORT void btzem_sim_power_off_cnf(uint16_t result);

// Passes a 100-byte block to the stack server as it stands.
BT_EXPORT void btzem_simap_inject_message_req(const uint8_t* block);

// ---------------------------------------------------------------- dispatcher

// The registered callback, null until registered.
BT_EXPORT extern btzem_simap_mmi_callback g_SIMAP_MMI_Callback;

// Hands one received record to the handler of its msg_id (2405 to 2427);
// other identifiers are logged and dropped.
//
// A handler reads only what the record's msg_len announces: a record whose
// block is shorter than the fields its handler reads, or a SIM APDU request
// whose apdu_req_len runs past the bytes announced or past its 262-byte
// area, is logged and dropped without an event. What the dispatcher cannot
// know is whether the datagram really carried the msg_len bytes that the
// record announces (msg_len itself lies beyond a bare 28-byte header): bytes
// that a short datagram did not reach are whatever the buffer held. The
// caller's receive loop knows the length; it hands over only a record whose
// datagram holds 28 + msg_len bytes, and clears the record before each
// receive.
BT_EXPORT void btzem_simap_handle_message(const IlmMessage* msg);

// The handlers, one per indication.
BT_EXPORT void btzem_simap_handle_activate_cnf(const IlmMessage* msg);
BT_EXPORT void btzem_simap_handle_deactivate_cnf(const IlmMessage* msg);
BT_EXPORT void btzem_simap_handle_auth_req(const IlmMessage* msg);
BT_EXPORT void btzem_simap_handle_connect_ind(const IlmMessage* msg);
BT_EXPORT void btzem_simap_handle_disconnect_cnf(const IlmMessage* msg);
BT_EXPORT void btzem_simap_handle_disconnect_ind(const IlmMessage* msg);
BT_EXPORT void btzem_simap_handle_atr_rsp_sent_ind(const IlmMessage* msg);
BT_EXPORT void btzem_simap_handle_apdu_rsp_sent_ind(const IlmMessage* msg);
BT_EXPORT void btzem_simap_handle_sim_on_rsp_sent_ind(const IlmMessage* msg);
BT_EXPORT void btzem_simap_handle_sim_off_rsp_sent_ind(const IlmMessage* msg);
BT_EXPORT void btzem_simap_handle_sim_reset_rsp_sent_ind(const IlmMessage* msg);
BT_EXPORT void btzem_simap_handle_card_status_ind_sent_ind(const IlmMessage* msg);
BT_EXPORT void btzem_simap_handle_card_reader_status_rsp_sent_ind(const IlmMessage* msg);
BT_EXPORT void btzem_simap_handle_set_transport_protocol_rsp_sent_ind(const IlmMessage* msg);
BT_EXPORT void btzem_simap_handle_auth_req_timeout_rfclose_ind(const IlmMessage* msg);
BT_EXPORT void btzem_simap_handle_bt_reset_ind(const IlmMessage* msg);
BT_EXPORT void btzem_sim_handle_connect_req(const IlmMessage* msg);
BT_EXPORT void btzem_sim_handle_reset_req(const IlmMessage* msg);
BT_EXPORT void btzem_sim_handle_apdu_req(const IlmMessage* msg);
BT_EXPORT void btzem_sim_handle_disconnect_req(const IlmMessage* msg);
BT_EXPORT void btzem_sim_handle_power_off_req(const IlmMessage* msg);

#ifdef __cplusplus
}
#endif
