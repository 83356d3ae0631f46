// stackctl's requests other than the log mask.
//
// Every record is cleared before use, so nothing of the process's memory goes
// on the wire. A response that does not come within the channel's wait is a
// failure: the record then still holds the request. So is a response too
// short to carry the fields a request reads: beyond the datagram the record
// holds the request's own bytes.
#include "stack_requests.h"

#include <stdio.h>
#include <string.h>

#include "request_channel_internal.h"

namespace {

constexpr uint16_t kMsgLen(size_t payload) {
  return static_cast<uint16_t>(ILM_LOCAL_HEADER_SIZE + payload);
}

// Sends msg_id with msg_len and waits for resp_id into the same record; the
// response must carry resp_len bytes.
bool exchange(int sock, IlmMessage* msg, uint32_t msg_id, uint16_t msg_len, uint32_t resp_id,
              size_t resp_len) {
  return sendMessage(sock, msg_id, msg, msg_len) >= 0 &&
         waitResponseCarrying(sock, resp_id, msg, nullptr, resp_len) > 0;
}

// A request with no local-parameter block (28 bytes on the wire) that is
// only acknowledged.
int bare_request(int sock, uint32_t msg_id, uint32_t resp_id, const char* name) {
  IlmMessage msg;
  memset(&msg, 0, sizeof(msg));
  bool ok = exchange(sock, &msg, msg_id, 0, resp_id, ILM_HEADER_SIZE);
  printf("%s %s\n", name, ok ? "success" : "failed");
  return ok ? 0 : -1;
}

}  // namespace

int logToFile(int sock, const char* name) {
  printf("logToFile(name=%s) : msg_id=%d\n", name, MSG_ID_BT_ENGINEER_LOG_TO_FILE_REQ);
  IlmMessage msg;
  memset(&msg, 0, sizeof(msg));
  size_t len = strlen(name);
  if (len >= LOG_FILE_NAME_SIZE) {
    // The field holds 127 characters and the terminator; a cut name would
    // log to a file the operator did not ask for.
    printf("log file name too long : %zu characters, at most %d\n", len, LOG_FILE_NAME_SIZE - 1);
    puts("logToFile failed");
    return -1;
  }
  memcpy(ilm_payload(&msg), name, len + 1);
  if (exchange(sock, &msg, MSG_ID_BT_ENGINEER_LOG_TO_FILE_REQ, kMsgLen(LOG_FILE_NAME_SIZE),
               MSG_ID_BT_ENGINEER_LOG_TO_FILE_CNF, ilm_response_length(1)) &&
      ilm_payload(&msg)[0] == 0) {
    puts("logToFile success");
    return 0;
  }
  puts("logToFile failed");
  return -1;
}

int inspectContext(int sock, unsigned long filter) {
  uint32_t filter32 = static_cast<uint32_t>(filter);
  printf("inspectContext(filter=0x%04lx) : msg_id=%d\n", static_cast<unsigned long>(filter32),
         MSG_ID_BT_ENGINEER_INSPECT_CONTEXT_REQ);
  IlmMessage msg;
  memset(&msg, 0, sizeof(msg));
  memcpy(ilm_payload(&msg), &filter32, sizeof(filter32));
  if (exchange(sock, &msg, MSG_ID_BT_ENGINEER_INSPECT_CONTEXT_REQ, kMsgLen(4),
               MSG_ID_BT_ENGINEER_INSPECT_CONTEXT_CNF, ilm_response_length(4))) {
    uint32_t returned;
    memcpy(&returned, ilm_payload(&msg), sizeof(returned));
    printf("inspectContext return filter = x%04lx\n", static_cast<unsigned long>(returned));
    return 0;
  }
  puts("inspectContext failed");
  return -1;
}

int manualDump(int sock) {
  IlmMessage msg;
  memset(&msg, 0, sizeof(msg));
  if (sendMessage(sock, MSG_ID_BT_ENGINEER_MANUAL_DUMP_REQ, &msg, kMsgLen(0)) < 0) {
    puts("manualDump failed");
    return -1;
  }
  puts("manualDump success");
  return 0;
}

int discAll(int sock) {
  return bare_request(sock, MSG_ID_BT_ENGINEER_DISCONNECT_ALL_REQ,
                      MSG_ID_BT_ENGINEER_DISCONNECT_ALL_CNF, "discAll");
}

int allowLink(int sock) {
  return bare_request(sock, MSG_ID_BT_ENGINEER_ALLOW_LINK_REQ, MSG_ID_BT_ENGINEER_ALLOW_LINK_CNF,
                      "allowLink");
}

int getDevLinkkey(int sock, const BtDeviceAddr* addr) {
  IlmMessage msg;
  memset(&msg, 0, sizeof(msg));
  memcpy(ilm_payload(&msg), addr, sizeof(*addr));
  if (!exchange(sock, &msg, MSG_ID_BT_ENGINEER_GET_LINK_KEY_REQ, kMsgLen(sizeof(BtDeviceAddr)),
                MSG_ID_BT_ENGINEER_GET_LINK_KEY_CNF, ilm_response_length(LINKKEY_RSP_PERSIST + 1))) {
    puts("getDevLinkkey failed");
    return -1;
  }
  const uint8_t* payload = ilm_payload(&msg);
  uint32_t cod;
  uint32_t key_type;
  memcpy(&cod, payload + LINKKEY_RSP_COD, sizeof(cod));
  memcpy(&key_type, payload + LINKKEY_RSP_KEY_TYPE, sizeof(key_type));
  puts("getDevLinkkey success");
  printf("result=%u\n", payload[LINKKEY_RSP_RESULT]);
  printf("cod=0x%lX\n", static_cast<unsigned long>(cod));
  printf("link_key_type=%u\n", key_type);
  printf("persist=%u\n", payload[LINKKEY_RSP_PERSIST]);
  return 0;
}

void sendTestCommand(int sock, const char* text, size_t len) {
  // 4 placeholder bytes for the local-parameter header, then the text field.
  uint8_t area[ILM_LOCAL_HEADER_SIZE + TEST_COMMAND_SIZE];
  memset(area, 0, sizeof(area));
  if (len > TEST_COMMAND_SIZE - 1) len = TEST_COMMAND_SIZE - 1;
  memcpy(area + ILM_LOCAL_HEADER_SIZE, text, len);
  area[sizeof(area) - 1] = 0;
  sendRawMessage(sock, MSG_ID_BT_ENGINEER_TEST_CMD_REQ, area, sizeof(area));
}

int sendRawMessage(int sock, uint32_t msg_id, const void* data, size_t len) {
  // Nothing was sent: a failure, whatever the caller makes of it.
  if (sock == 0) {
    printf("err ! ");
    return -1;
  }
  IlmMessage msg;
  memset(&msg, 0, sizeof(msg));
  if (len > ILM_DATA_SIZE) len = ILM_DATA_SIZE;
  memcpy(msg.data, data, len);
  return sendMessage(sock, msg_id, &msg, static_cast<uint16_t>(len));
}
