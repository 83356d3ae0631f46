// The dispatcher of what the stack server sends to the adaptor, and one
// handler per indication: each reads its fields at their fixed offsets, logs
// them and raises one numbered event through the registered callback. The
// adaptor keeps no profile state; the callback owner decides and answers with
// the requests.
#include <stddef.h>

#include "simaccess.h"
#include "simap_log.h"
#include "simap_messages.h"

extern "C" {
BT_EXPORT btzem_simap_mmi_callback g_SIMAP_MMI_Callback = nullptr;
}

namespace {

// Raises one event; with no callback registered the event is dropped and
// logged instead of calling through a null pointer.
void raise_event(const char* handler, int event, const void* data, int size) {
  btzem_simap_mmi_callback callback = g_SIMAP_MMI_Callback;
  if (callback == nullptr) {
    SIMAP_HDL_ERR("%s: no MMI callback registered, event %d not raised\n", handler, event);
    return;
  }
  callback(nullptr, event, data, size);
}

// Handlers that read fields need a record; the exported handlers may be
// called directly.
bool have_record(const char* handler, const IlmMessage* msg) {
  if (msg != nullptr) return true;
  SIMAP_HDL_ERR("%s: no record given\n", handler);
  return false;
}

// Where a field ends in its data area: the bytes a record must carry for the
// field to be read.
#define SIMAP_FIELD_END(Layout, field) (offsetof(Layout, field) + sizeof(Layout::field))

// A record carries what its msg_len announces (the local-parameter header
// plus the payload). A handler reads nothing that the announced block does
// not hold: a shorter block says the stack server did not send those bytes,
// and what the record holds there is an earlier message's. The record's
// length as a datagram is the caller's to check (the dispatcher sees only
// the record).
bool carries(const char* handler, const IlmMessage* msg, size_t needed) {
  uint16_t msg_len = ilm_msg_len(msg);
  if (msg_len >= needed) return true;
  SIMAP_HDL_ERR("%s: msg_len %u does not carry the %u bytes read, record dropped\n", handler,
                static_cast<unsigned>(msg_len), static_cast<unsigned>(needed));
  return false;
}

// The record, when there is one and it carries the bytes up to `needed`.
bool readable(const char* handler, const IlmMessage* msg, size_t needed) {
  return have_record(handler, msg) && carries(handler, msg, needed);
}

// Raises an event with the record's data area. The size is that of the
// layout the handler read, fixed per message whatever the record's msg_len
// says.
template <typename Layout>
void raise_with_area(const char* handler, int event, const IlmMessage* msg, const Layout&) {
  raise_event(handler, event, msg->data, static_cast<int>(sizeof(Layout)));
}

}  // namespace

