// The adaptor's transport: one process-wide datagram socket bound to the
// abstract name "bt.ext.adp.simap.mr2", from which every message leaves for
// the stack server or for the adaptor's own socket. The caller owns the
// receive loop on the descriptor; this file only creates, drains, sends from
// and closes it.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <android-base/unique_fd.h>

#include "bt_local_socket.h"
#include "bt_timed_io.h"
#include "ilm_tap.h"
#include "simaccess.h"
#include "simap_log.h"
#include "simap_messages.h"
#include "stack_server_address.h"

namespace {

// Line numbers of the error lines, as the device's logs show them.
constexpr int kLineCreateFailed = 160;
constexpr int kLineBindFailed = 165;
constexpr int kLineGetFlagsFailed = 189;
constexpr int kLineSetNonblockFailed = 196;
constexpr int kLineRestoreFlagsFailed = 209;
constexpr int kLineSendFailed = 272;
constexpr int kLineNotInitialized = 278;

// Each waiting datagram is taken whole by one receive; what it held does not
// matter, so a small scratch buffer does.
constexpr size_t kDrainScratchSize = 20;

// A drain takes at most this many datagrams: far more than a socket's queue
// holds (11 with the kernel's default), so whatever was waiting goes, while
// a peer that keeps sending cannot hold the call.
constexpr int kDrainMaxDatagrams = 256;

// A message that its destination does not take within this long (a stack
// server that stops reading) is not sent: the request channel's limit.
constexpr int kSendLimitMs = 5000;

// The adaptor's own socket as the stack-message tap names it.
constexpr const char* kOwnName = "@" BT_SIMAP_SOCKET_NAME;

// The adaptor's one socket and its two destinations, for the whole process.
struct SimapSocketState {
  android::base::unique_fd fd;  // empty: no socket
  bool bound = false;
  sockaddr_un own_addr{};
  socklen_t own_len = 0;
  sockaddr_un server_addr{};
  socklen_t server_len = 0;
};

SimapSocketState g_state;

void bt_simap_send_msg_socket(uint32_t msg_id, uint32_t dest_mod, const void* data, uint16_t size) {
  SIMAP_PORTING_INFO("bt_simap_send_msg_socket, msg:[%d] mod:[%d]", static_cast<int>(msg_id),
                     static_cast<int>(dest_mod));
  if (size > ILM_DATA_SIZE) {
    // The data area holds 2048 bytes; a longer message would run over the
    // record, so it is refused whole rather than cut.
    SIMAP_PORTING_ERR("%s: msg %u not sent: data length %u exceeds %u", __func__, msg_id,
                      static_cast<unsigned>(size), static_cast<unsigned>(ILM_DATA_SIZE));
    return;
  }
  IlmMessage msg;
  memset(&msg, 0, sizeof(msg));
  msg.msg_id = msg_id;
  msg.src_mod = MOD_EXTERNAL;
  msg.dest_mod = dest_mod;
  if (data != nullptr && size > 0) memcpy(msg.data, data, size);
  ilm_set_local_header(&msg, size);

  if (!g_state.fd.ok()) {
    SIMAP_PORTING_ERR_AT(kLineNotInitialized, "Socket is not yet initialized.");
    return;
  }
  const sockaddr_un* dest = &g_state.server_addr;
  socklen_t dest_len = g_state.server_len;
  if (dest_mod == MOD_EXTERNAL) {
    dest = &g_state.own_addr;
    dest_len = g_state.own_len;
  }
  size_t total = static_cast<uint16_t>(size + ILM_HEADER_SIZE);
  // Bounded, and a signal does not end it: a full queue at the destination
  // fails the send after the limit (ETIMEDOUT in the line).
  ssize_t sent = bt_send_within(g_state.fd.get(), &msg, total,
                                reinterpret_cast<const sockaddr*>(dest), dest_len, kSendLimitMs);
  if (sent < 0) {
    int err = errno;
    SIMAP_PORTING_ERR_AT(kLineSendFailed, "Sending msg failed: %s, %d", strerror(err), err);
    return;
  }
  // Mirrored to the stack-message tap, when one is on.
  bool to_self = dest_mod == MOD_EXTERNAL;
  ilmtap::mirror(to_self ? ilmtap::kOther : ilmtap::kToServer, kOwnName,
                 to_self ? kOwnName : BT_STACK_SERVER_PATH, &msg, static_cast<size_t>(sent));
}

}  // namespace

