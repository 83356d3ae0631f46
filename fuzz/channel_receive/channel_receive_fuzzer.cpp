// Fuzz target of the two receive routines on arbitrary datagrams waiting on
// their socket: the request channel's waitResponse and the interlayer
// library's recv_message_timeout.
//
// Input: one byte of options (bit 0: expect the identifier the datagram
// itself carries, so that the matching path runs; otherwise the next four
// bytes are the expected identifier; bits 1 to 7, when not all zero: the
// length the response must carry is 20 times their value, and the channel's
// own callers' variant waitResponseCarrying runs instead of waitResponse),
// then the datagram. The record must receive at most its 2076 bytes, keep
// every byte beyond the datagram, and the received length must be written
// only for a matching response that carries the whole header and the length
// asked for; anything shorter is a failure, never the time-out's 0. The same
// datagram then goes to recv_message_timeout, into a heap block of exactly
// one record.
#include <android/log.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ext_interlayer.h"
#include "fuzz_env.h"
#include "ilm_message.h"
#include "request_channel_internal.h"

// The channel's lines as stackctl prints them, under a name of the target's
// own (it binds nothing: the receive runs on a socket pair).
const RequestChannelProfile kRequestChannelProfile = {
    /*bound_name=*/"btfuzz",
    /*send_trace=*/true,
    /*send_line_end=*/"\n",
    /*bind_failed_format=*/"[ERR] bind hfg api socket failed : %s, errno=%d\n",
    /*open_failure_sink=*/nullptr,
};

namespace {

int g_rx = -1;
int g_tx = -1;

constexpr uint8_t kFill = 0xA5;
constexpr uint16_t kUnwritten = 0xBEEF;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  __android_log_set_minimum_priority(ANDROID_LOG_SILENT);
  fuzzenv::drop_stdout();
  fuzzenv::record_socket_pair(&g_rx, &g_tx);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 8192) return 0;
  bool own_id = (data[0] & 1) != 0;
  size_t min_len = static_cast<size_t>(data[0] >> 1) * 20;
  ++data;
  --size;
  uint32_t expected = 0;
  if (!own_id) {
    if (size < 4) return 0;
    memcpy(&expected, data, 4);
    data += 4;
    size -= 4;
  } else if (size >= 8) {
    memcpy(&expected, data + 4, 4);
  } else {
    expected = 0xA5A5A5A5;  // what the record's identifier reads when not received
  }

  if (send(g_tx, data, size, 0) < 0) abort();

  IlmMessage msg;
  memset(&msg, kFill, sizeof(msg));
  uint16_t received = kUnwritten;
  int r = min_len == 0 ? waitResponse(g_rx, expected, &msg, &received)
                       : waitResponseCarrying(g_rx, expected, &msg, &received, min_len);
  fflush(stdout);

  size_t kept = size < sizeof(msg) ? size : sizeof(msg);
  const uint8_t* rec = reinterpret_cast<const uint8_t*>(&msg);
  if (memcmp(rec, data, kept) != 0) abort();
  for (size_t i = kept; i < sizeof(msg); ++i) {
    if (rec[i] != kFill) abort();
  }
  uint32_t id;
  memcpy(&id, rec + 4, 4);
  bool answer = kept >= ILM_HEADER_SIZE && id == expected && kept >= min_len;
  if (answer) {
    if (r != static_cast<int>(kept) || received != static_cast<uint16_t>(kept)) abort();
  } else {
    if (r != -1 || received != kUnwritten) abort();
  }

  if (send(g_tx, data, size, 0) < 0) abort();
  auto* buf = static_cast<uint8_t*>(malloc(ILM_RECORD_SIZE));
  if (buf == nullptr) return 0;
  memset(buf, kFill, ILM_RECORD_SIZE);
  int got = recv_message_timeout(g_rx, buf, 1000);
  // A datagram of at least one byte is a message; an empty one is not.
  if (got != (size > 0 ? 1 : -1)) abort();
  if (memcmp(buf, data, kept) != 0) abort();
  for (size_t i = kept; i < ILM_RECORD_SIZE; ++i) {
    if (buf[i] != kFill) abort();
  }
  free(buf);
  return 0;
}
