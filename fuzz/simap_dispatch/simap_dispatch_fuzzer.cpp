// Fuzz target of the SIM access dispatcher on arbitrary records.
//
// Input: one byte that picks the identifier (below 0xF0: 2400 + byte % 36,
// the adaptor's range and a little around it; otherwise the next four bytes
// are the identifier as they stand), then the bytes of the record from its
// byte 8 on. The record lives in a heap block of exactly 2076 bytes, so a
// handler that reads past it is caught; every event's data must lie inside
// the record's data area, and the callback reads all of it.
#include <android/log.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "ilm_message.h"
#include "simaccess.h"

namespace {

const IlmMessage* g_current = nullptr;

int on_event(void* context, int event, const void* data, int size) {
  if (context != nullptr) abort();
  if (event < SIMAP_EVENT_ACTIVATE_CNF || event > SIM_EVENT_RESET_REQ) abort();
  if (data == nullptr) {
    if (size != 0) abort();
    return 0;
  }
  const uint8_t* area = g_current->data;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  if (p != area || size <= 0 || static_cast<size_t>(size) > ILM_DATA_SIZE) abort();
  if (event == SIM_EVENT_APDU_REQ) {
    // The request bytes that apdu_req_len announces lie inside the event.
    uint16_t apdu_req_len;
    if (size < 8) abort();
    memcpy(&apdu_req_len, p + 6, sizeof(apdu_req_len));
    if (8 + static_cast<int>(apdu_req_len) > size) abort();
  }
  // Read every byte the event hands over, as the SIM side would.
  uint8_t sum = 0;
  for (int i = 0; i < size; ++i) sum = static_cast<uint8_t>(sum + p[i]);
  volatile uint8_t sink = sum;
  (void)sink;
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  __android_log_set_minimum_priority(ANDROID_LOG_SILENT);
  btzem_simap_register_mmi_callback_req(on_event);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  uint32_t msg_id;
  if (data[0] < 0xF0) {
    msg_id = 2400 + data[0] % 36;
    data += 1;
    size -= 1;
  } else {
    if (size < 5) return 0;
    memcpy(&msg_id, data + 1, 4);
    data += 5;
    size -= 5;
  }
  auto* msg = static_cast<IlmMessage*>(malloc(sizeof(IlmMessage)));
  if (msg == nullptr) return 0;
  memset(msg, 0, sizeof(*msg));
  msg->msg_id = msg_id;
  size_t n = size < sizeof(*msg) - 8 ? size : sizeof(*msg) - 8;
  memcpy(reinterpret_cast<uint8_t*>(msg) + 8, data, n);
  g_current = msg;
  btzem_simap_handle_message(msg);
  g_current = nullptr;
  free(msg);
  return 0;
}