extern "C" {

BT_EXPORT int bt_simap_init_socket(void) {
  if (g_state.fd.ok()) {
    // The socket that holds the name is kept: a second socket could not bind
    // it, and indications would go to a socket nobody reads.
    if (g_state.bound) {
      SIMAP_PORTING_INFO("bt_simap_init_socket: socket %d already open", g_state.fd.get());
      return g_state.fd.get();
    }
    // A socket left from a failed bind: start again with a fresh one.
    g_state.fd.reset();
  }
  // The fixed name always fits an address.
  g_state.own_len = 0;
  bt_abstract_address(BT_SIMAP_SOCKET_NAME, &g_state.own_addr, &g_state.own_len);

  // Close-on-exec: a program the caller starts must not keep the name bound.
  g_state.fd = bt_local_socket(SOCK_DGRAM);
  if (!g_state.fd.ok()) {
    SIMAP_PORTING_ERR_AT(kLineCreateFailed, "Create server socket failed.");
    return -1;
  }
  if (bind(g_state.fd.get(), reinterpret_cast<const sockaddr*>(&g_state.own_addr),
           g_state.own_len) < 0) {
    // The socket stays open and stored; bt_simap_deinit_socket closes it.
    SIMAP_PORTING_ERR_AT(kLineBindFailed, "Bind server socket failed.");
    return -1;
  }
  g_state.bound = true;
  if (!stack_server_address(&g_state.server_addr, &g_state.server_len)) {
    SIMAP_PORTING_ERR("%s: path of %s too long", __func__, BT_STACK_SERVER_PATH);
    g_state.fd.reset();
    g_state.bound = false;
    return -1;
  }
  return g_state.fd.get();
}

BT_EXPORT int bt_simap_deinit_socket(void) {
  SIMAP_PORTING_INFO(" bt_simap_deinit_socket...");
  if (!g_state.fd.ok()) return g_state.fd.get();
  g_state.bound = false;
  // The caller learns what close said: the owner lets go of the descriptor
  // to close it here.
  return close(g_state.fd.release());
}

BT_EXPORT int bt_simap_clear_socket_data(void) {
  const int fd = g_state.fd.get();
  int flags = fcntl(fd, F_GETFL);
  if (flags == -1) {
    int err = errno;
    SIMAP_PORTING_ERR_AT(kLineGetFlagsFailed, "Get socket flags failed. Reason: [%d]%s", err,
                         strerror(err));
    return -1;
  }
  if (fcntl(fd, F_SETFL, flags | O_NONBLOCK) == -1) {
    int err = errno;
    SIMAP_PORTING_ERR_AT(kLineSetNonblockFailed,
                         "Set O_NONBLOCK flag to socket failed. Reason: [%d]%s", err,
                         strerror(err));
    return -1;
  }
  // A datagram socket gives each waiting datagram whole to one receive (the
  // rest of a longer one is discarded), an empty datagram included; only
  // "nothing waiting" (or an error) ends the drain, or its bound: what a
  // peer that keeps sending adds is left for the caller's receive loop.
  uint8_t scratch[kDrainScratchSize];
  for (int taken = 0; taken < kDrainMaxDatagrams; ++taken) {
    ssize_t n = TEMP_FAILURE_RETRY(recvfrom(fd, scratch, sizeof(scratch), 0, nullptr, nullptr));
    if (n < 0) break;
    SIMAP_PORTING_INFO("Clearing socket...");
  }
  SIMAP_PORTING_INFO("Socket clear.");
  if (fcntl(fd, F_SETFL, flags) == -1) {
    int err = errno;
    SIMAP_PORTING_ERR_AT(kLineRestoreFlagsFailed,
                         "Set O_NONBLOCK flag to socket failed. Reason: [%d]%s", err,
                         strerror(err));
    return -1;
  }
  return 0;
}

BT_EXPORT void bt_simap_send_msg(uint32_t msg_id, const void* data, uint16_t size) {
  bt_simap_send_msg_socket(msg_id, MOD_BT_STACK, data, size);
}

BT_EXPORT void bt_simap_send_msg_toself(uint32_t msg_id, const void* data, uint16_t size) {
  bt_simap_send_msg_socket(msg_id, MOD_EXTERNAL, data, size);
}

}  // extern "C"