extern "C" {

BT_EXPORT void btzem_simap_handle_activate_cnf(const IlmMessage* msg) {
  if (!readable(__func__, msg, SIMAP_FIELD_END(SimapResultIndData, result))) return;
  auto rec = simap_read_data<SimapResultIndData>(msg);
  SIMAP_HDL_INFO("SIMAP ACTIVATE_CNF: result=%d\n", rec.result);
  raise_with_area(__func__, SIMAP_EVENT_ACTIVATE_CNF, msg, rec);
}

BT_EXPORT void btzem_simap_handle_deactivate_cnf(const IlmMessage* msg) {
  if (!readable(__func__, msg, SIMAP_FIELD_END(SimapResultIndData, result))) return;
  auto rec = simap_read_data<SimapResultIndData>(msg);
  SIMAP_HDL_INFO("SIMAP DEACTIVATE_CNF: result=%d\n", rec.result);
  raise_with_area(__func__, SIMAP_EVENT_DEACTIVATE_CNF, msg, rec);
}

BT_EXPORT void btzem_simap_handle_auth_req(const IlmMessage* msg) {
  if (!readable(__func__, msg, SIMAP_FIELD_END(SimapAddressIndData, addr))) return;
  auto rec = simap_read_data<SimapAddressIndData>(msg);
  SIMAP_HDL_INFO("SIMAP AUTH_REQ: lap=%08x, uap=%02x, nap=%04x\n", rec.addr.lap, rec.addr.uap,
                 rec.addr.nap);
  raise_with_area(__func__, SIMAP_EVENT_AUTH_REQ, msg, rec);
}

BT_EXPORT void btzem_simap_handle_connect_ind(const IlmMessage* msg) {
  if (!readable(__func__, msg, SIMAP_FIELD_END(SimapConnectIndData, addr))) return;
  auto rec = simap_read_data<SimapConnectIndData>(msg);
  SIMAP_HDL_INFO("SIMAP CONNECT_IND: cid=%d; lap=%08x, uap=%02x, nap=%04x\n", rec.cid,
                 rec.addr.lap, rec.addr.uap, rec.addr.nap);
  raise_with_area(__func__, SIMAP_EVENT_CONNECT_IND, msg, rec);
}

BT_EXPORT void btzem_simap_handle_disconnect_cnf(const IlmMessage* msg) {
  if (!readable(__func__, msg, SIMAP_FIELD_END(SimapDisconnectCnfData, cid))) return;
  auto rec = simap_read_data<SimapDisconnectCnfData>(msg);
  SIMAP_HDL_INFO("SIMAP DISCONNECT_CNF: result=%d, cid=%d\n", rec.result, rec.cid);
  raise_with_area(__func__, SIMAP_EVENT_DISCONNECT_CNF, msg, rec);
}

BT_EXPORT void btzem_simap_handle_disconnect_ind(const IlmMessage* msg) {
  if (!readable(__func__, msg, SIMAP_FIELD_END(SimapDisconnectIndData, cid))) return;
  auto rec = simap_read_data<SimapDisconnectIndData>(msg);
  SIMAP_HDL_INFO("SIMAP DISCONNECT_IND: cid=%d\n", rec.cid);
  raise_with_area(__func__, SIMAP_EVENT_DISCONNECT_IND, msg, rec);
}

BT_EXPORT void btzem_simap_handle_atr_rsp_sent_ind(const IlmMessage*) {
  SIMAP_HDL_INFO("SIM ATR_RSP_SENT\n");
  raise_event(__func__, SIMAP_EVENT_ATR_RSP_SENT_IND, nullptr, 0);
}

BT_EXPORT void btzem_simap_handle_apdu_rsp_sent_ind(const IlmMessage*) {
  SIMAP_HDL_INFO("SIM APDU_RSP_SENT\n");
  raise_event(__func__, SIMAP_EVENT_APDU_RSP_SENT_IND, nullptr, 0);
}

BT_EXPORT void btzem_simap_handle_sim_on_rsp_sent_ind(const IlmMessage*) {
  SIMAP_HDL_INFO("SIM ON_RSP_SENT\n");
  raise_event(__func__, SIMAP_EVENT_SIM_ON_RSP_SENT_IND, nullptr, 0);
}

BT_EXPORT void btzem_simap_handle_sim_off_rsp_sent_ind(const IlmMessage*) {
  SIMAP_HDL_INFO("SIM OFF_RSP_SENT\n");
  raise_event(__func__, SIMAP_EVENT_SIM_OFF_RSP_SENT_IND, nullptr, 0);
}

BT_EXPORT void btzem_simap_handle_sim_reset_rsp_sent_ind(const IlmMessage*) {
  SIMAP_HDL_INFO("SIM RESET_RSP_SENT\n");
  raise_event(__func__, SIMAP_EVENT_SIM_RESET_RSP_SENT_IND, nullptr, 0);
}

BT_EXPORT void btzem_simap_handle_card_status_ind_sent_ind(const IlmMessage* msg) {
  if (!readable(__func__, msg, SIMAP_FIELD_END(SimapCardStatusIndData, status))) return;
  auto rec = simap_read_data<SimapCardStatusIndData>(msg);
  SIMAP_HDL_INFO("SIMAP CARD_STATUS_IND_SENT: status=%d\n", rec.status);
  raise_with_area(__func__, SIMAP_EVENT_CARD_STATUS_IND_SENT_IND, msg, rec);
}

BT_EXPORT void btzem_simap_handle_card_reader_status_rsp_sent_ind(const IlmMessage*) {
  SIMAP_HDL_INFO("SIM CARD_READER_STATUS_RSP_SENT\n");
  raise_event(__func__, SIMAP_EVENT_CARD_READER_STATUS_RSP_SENT_IND, nullptr, 0);
}

BT_EXPORT void btzem_simap_handle_set_transport_protocol_rsp_sent_ind(const IlmMessage*) {
  SIMAP_HDL_INFO("SIM SET_TRANSPORT_PROTOCOL_RSP_SENT\n");
  raise_event(__func__, SIMAP_EVENT_SET_TRANSPORT_PROTOCOL_RSP_SENT_IND, nullptr, 0);
}

BT_EXPORT void btzem_simap_handle_auth_req_timeout_rfclose_ind(const IlmMessage* msg) {
  if (!readable(__func__, msg, SIMAP_FIELD_END(SimapAddressIndData, addr))) return;
  auto rec = simap_read_data<SimapAddressIndData>(msg);
  SIMAP_HDL_INFO("SIMAP AUTH_REQ_TIMEOUT_RFCLOSE_IND: lap=%08x, uap=%02x, nap=%04x\n",
                 rec.addr.lap, rec.addr.uap, rec.addr.nap);
  raise_with_area(__func__, SIMAP_EVENT_AUTH_REQ_TIMEOUT_RFCLOSE_IND, msg, rec);
}

BT_EXPORT void btzem_simap_handle_bt_reset_ind(const IlmMessage*) {
  SIMAP_HDL_INFO("SIMAP BT_RESET_IND...\n");
  raise_event(__func__, SIMAP_EVENT_BT_RESET_IND, nullptr, 0);
}

BT_EXPORT void btzem_sim_handle_connect_req(const IlmMessage*) {
  SIMAP_HDL_INFO("SIM CONNECT_REQ\n");
  raise_event(__func__, SIM_EVENT_CONNECT_REQ, nullptr, 0);
}

BT_EXPORT void btzem_sim_handle_reset_req(const IlmMessage* msg) {
  if (!readable(__func__, msg, SIMAP_FIELD_END(SimResetReqData, transport_protocol_type))) return;
  auto rec = simap_read_data<SimResetReqData>(msg);
  SIMAP_HDL_INFO("SIMAP RESET_REQ: transport_protocol_type=%d\n", rec.transport_protocol_type);
  raise_with_area(__func__, SIM_EVENT_RESET_REQ, msg, rec);
}

BT_EXPORT void btzem_sim_handle_apdu_req(const IlmMessage* msg) {
  if (!readable(__func__, msg, offsetof(SimApduReqData, apdu_req))) return;
  auto rec = simap_read_data<SimApduReqData>(msg);
  // The callback owner reads apdu_req_len request bytes after the 8 bytes
  // before them: never more than the record announces or the 262 bytes of
  // the request area (the event hands over 270 bytes).
  size_t carried = ilm_msg_len(msg) - offsetof(SimApduReqData, apdu_req);
  if (carried > SIMAP_APDU_REQ_MAX) carried = SIMAP_APDU_REQ_MAX;
  if (rec.apdu_req_len > carried) {
    SIMAP_HDL_ERR("%s: apdu_req_len %u beyond the %u request bytes carried, record dropped\n",
                  __func__, static_cast<unsigned>(rec.apdu_req_len),
                  static_cast<unsigned>(carried));
    return;
  }
  SIMAP_HDL_INFO("SIMAP APDU_REQ: transport_protocol_type=%d, apdu_req_len=%d\n",
                 rec.transport_protocol_type, rec.apdu_req_len);
  raise_with_area(__func__, SIM_EVENT_APDU_REQ, msg, rec);
}

BT_EXPORT void btzem_sim_handle_disconnect_req(const IlmMessage*) {
  SIMAP_HDL_INFO("SIM DISCONNECT_REQ\n");
  raise_event(__func__, SIM_EVENT_DISCONNECT_REQ, nullptr, 0);
}

BT_EXPORT void btzem_sim_handle_power_off_req(const IlmMessage*) {
  SIMAP_HDL_INFO("SIM POWER_OFF_REQ\n");
  raise_event(__func__, SIM_EVENT_POWER_OFF_REQ, nullptr, 0);
}

BT_EXPORT void btzem_simap_handle_message(const IlmMessage* msg) {
  if (msg == nullptr) {
    SIMAP_HDL_ERR("btzem_simap_handle_message: no record given\n");
    return;
  }
  SIMAP_HDL_INFO("btzem_simap_handle_message: msg_id= %d", static_cast<int>(msg->msg_id));
  switch (msg->msg_id) {
    case MSG_ID_BT_SIMAP_ACTIVATE_CNF: btzem_simap_handle_activate_cnf(msg); break;
    case MSG_ID_BT_SIMAP_DEACTIVATE_CNF: btzem_simap_handle_deactivate_cnf(msg); break;
    case MSG_ID_BT_SIMAP_AUTH_REQ: btzem_simap_handle_auth_req(msg); break;
    case MSG_ID_BT_SIMAP_CONNECT_IND: btzem_simap_handle_connect_ind(msg); break;
    case MSG_ID_BT_SIMAP_DISCONNECT_CNF: btzem_simap_handle_disconnect_cnf(msg); break;
    case MSG_ID_BT_SIMAP_DISCONNECT_IND: btzem_simap_handle_disconnect_ind(msg); break;
    case MSG_ID_BT_SIMAP_ATR_RSP_SENT_IND: btzem_simap_handle_atr_rsp_sent_ind(msg); break;
    case MSG_ID_BT_SIMAP_APDU_RSP_SENT_IND: btzem_simap_handle_apdu_rsp_sent_ind(msg); break;
    case MSG_ID_BT_SIMAP_SIM_ON_RSP_SENT_IND: btzem_simap_handle_sim_on_rsp_sent_ind(msg); break;
    case MSG_ID_BT_SIMAP_SIM_OFF_RSP_SENT_IND: btzem_simap_handle_sim_off_rsp_sent_ind(msg); break;
    case MSG_ID_BT_SIMAP_SIM_RESET_RSP_SENT_IND:
      btzem_simap_handle_sim_reset_rsp_sent_ind(msg);
      break;
    case MSG_ID_BT_SIMAP_CARD_STATUS_IND_SENT_IND:
      btzem_simap_handle_card_status_ind_sent_ind(msg);
      break;
    case MSG_ID_BT_SIMAP_CARD_READER_STATUS_RSP_SENT_IND:
      btzem_simap_handle_card_reader_status_rsp_sent_ind(msg);
      break;
    case MSG_ID_BT_SIMAP_SET_TRANSPORT_PROTOCOL_RSP_SENT_IND:
      btzem_simap_handle_set_transport_protocol_rsp_sent_ind(msg);
      break;
    case MSG_ID_BT_SIMAP_AUTH_REQ_TIMEOUT_RFCLOSE_IND:
      btzem_simap_handle_auth_req_timeout_rfclose_ind(msg);
      break;
    case MSG_ID_BT_SIMAP_BT_RESET_IND: btzem_simap_handle_bt_reset_ind(msg); break;
    case MSG_ID_BT_SIM_CONNECT_REQ: btzem_sim_handle_connect_req(msg); break;
    case MSG_ID_BT_SIM_RESET_REQ: btzem_sim_handle_reset_req(msg); break;
    case MSG_ID_BT_SIM_APDU_REQ: btzem_sim_handle_apdu_req(msg); break;
    case MSG_ID_BT_SIM_DISCONNECT_REQ: btzem_sim_handle_disconnect_req(msg); break;
    case MSG_ID_BT_SIM_POWER_OFF_REQ: btzem_sim_handle_power_off_req(msg); break;
    default:
      // 2408, 2421 and everything outside 2405 to 2427: logged above only.
      break;
  }
}

}  // extern "C"
