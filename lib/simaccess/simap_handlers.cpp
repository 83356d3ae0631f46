// The dispatcher of what the stack server sends to the adaptor, and one
// handler per indication. The handlers differ only in what the table below
// says of each message: the fields read (at their fixed offsets) and logged,
// the log line, the event raised and the data handed with it. The adaptor
// keeps no profile state; the callback owner decides and answers with the
// requests.
#include <stddef.h>

#include <utility>

#include "ilm_tap.h"
#include "simaccess.h"
#include "simap_log.h"
#include "simap_messages.h"
#include "stack_server.h"

extern "C" {
BT_EXPORT btzem_simap_mmi_callback g_SIMAP_MMI_Callback = nullptr;
}

namespace {

// A field that a handler reads and logs: its place in the data area and its
// width (1, 2 or 4 bytes).
struct Field {
  uint16_t offset;
  uint8_t width;
};

#define SIMAP_FIELD(Layout, member) \
  Field { offsetof(Layout, member), sizeof(std::declval<Layout&>().member) }
#define SIMAP_ADDR_FIELDS(Layout) \
  SIMAP_FIELD(Layout, addr.lap), SIMAP_FIELD(Layout, addr.uap), SIMAP_FIELD(Layout, addr.nap)

constexpr size_t kMaxFields = 4;

// The handler's line, a log site of its own; v holds the fields in the
// table's order.
#define SIMAP_LINE(fmt, ...)          \
  [](const uint32_t* v) {             \
    (void)v;                          \
    SIMAP_HDL_INFO(fmt, ##__VA_ARGS__); \
  }

// What the handler of one message does.
struct Indication {
  uint32_t msg_id;
  void (*handler)(const IlmMessage* msg);  // the exported handler
  int event;
  // The data handed with the event: the message's whole layout from the
  // data area's start, whatever the record's msg_len says; 0: none (null).
  int size;
  Field fields[kMaxFields];  // read and logged in order; unused ones are 0 wide
  void (*log)(const uint32_t* values);
  // A check beyond the fields' presence, or null.
  bool (*accept)(const char* handler, const IlmMessage* msg);
};

bool apdu_request_fits(const char* handler, const IlmMessage* msg);

constexpr Indication kIndications[] = {
    {MSG_ID_BT_SIMAP_ACTIVATE_CNF, btzem_simap_handle_activate_cnf, SIMAP_EVENT_ACTIVATE_CNF,
     sizeof(SimapResultIndData), {SIMAP_FIELD(SimapResultIndData, result)},
     SIMAP_LINE("SIMAP ACTIVATE_CNF: result=%d\n", v[0]), nullptr},
    {MSG_ID_BT_SIMAP_DEACTIVATE_CNF, btzem_simap_handle_deactivate_cnf,
     SIMAP_EVENT_DEACTIVATE_CNF, sizeof(SimapResultIndData),
     {SIMAP_FIELD(SimapResultIndData, result)},
     SIMAP_LINE("SIMAP DEACTIVATE_CNF: result=%d\n", v[0]), nullptr},
    {MSG_ID_BT_SIMAP_AUTH_REQ, btzem_simap_handle_auth_req, SIMAP_EVENT_AUTH_REQ,
     sizeof(SimapAddressIndData), {SIMAP_ADDR_FIELDS(SimapAddressIndData)},
     SIMAP_LINE("SIMAP AUTH_REQ: lap=%08x, uap=%02x, nap=%04x\n", v[0], v[1], v[2]), nullptr},
    {MSG_ID_BT_SIMAP_CONNECT_IND, btzem_simap_handle_connect_ind, SIMAP_EVENT_CONNECT_IND,
     sizeof(SimapConnectIndData),
     {SIMAP_FIELD(SimapConnectIndData, cid), SIMAP_ADDR_FIELDS(SimapConnectIndData)},
     SIMAP_LINE("SIMAP CONNECT_IND: cid=%d; lap=%08x, uap=%02x, nap=%04x\n", v[0], v[1], v[2],
                v[3]),
     nullptr},
    {MSG_ID_BT_SIMAP_DISCONNECT_CNF, btzem_simap_handle_disconnect_cnf,
     SIMAP_EVENT_DISCONNECT_CNF, sizeof(SimapDisconnectCnfData),
     {SIMAP_FIELD(SimapDisconnectCnfData, result), SIMAP_FIELD(SimapDisconnectCnfData, cid)},
     SIMAP_LINE("SIMAP DISCONNECT_CNF: result=%d, cid=%d\n", v[0], v[1]), nullptr},
    {MSG_ID_BT_SIMAP_DISCONNECT_IND, btzem_simap_handle_disconnect_ind,
     SIMAP_EVENT_DISCONNECT_IND, sizeof(SimapDisconnectIndData),
     {SIMAP_FIELD(SimapDisconnectIndData, cid)},
     SIMAP_LINE("SIMAP DISCONNECT_IND: cid=%d\n", v[0]), nullptr},
    {MSG_ID_BT_SIMAP_ATR_RSP_SENT_IND, btzem_simap_handle_atr_rsp_sent_ind,
     SIMAP_EVENT_ATR_RSP_SENT_IND, 0, {}, SIMAP_LINE("SIM ATR_RSP_SENT\n"), nullptr},
    {MSG_ID_BT_SIMAP_APDU_RSP_SENT_IND, btzem_simap_handle_apdu_rsp_sent_ind,
     SIMAP_EVENT_APDU_RSP_SENT_IND, 0, {}, SIMAP_LINE("SIM APDU_RSP_SENT\n"), nullptr},
    {MSG_ID_BT_SIMAP_SIM_ON_RSP_SENT_IND, btzem_simap_handle_sim_on_rsp_sent_ind,
     SIMAP_EVENT_SIM_ON_RSP_SENT_IND, 0, {}, SIMAP_LINE("SIM ON_RSP_SENT\n"), nullptr},
    {MSG_ID_BT_SIMAP_SIM_OFF_RSP_SENT_IND, btzem_simap_handle_sim_off_rsp_sent_ind,
     SIMAP_EVENT_SIM_OFF_RSP_SENT_IND, 0, {}, SIMAP_LINE("SIM OFF_RSP_SENT\n"), nullptr},
    {MSG_ID_BT_SIMAP_SIM_RESET_RSP_SENT_IND, btzem_simap_handle_sim_reset_rsp_sent_ind,
     SIMAP_EVENT_SIM_RESET_RSP_SENT_IND, 0, {}, SIMAP_LINE("SIM RESET_RSP_SENT\n"), nullptr},
    {MSG_ID_BT_SIMAP_CARD_STATUS_IND_SENT_IND, btzem_simap_handle_card_status_ind_sent_ind,
     SIMAP_EVENT_CARD_STATUS_IND_SENT_IND, sizeof(SimapCardStatusIndData),
     {SIMAP_FIELD(SimapCardStatusIndData, status)},
     SIMAP_LINE("SIMAP CARD_STATUS_IND_SENT: status=%d\n", v[0]), nullptr},
    {MSG_ID_BT_SIMAP_CARD_READER_STATUS_RSP_SENT_IND,
     btzem_simap_handle_card_reader_status_rsp_sent_ind,
     SIMAP_EVENT_CARD_READER_STATUS_RSP_SENT_IND, 0, {},
     SIMAP_LINE("SIM CARD_READER_STATUS_RSP_SENT\n"), nullptr},
    {MSG_ID_BT_SIMAP_SET_TRANSPORT_PROTOCOL_RSP_SENT_IND,
     btzem_simap_handle_set_transport_protocol_rsp_sent_ind,
     SIMAP_EVENT_SET_TRANSPORT_PROTOCOL_RSP_SENT_IND, 0, {},
     SIMAP_LINE("SIM SET_TRANSPORT_PROTOCOL_RSP_SENT\n"), nullptr},
    {MSG_ID_BT_SIMAP_AUTH_REQ_TIMEOUT_RFCLOSE_IND, btzem_simap_handle_auth_req_timeout_rfclose_ind,
     SIMAP_EVENT_AUTH_REQ_TIMEOUT_RFCLOSE_IND, sizeof(SimapAddressIndData),
     {SIMAP_ADDR_FIELDS(SimapAddressIndData)},
     SIMAP_LINE("SIMAP AUTH_REQ_TIMEOUT_RFCLOSE_IND: lap=%08x, uap=%02x, nap=%04x\n", v[0], v[1],
                v[2]),
     nullptr},
    {MSG_ID_BT_SIMAP_BT_RESET_IND, btzem_simap_handle_bt_reset_ind, SIMAP_EVENT_BT_RESET_IND, 0,
     {}, SIMAP_LINE("SIMAP BT_RESET_IND...\n"), nullptr},
    {MSG_ID_BT_SIM_CONNECT_REQ, btzem_sim_handle_connect_req, SIM_EVENT_CONNECT_REQ, 0, {},
     SIMAP_LINE("SIM CONNECT_REQ\n"), nullptr},
    {MSG_ID_BT_SIM_RESET_REQ, btzem_sim_handle_reset_req, SIM_EVENT_RESET_REQ,
     sizeof(SimResetReqData), {SIMAP_FIELD(SimResetReqData, transport_protocol_type)},
     SIMAP_LINE("SIMAP RESET_REQ: transport_protocol_type=%d\n", v[0]), nullptr},
    {MSG_ID_BT_SIM_APDU_REQ, btzem_sim_handle_apdu_req, SIM_EVENT_APDU_REQ,
     sizeof(SimApduReqData),
     {SIMAP_FIELD(SimApduReqData, transport_protocol_type),
      SIMAP_FIELD(SimApduReqData, apdu_req_len)},
     SIMAP_LINE("SIMAP APDU_REQ: transport_protocol_type=%d, apdu_req_len=%d\n", v[0], v[1]),
     apdu_request_fits},
    {MSG_ID_BT_SIM_DISCONNECT_REQ, btzem_sim_handle_disconnect_req, SIM_EVENT_DISCONNECT_REQ, 0,
     {}, SIMAP_LINE("SIM DISCONNECT_REQ\n"), nullptr},
    {MSG_ID_BT_SIM_POWER_OFF_REQ, btzem_sim_handle_power_off_req, SIM_EVENT_POWER_OFF_REQ, 0, {},
     SIMAP_LINE("SIM POWER_OFF_REQ\n"), nullptr},
};

// The bytes of the data area that a handler reads: up to the end of its last
// field.
constexpr size_t bytes_read(const Indication& ind) {
  size_t end = 0;
  for (const Field& f : ind.fields) {
    if (f.width != 0 && f.offset + f.width > end) end = f.offset + f.width;
  }
  return end;
}

// Every message from 2405 to 2427 but 2408 and 2421 has one row; a row that
// hands data reads fields of its layout and nothing past it, and one that
// hands none reads nothing.
constexpr bool table_is_sound() {
  size_t rows = 0;
  for (const Indication& ind : kIndications) {
    if (ind.msg_id < MSG_ID_BT_SIMAP_FIRST_IND || ind.msg_id > MSG_ID_BT_SIMAP_LAST_IND ||
        ind.msg_id == 2408 || ind.msg_id == 2421) {
      return false;
    }
    for (const Indication& other : kIndications) {
      if (&other != &ind && other.msg_id == ind.msg_id) return false;
    }
    size_t read = bytes_read(ind);
    if (ind.size == 0 ? read != 0 : (read == 0 || read > static_cast<size_t>(ind.size))) {
      return false;
    }
    ++rows;
  }
  return rows == 21;
}
static_assert(table_is_sound(), "one sound row per indication");

const Indication* indication_of(uint32_t msg_id) {
  for (const Indication& ind : kIndications) {
    if (ind.msg_id == msg_id) return &ind;
  }
  return nullptr;
}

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

// A handler that reads fields needs a record that carries them: what its
// msg_len announces (the local-parameter header plus the payload). A shorter
// block says the stack server did not send those bytes, and what the record
// holds there is an earlier message's. The record's length as a datagram is
// the caller's to check (the dispatcher sees only the record). The exported
// handlers may be called directly, so the record may be missing too.
bool readable(const char* handler, const IlmMessage* msg, size_t needed) {
  if (msg == nullptr) {
    SIMAP_HDL_ERR("%s: no record given\n", handler);
    return false;
  }
  uint16_t msg_len = ilm_msg_len(msg);
  if (msg_len >= needed) return true;
  SIMAP_HDL_ERR("%s: msg_len %u does not carry the %u bytes read, record dropped\n", handler,
                static_cast<unsigned>(msg_len), static_cast<unsigned>(needed));
  return false;
}

// The record's fields are little-endian.
uint32_t read_field(const IlmMessage* msg, Field f) {
  uint32_t value = 0;
  for (size_t i = f.width; i-- > 0;) value = value << 8 | msg->data[f.offset + i];
  return value;
}

// The callback owner reads apdu_req_len request bytes after the 8 bytes
// before them: never more than the record announces or the 262 bytes of the
// request area (the event hands over 270 bytes).
bool apdu_request_fits(const char* handler, const IlmMessage* msg) {
  uint16_t apdu_req_len = simap_read_data<SimApduReqData>(msg).apdu_req_len;
  size_t carried = ilm_msg_len(msg) - offsetof(SimApduReqData, apdu_req);
  if (carried > SIMAP_APDU_REQ_MAX) carried = SIMAP_APDU_REQ_MAX;
  if (apdu_req_len <= carried) return true;
  SIMAP_HDL_ERR("%s: apdu_req_len %u beyond the %u request bytes carried, record dropped\n",
                handler, static_cast<unsigned>(apdu_req_len), static_cast<unsigned>(carried));
  return false;
}

// The body of every handler: read the fields, log the line, raise the event.
void handle_indication(const char* handler, uint32_t msg_id, const IlmMessage* msg) {
  const Indication& ind = *indication_of(msg_id);
  uint32_t values[kMaxFields] = {};
  const size_t needed = bytes_read(ind);
  if (needed > 0) {
    if (!readable(handler, msg, needed)) return;
    for (size_t i = 0; i < kMaxFields && ind.fields[i].width != 0; ++i) {
      values[i] = read_field(msg, ind.fields[i]);
    }
    if (ind.accept != nullptr && !ind.accept(handler, msg)) return;
  }
  ind.log(values);
  raise_event(handler, ind.event, ind.size > 0 ? msg->data : nullptr, ind.size);
}

// A record handed to the dispatcher is mirrored to the stack-message tap,
// when one is on. The caller's receive loop gives no length: the record is
// taken as far as its msg_len reaches (the header alone for a msg_len of 0).
// A record the adaptor sent to itself is "other".
void tap_received(const IlmMessage* msg) {
  if (!ilmtap::enabled()) return;
  uint16_t msg_len = ilm_msg_len(msg);
  size_t len = msg_len == 0 ? ILM_HEADER_SIZE : ILM_HEADER_SIZE + msg_len;
  if (len > ILM_RECORD_SIZE) len = ILM_RECORD_SIZE;
  bool from_self = msg->src_mod == MOD_EXTERNAL && msg->dest_mod == MOD_EXTERNAL;
  ilmtap::mirror(from_self ? ilmtap::kOther : ilmtap::kFromServer, "@" BT_SIMAP_SOCKET_NAME,
                 from_self ? "@" BT_SIMAP_SOCKET_NAME : BT_STACK_SERVER_PATH, msg, len);
}

}  // namespace

// Each exported handler is its row of the table.
#define SIMAP_HANDLER(name, msg_id) \
  BT_EXPORT void name(const IlmMessage* msg) { handle_indication(__func__, msg_id, msg); }

extern "C" {

SIMAP_HANDLER(btzem_simap_handle_activate_cnf, MSG_ID_BT_SIMAP_ACTIVATE_CNF)
SIMAP_HANDLER(btzem_simap_handle_deactivate_cnf, MSG_ID_BT_SIMAP_DEACTIVATE_CNF)
SIMAP_HANDLER(btzem_simap_handle_auth_req, MSG_ID_BT_SIMAP_AUTH_REQ)
SIMAP_HANDLER(btzem_simap_handle_connect_ind, MSG_ID_BT_SIMAP_CONNECT_IND)
SIMAP_HANDLER(btzem_simap_handle_disconnect_cnf, MSG_ID_BT_SIMAP_DISCONNECT_CNF)
SIMAP_HANDLER(btzem_simap_handle_disconnect_ind, MSG_ID_BT_SIMAP_DISCONNECT_IND)
SIMAP_HANDLER(btzem_simap_handle_atr_rsp_sent_ind, MSG_ID_BT_SIMAP_ATR_RSP_SENT_IND)
SIMAP_HANDLER(btzem_simap_handle_apdu_rsp_sent_ind, MSG_ID_BT_SIMAP_APDU_RSP_SENT_IND)
SIMAP_HANDLER(btzem_simap_handle_sim_on_rsp_sent_ind, MSG_ID_BT_SIMAP_SIM_ON_RSP_SENT_IND)
SIMAP_HANDLER(btzem_simap_handle_sim_off_rsp_sent_ind, MSG_ID_BT_SIMAP_SIM_OFF_RSP_SENT_IND)
SIMAP_HANDLER(btzem_simap_handle_sim_reset_rsp_sent_ind, MSG_ID_BT_SIMAP_SIM_RESET_RSP_SENT_IND)
SIMAP_HANDLER(btzem_simap_handle_card_status_ind_sent_ind,
              MSG_ID_BT_SIMAP_CARD_STATUS_IND_SENT_IND)
SIMAP_HANDLER(btzem_simap_handle_card_reader_status_rsp_sent_ind,
              MSG_ID_BT_SIMAP_CARD_READER_STATUS_RSP_SENT_IND)
SIMAP_HANDLER(btzem_simap_handle_set_transport_protocol_rsp_sent_ind,
              MSG_ID_BT_SIMAP_SET_TRANSPORT_PROTOCOL_RSP_SENT_IND)
SIMAP_HANDLER(btzem_simap_handle_auth_req_timeout_rfclose_ind,
              MSG_ID_BT_SIMAP_AUTH_REQ_TIMEOUT_RFCLOSE_IND)
SIMAP_HANDLER(btzem_simap_handle_bt_reset_ind, MSG_ID_BT_SIMAP_BT_RESET_IND)
SIMAP_HANDLER(btzem_sim_handle_connect_req, MSG_ID_BT_SIM_CONNECT_REQ)
SIMAP_HANDLER(btzem_sim_handle_reset_req, MSG_ID_BT_SIM_RESET_REQ)
SIMAP_HANDLER(btzem_sim_handle_apdu_req, MSG_ID_BT_SIM_APDU_REQ)
SIMAP_HANDLER(btzem_sim_handle_disconnect_req, MSG_ID_BT_SIM_DISCONNECT_REQ)
SIMAP_HANDLER(btzem_sim_handle_power_off_req, MSG_ID_BT_SIM_POWER_OFF_REQ)

BT_EXPORT void btzem_simap_handle_message(const IlmMessage* msg) {
  if (msg == nullptr) {
    SIMAP_HDL_ERR("btzem_simap_handle_message: no record given\n");
    return;
  }
  SIMAP_HDL_INFO("btzem_simap_handle_message: msg_id= %d", static_cast<int>(msg->msg_id));
  tap_received(msg);
  // 2408, 2421 and everything outside 2405 to 2427 have no handler: logged
  // above only.
  const Indication* ind = indication_of(msg->msg_id);
  if (ind != nullptr) ind->handler(msg);
}

}  // extern "C"
