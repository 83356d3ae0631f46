// The log-mask request, shared by stackctl (command 1) and logmaskctl.
#include <stdio.h>
#include <string.h>

#include "request_channel_internal.h"
#include "stack_requests.h"

namespace {
// Request payload: u32 trace, u8 primitive, u8 prompt, 2 padding bytes.
constexpr uint16_t kLogMaskMsgLen = ILM_LOCAL_HEADER_SIZE + 8;
}  // namespace

int setLogMask(int sock, unsigned long trace, uint8_t primitive, uint8_t prompt) {
  uint32_t trace32 = static_cast<uint32_t>(trace);
  printf("set log mask to : trace=0x%lx, primitive=%u, prompt=%u\n",
         static_cast<unsigned long>(trace32), primitive, prompt);
  IlmMessage msg;
  memset(&msg, 0, sizeof(msg));
  uint8_t* payload = ilm_payload(&msg);
  memcpy(payload, &trace32, sizeof(trace32));
  payload[4] = primitive;
  payload[5] = prompt;

  // A response time-out leaves the request in the record: it is a failure,
  // not a result byte to read; so is a response that stops before its
  // result byte (the record's byte there is the low byte of trace).
  if (sendMessage(sock, MSG_ID_BT_ENGINEER_SET_LOG_MASK_REQ, &msg, kLogMaskMsgLen) >= 0 &&
      waitResponseCarrying(sock, MSG_ID_BT_ENGINEER_SET_LOG_MASK_CNF, &msg, nullptr,
                           ilm_response_length(1)) > 0 &&
      ilm_payload(&msg)[0] != 0) {
    puts("set log mask success");
    return 0;
  }
  puts("set log mask failed");
  return -1;
}
