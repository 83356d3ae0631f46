// PCM setting, PCM switch and SCO accept requests to the stack server, one
// request-channel socket per call.
#define LOG_TAG "btpcm"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <android-base/unique_fd.h>
#include <log/log.h>

#include "bt_export.h"
#include "ilm_message.h"
#include "pcmroute.h"
#include "request_channel_internal.h"
#include "stack_server.h"

namespace {

constexpr size_t kPcmDataMax = 32;

// Payload of the PCM setting and PCM switch requests: the caller's bytes in
// the first len positions of data.
struct PcmParamBlock {
  uint16_t len;
  uint8_t data[kPcmDataMax];
};
static_assert(sizeof(PcmParamBlock) == 34, "PCM parameter block is 34 bytes");
static_assert(offsetof(PcmParamBlock, len) == 0, "len");
static_assert(offsetof(PcmParamBlock, data) == 2, "data");

// The local-parameter header and the whole block, whatever len is: every
// PCM request is a 66-byte datagram.
constexpr uint16_t kPcmMsgLen = ILM_LOCAL_HEADER_SIZE + sizeof(PcmParamBlock);  // 38
// The local-parameter header, the accept byte and one byte without meaning.
constexpr uint16_t kScoMsgLen = 6;

// One request and its awaited response on the same record; the response
// must carry resp_len bytes. Negative when the send or the wait failed, the
// response had another identifier or was too short; 0 when no response
// came in time (not a failure); the response's length otherwise.
int exchange(int sock, uint32_t req_id, uint32_t resp_id, IlmMessage* msg, uint16_t msg_len,
             size_t resp_len) {
  if (sendMessage(sock, req_id, msg, msg_len) < 0) return -1;
  return waitResponseCarrying(sock, resp_id, msg, nullptr, resp_len);
}

// setPCM and switchPCM differ only in their identifiers and texts.
int send_pcm_block(const char* name, uint32_t req_id, uint32_t resp_id, const unsigned char* data,
                   unsigned len) {
  ALOGD("%s(%p, %d)", name, static_cast<const void*>(data), static_cast<int>(len));
  if (data == nullptr || len == 0 || len > kPcmDataMax) {
    ALOGE("%s failed", name);
    return -1;
  }
  // The channel socket is closed on every way out of the request.
  android::base::unique_fd sock(openSocket());
  if (!sock.ok()) return -1;

  IlmMessage msg;
  memset(&msg, 0, sizeof(msg));
  PcmParamBlock block;
  memset(&block, 0, sizeof(block));
  block.len = static_cast<uint16_t>(len);
  memcpy(block.data, data, len);
  memcpy(ilm_payload(&msg), &block, sizeof(block));

  // Only the identifier of the answer is used.
  if (exchange(sock.get(), req_id, resp_id, &msg, kPcmMsgLen, ILM_HEADER_SIZE) < 0) {
    ALOGE("%s failed\n", name);
    return -1;
  }
  ALOGD("%s success\n", name);
  return 0;
}

}  // namespace

extern "C" BT_EXPORT int setPCM(const unsigned char* data, unsigned len) {
  return send_pcm_block("setPCM", MSG_ID_BT_PCM_SET_PCM_REQ, MSG_ID_BT_PCM_SET_PCM_CNF, data, len);
}

extern "C" BT_EXPORT int switchPCM(const unsigned char* data, unsigned len) {
  return send_pcm_block("switchPCM", MSG_ID_BT_PCM_SWITCH_PCM_REQ, MSG_ID_BT_PCM_SWITCH_PCM_CNF,
                        data, len);
}

extern "C" BT_EXPORT int setSCOAccept(int accept) {
  ALOGD("setSCOAccept(%d)", accept);
  android::base::unique_fd sock(openSocket());
  if (!sock.ok()) return -1;

  IlmMessage msg;
  memset(&msg, 0, sizeof(msg));
  ilm_payload(&msg)[0] = static_cast<uint8_t>(accept & 0xFF);
  int answered =
      exchange(sock.get(), MSG_ID_BT_PCM_SET_SCO_ACCEPT_REQ, MSG_ID_BT_PCM_SET_SCO_ACCEPT_CNF, &msg,
               kScoMsgLen, ilm_response_length(1));
  if (answered < 0) {
    ALOGE("setSCOAccept failed\n");
    return -1;
  }
  // The response's first payload byte. After a time-out there is none (the
  // record still holds the value that was sent), so nothing is logged as
  // the answer.
  if (answered > 0) ALOGD("setSCOAccept returns %d\n", ilm_payload(&msg)[0]);
  ALOGD("setSCOAccept success\n");
  return 0;
}

extern "C" BT_EXPORT int setBluetoothPCM(unsigned pcm_id) {
  ALOGD("setBluetoothPCM(%d)", static_cast<int>(pcm_id));
  if (pcm_id > 1) {
    ALOGE("wrong pcm_id = %d", static_cast<int>(pcm_id));
    return -1;
  }
  const unsigned char* setting = pcm_setting[pcm_id];
  ALOGD("PCM setting : 0x%02X 0x%02X 0x%02X 0x%02X", setting[0], setting[1], setting[2],
        setting[3]);
  if (setPCM(setting, 4) < 0) {
    ALOGE("setPCM failed");
    return -1;
  }
  if (switchPCM(&pcm_switch[pcm_id], 1) < 0) {
    ALOGE("switchPCM failed.");
    return -1;
  }
  return 1;
}
