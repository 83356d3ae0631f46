// The SIM side's requests to the stack server: service on and off, answers
// to authorization, disconnection, and the SIM's confirmations with the ATR or
// the APDU response. Each builds one data area (the first 4 bytes are the
// local-parameter header, filled by the transport) and sends it.
#include <string.h>

#include "simaccess.h"
#include "simap_log.h"
#include "simap_messages.h"

namespace {

// Caller bytes are logged with "%s" as text: a terminated copy of at most the
// given length, so the log never reads past what the caller passed.
class LoggedBytes {
 public:
  LoggedBytes(const uint8_t* data, size_t len) {
    size_t n = data != nullptr ? (len < kMax ? len : kMax) : 0;
    if (n > 0) memcpy(text_, data, n);
    text_[n] = '\0';
  }
  const char* c_str() const { return text_; }

 private:
  static constexpr size_t kMax = SIMAP_APDU_RSP_MAX;
  char text_[kMax + 1];
};

// An ATR is cut to the 40 bytes of its area; a missing one counts as empty.
uint16_t atr_copy_len(unsigned int atrLen, const uint8_t* atr) {
  if (atr == nullptr) return 0;
  return static_cast<uint16_t>(atrLen < SIMAP_ATR_MAX ? atrLen : SIMAP_ATR_MAX);
}

template <typename T>
void send_area(uint32_t msg_id, const T& area) {
  static_assert(sizeof(T) <= ILM_DATA_SIZE, "data area fits the record");
  bt_simap_send_msg(msg_id, &area, static_cast<uint16_t>(sizeof(T)));
}

void send_byte_req(uint32_t msg_id, uint8_t value) {
  SimapByteReqData area;
  memset(&area, 0, sizeof(area));
  area.value = value;
  send_area(msg_id, area);
}

void send_result_cnf(uint32_t msg_id, uint16_t result) {
  SimResultCnfData area;
  memset(&area, 0, sizeof(area));
  area.result = result;
  send_area(msg_id, area);
}

void send_atr_cnf(uint32_t msg_id, uint16_t result, uint8_t value1, uint8_t value2,
                  unsigned int atrLen, const uint8_t* atr) {
  SimAtrCnfData area;
  memset(&area, 0, sizeof(area));
  area.result = result;
  area.value1 = value1;
  area.value2 = value2;
  area.atrLen = atr_copy_len(atrLen, atr);
  if (area.atrLen > 0) memcpy(area.atr, atr, area.atrLen);
  send_area(msg_id, area);
}

}  // namespace

extern "C" {

BT_EXPORT void btzem_simap_register_mmi_callback_req(btzem_simap_mmi_callback callback) {
  g_SIMAP_MMI_Callback = callback;
}

BT_EXPORT void btzem_simap_activate_req(void) {
  bt_simap_send_msg(MSG_ID_BT_SIMAP_ACTIVATE_REQ, nullptr, 0);
}

BT_EXPORT void btzem_simap_deactivate_req(void) {
  bt_simap_send_msg(MSG_ID_BT_SIMAP_DEACTIVATE_REQ, nullptr, 0);
}

BT_EXPORT void btzem_simap_auth_rsp(uint8_t result) {
  SIMAP_API_INFO("btzem_simap_auth_rsp: result=%d", result);
  send_byte_req(MSG_ID_BT_SIMAP_AUTH_RSP, result);
}

BT_EXPORT void btzem_simap_send_status_ind_with_unavailable_req(void) {
  bt_simap_send_msg(MSG_ID_BT_SIMAP_SEND_STATUS_IND_WITH_UNAVAILABLE_REQ, nullptr, 0);
}

BT_EXPORT void btzem_simap_disconnect_req(uint8_t discType) {
  SIMAP_API_INFO("btzem_simap_disconnect_req: discType=%d", discType);
  send_byte_req(MSG_ID_BT_SIMAP_DISCONNECT_REQ, discType);
}

BT_EXPORT void btzem_sim_connect_cnf(uint16_t result, uint8_t value1, uint8_t value2,
                                     unsigned int atrLen, const uint8_t* atr) {
  SIMAP_API_INFO("btzem_sim_connect_cnf: result=%d,atrLen=%d, atr=%s", result,
                 static_cast<int>(atrLen), LoggedBytes(atr, atrLen).c_str());
  send_atr_cnf(MSG_ID_BT_SIM_CONNECT_CNF, result, value1, value2, atrLen, atr);
}

BT_EXPORT void btzem_sim_reset_cnf(uint16_t result, uint8_t value, unsigned int atrLen,
                                   const uint8_t* atr) {
  SIMAP_API_INFO("btzem_sim_reset_cnf: result=%d,atrLen=%d, atr=%s", result,
                 static_cast<int>(atrLen), LoggedBytes(atr, atrLen).c_str());
  send_atr_cnf(MSG_ID_BT_SIM_RESET_CNF, result, value, 0, atrLen, atr);
}

BT_EXPORT void btzem_sim_apdu_cnf(uint16_t result, uint16_t apduRspLen, const uint8_t* apdu_rsp) {
  SIMAP_API_INFO("btzem_sim_apdu_cnf: result=%d,apduRspLen=%d, apdu_rsp=%s", result, apduRspLen,
                 LoggedBytes(apdu_rsp, apduRspLen).c_str());
  SimApduCnfData area;
  memset(&area, 0, sizeof(area));
  area.result = result;
  // The response area holds 258 bytes: a longer response is cut, as the ATR
  // is, and announces what was copied.
  size_t copy = apdu_rsp != nullptr ? apduRspLen : 0;
  if (copy > SIMAP_APDU_RSP_MAX) copy = SIMAP_APDU_RSP_MAX;
  area.apduRspLen = static_cast<uint16_t>(copy);
  if (copy > 0) memcpy(area.apdu_rsp, apdu_rsp, copy);
  send_area(MSG_ID_BT_SIM_APDU_CNF, area);
}

BT_EXPORT void btzem_sim_disconnect_cnf(uint16_t result) {
  SIMAP_API_INFO("btzem_sim_disconnect_cnf: result=%d", result);
  send_result_cnf(MSG_ID_BT_SIM_DISCONNECT_CNF, result);
}

BT_EXPORT void btzem_sim_power_off_cnf(uint16_t result) {
  SIMAP_API_INFO("btzem_sim_power_off_cnf: result=%d", result);
  send_result_cnf(MSG_ID_BT_SIM_POWER_OFF_CNF, result);
}

BT_EXPORT void btzem_simap_inject_message_req(const uint8_t* block) {
  if (block == nullptr) {
    SIMAP_API_ERR("btzem_simap_inject_message_req: no block given, nothing sent");
    return;
  }
  SimapInjectReqData area;
  memset(&area, 0, sizeof(area));
  memcpy(area.block, block, sizeof(area.block));
  send_area(MSG_ID_BT_SIMAP_INJECT_MESSAGE_REQ, area);
}

}  // extern "C"
