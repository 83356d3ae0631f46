// setPCM, one request a call, against a fake stack server in a thread of
// this program, beside the same exchange written plainly: socket, bind the
// library's name, connect, send the 66-byte request, wait, receive, close.
// Both share their work with the server thread and the kernel, so both are
// timed by the processor time of the whole process (system time included),
// which the other load of a shared machine disturbs less than the wall
// clock.
#include <fcntl.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "bench_pairs.h"
#include "btplatform/cutils_sockets.h"
#include "ilm_message.h"
#include "pcmroute.h"
#include "stack_server.h"
#include "stack_server_address.h"

namespace {

const unsigned char kSetting[4] = {0x23, 0x10, 0x00, 0x00};
// The local-parameter header and the 34-byte PCM block: a 66-byte datagram.
constexpr uint16_t kPcmMsgLen = 38;

// Answers every request with the next identifier (the request's
// confirmation) and the request's own bytes, to the sender's name.
void serve(int fd) {
  IlmMessage msg;
  for (;;) {
    sockaddr_un from;
    socklen_t from_len = sizeof(from);
    ssize_t n = recvfrom(fd, &msg, sizeof(msg), 0, reinterpret_cast<sockaddr*>(&from), &from_len);
    if (n < static_cast<ssize_t>(ILM_HEADER_SIZE)) continue;
    msg.msg_id += 1;
    sendto(fd, &msg, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), from_len);
  }
}

bool start_server() {
  sockaddr_un addr;
  socklen_t len = 0;
  if (!stack_server_address(&addr, &len)) return false;
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) return false;
  std::thread(serve, fd).detach();  // runs until the program ends
  return true;
}

// The library prints two lines a call to standard output; they go to
// /dev/null while the deliverable runs, not between the results.
class QuietStdout {
 public:
  QuietStdout() {
    fflush(stdout);
    saved_ = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
      dup2(null, STDOUT_FILENO);
      close(null);
    }
  }
  ~QuietStdout() {
    fflush(stdout);
    if (saved_ >= 0) {
      dup2(saved_, STDOUT_FILENO);
      close(saved_);
    }
  }
  QuietStdout(const QuietStdout&) = delete;
  QuietStdout& operator=(const QuietStdout&) = delete;

 private:
  int saved_;
};

void deliverable(benchmark::State& state) {
  QuietStdout quiet;
  for (auto _ : state) {
    if (setPCM(kSetting, sizeof(kSetting)) != 0) {
      state.SkipWithError("setPCM failed");
      break;
    }
  }
}

void reference(benchmark::State& state) {
  sockaddr_un server;
  socklen_t server_len = 0;
  stack_server_address(&server, &server_len);
  sockaddr_un own;
  socklen_t own_len = 0;
  socket_make_sockaddr_un(BT_PCM_SOCKET_NAME, ANDROID_SOCKET_NAMESPACE_ABSTRACT, &own, &own_len);
  IlmMessage msg;
  for (auto _ : state) {
    memset(&msg, 0, sizeof(msg));
    msg.msg_id = MSG_ID_BT_PCM_SET_PCM_REQ;
    msg.src_mod = MOD_EXTERNAL;
    msg.dest_mod = MOD_BT_STACK;
    ilm_set_local_header(&msg, kPcmMsgLen);
    uint16_t block_len = sizeof(kSetting);
    memcpy(ilm_payload(&msg), &block_len, sizeof(block_len));
    memcpy(ilm_payload(&msg) + 2, kSetting, sizeof(kSetting));

    int s = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    pollfd pfd = {s, POLLIN, 0};
    bool ok = s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&own), own_len) == 0 &&
              connect(s, reinterpret_cast<sockaddr*>(&server), server_len) == 0 &&
              send(s, &msg, ILM_HEADER_SIZE + kPcmMsgLen, 0) ==
                  static_cast<ssize_t>(ILM_HEADER_SIZE + kPcmMsgLen) &&
              poll(&pfd, 1, 5000) == 1 && recv(s, &msg, sizeof(msg), 0) > 0 &&
              msg.msg_id == MSG_ID_BT_PCM_SET_PCM_CNF;
    if (s >= 0) close(s);
    if (!ok) {
      state.SkipWithError("the exchange failed");
      break;
    }
  }
}

btbench::Setup g_setup([] {
  std::string root = btbench::scratch_dir();
  setenv("BT_SYSROOT", root.c_str(), 1);
  std::string cmd = "mkdir -p '" + root + "/dev/socket'";
  if (system(cmd.c_str()) != 0) abort();
  // Each call binds the fixed name "btpcm": keep it away from anything else
  // on the machine.
  if (!btbench::enter_private_netns()) {
    fprintf(stderr, "note: no private network namespace; \"btpcm\" is shared\n");
  }
  if (!start_server()) {
    perror("fake stack server");
    exit(1);
  }
  btbench::pair("setPCM per call vs plain exchange", btbench::Goal::kThroughputAtLeast, 0.85,
                deliverable, reference, btbench::Clock::kProcessCpu);
});

}  // namespace
