// The smallest client of the log-mask exchange that stackctl 1 performs:
// bind the tool's name, send the 40-byte request, wait for the answer, print
// the result. Linked with the same platform libraries as stackctl, so that
// the benchmark measures what stackctl adds, not process start-up.
//   bench_min_client trace primitive prompt
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "btplatform/cutils_sockets.h"
#include "ilm_message.h"
#include "stack_server.h"
#include "stack_server_address.h"

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  IlmMessage msg;
  memset(&msg, 0, sizeof(msg));
  uint32_t trace = static_cast<uint32_t>(strtoul(argv[1], nullptr, 16));
  uint8_t* payload = ilm_payload(&msg);
  memcpy(payload, &trace, sizeof(trace));
  payload[4] = static_cast<uint8_t>(atoi(argv[2]));
  payload[5] = static_cast<uint8_t>(atoi(argv[3]));
  msg.msg_id = MSG_ID_BT_ENGINEER_SET_LOG_MASK_REQ;
  msg.src_mod = MOD_EXTERNAL;
  msg.dest_mod = MOD_BT_STACK;
  ilm_set_local_header(&msg, ILM_LOCAL_HEADER_SIZE + 8);

  sockaddr_un own;
  socklen_t own_len = 0;
  socket_make_sockaddr_un(BT_LOGMASK_SOCKET_NAME, ANDROID_SOCKET_NAMESPACE_ABSTRACT, &own,
                          &own_len);
  sockaddr_un server;
  socklen_t server_len = 0;
  if (!stack_server_address(&server, &server_len)) return 1;
  int sock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sock < 0 || bind(sock, reinterpret_cast<sockaddr*>(&own), own_len) != 0 ||
      connect(sock, reinterpret_cast<sockaddr*>(&server), server_len) != 0) {
    perror("channel");
    return 1;
  }
  if (send(sock, &msg, ILM_PAYLOAD_OFFSET + 8, 0) < 0) return 1;
  pollfd pfd = {sock, POLLIN, 0};
  bool ok = poll(&pfd, 1, 5000) == 1 && recv(sock, &msg, sizeof(msg), 0) > 0 &&
            msg.msg_id == MSG_ID_BT_ENGINEER_SET_LOG_MASK_CNF && ilm_payload(&msg)[0] != 0;
  puts(ok ? "set log mask success" : "set log mask failed");
  return 0;
}
