// Fuzz target of stackctl's command-line handling, run in-process.
//
// Input: one byte that chooses whether a response datagram waits on the
// channel, two bytes of its length (little-endian) and its bytes, then the
// arguments after the program name, separated by NUL bytes. The command runs
// against one end of a socket pair; every datagram it sends must be a whole
// prefix of a record (28 + msg_len bytes, at most 2076) and at most one
// request may be sent per run.
#include <android/log.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fake_channel.h"
#include "fuzz_env.h"
#include "ilm_message.h"
#include "stackctl_cli.h"

namespace {

int g_tool_end = -1;    // the end stackctl uses
int g_server_end = -1;  // the end the fuzz target plays the stack server on

constexpr size_t kMaxArgs = 64;

void drain(int fd) {
  uint8_t buf[4096];
  while (recv(fd, buf, sizeof(buf), MSG_DONTWAIT) >= 0) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  __android_log_set_minimum_priority(ANDROID_LOG_SILENT);
  fuzzenv::drop_stdout();
  // Command 6 reads the device database under the sysroot; an empty one has
  // none, which is one of the listing's paths.
  fuzzenv::make_sysroot();
  fuzzenv::record_socket_pair(&g_tool_end, &g_server_end);
  fake_channel_set(g_tool_end);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3 || size > 8192) return 0;
  drain(g_tool_end);
  drain(g_server_end);

  // The response waits in the queue before the request goes out; the tool
  // takes it as the answer to whatever it asks. Without one, a command that
  // waits would sit out the 5-second time-out, so only commands that do not
  // wait run then.
  bool respond = (data[0] & 1) != 0;
  size_t rsp_len = static_cast<size_t>(data[1] | data[2] << 8) % 2300;
  data += 3;
  size -= 3;
  if (rsp_len > size) rsp_len = size;
  if (respond) {
    if (send(g_server_end, data, rsp_len, 0) < 0) abort();
  }
  data += rsp_len;
  size -= rsp_len;

  std::vector<std::string> words;
  words.emplace_back("stackctl");
  // Every NUL ends a word, so a trailing NUL gives an empty last argument.
  const char* p = reinterpret_cast<const char*>(data);
  const char* end = p + size;
  while (size > 0 && words.size() < kMaxArgs) {
    const char* nul = static_cast<const char*>(memchr(p, '\0', static_cast<size_t>(end - p)));
    words.emplace_back(p, nul != nullptr ? nul : end);
    if (nul == nullptr) break;
    p = nul + 1;
  }
  if (!respond && words.size() > 1) {
    long command = atol(words[1].c_str());
    bool waits = command == 1 || command == 2 || command == 3 || command == 7 || command == 8 ||
                 command == 9;
    if (waits) return 0;
  }

  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  int status = stackctl_run(static_cast<int>(words.size()), argv.data());
  fflush(stdout);
  if (status != 0 && status != -1) abort();

  // What went to the stack server: whole record prefixes, one request at most.
  int requests = 0;
  uint8_t buf[4096];
  ssize_t n;
  while ((n = recv(g_server_end, buf, sizeof(buf), MSG_DONTWAIT)) >= 0) {
    ++requests;
    if (n < static_cast<ssize_t>(ILM_HEADER_SIZE) || n > static_cast<ssize_t>(ILM_RECORD_SIZE)) {
      abort();
    }
    IlmMessage msg;
    memset(&msg, 0, sizeof(msg));
    memcpy(&msg, buf, static_cast<size_t>(n));
    if (msg.src_mod != MOD_EXTERNAL || msg.dest_mod != MOD_BT_STACK) abort();
    // A request without a local-parameter block is the bare header; any
    // other carries its block, whose length it announces.
    if (n != static_cast<ssize_t>(ILM_HEADER_SIZE) &&
        static_cast<size_t>(n) != ILM_HEADER_SIZE + ilm_msg_len(&msg)) {
      abort();
    }
  }
  if (requests > 1) abort();
  return 0;
}
