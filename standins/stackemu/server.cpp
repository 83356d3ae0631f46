// The emulator's sockets and receive loop.
#include "server.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <iterator>
#include <sstream>

#include <android-base/unique_fd.h>

#include "bt_local_socket.h"
#include "btplatform/sysroot.h"
#include "emu.h"
#include "ilm_pcap.h"
#include "stack_server.h"

namespace emu {

Context g_context;

void write_sample_devdb();

namespace {

volatile sig_atomic_t g_stop = 0;
// The capture of every datagram (--pcap), or -1.
int g_pcap = -1;

void on_signal(int) { g_stop = 1; }

// Readable name of a peer address: "@name" for an abstract name, the path for
// a filesystem one, "(unbound)" for none.
std::string peer_name(const sockaddr_un& addr, socklen_t len) {
  size_t path_len = len > offsetof(sockaddr_un, sun_path) ? len - offsetof(sockaddr_un, sun_path) : 0;
  if (path_len == 0) return "(unbound)";
  if (addr.sun_path[0] == '\0') return "@" + std::string(addr.sun_path + 1, path_len - 1);
  return std::string(addr.sun_path, strnlen(addr.sun_path, path_len));
}

void describe(const char* arrow, const std::string& peer, const uint8_t* bytes, size_t len) {
  IlmMessage msg;
  memset(&msg, 0, sizeof(msg));
  memcpy(&msg, bytes, len < sizeof(msg) ? len : sizeof(msg));
  if (len < ILM_HEADER_SIZE) {
    printf("%s %s %zu bytes (short record) | %s\n", arrow, peer.c_str(), len,
           hex_bytes(bytes, len, 32).c_str());
    return;
  }
  size_t payload_len = len > ILM_PAYLOAD_OFFSET ? len - ILM_PAYLOAD_OFFSET : 0;
  printf("%s %s %s(%u) %zu bytes src_mod=%u dest_mod=%u msg_len=%u | %s\n", arrow, peer.c_str(),
         name_of(msg.msg_id), msg.msg_id, len, msg.src_mod, msg.dest_mod,
         len >= ILM_PAYLOAD_OFFSET ? static_cast<unsigned>(ilm_msg_len(&msg)) : 0u,
         hex_bytes(bytes + (len > ILM_PAYLOAD_OFFSET ? ILM_PAYLOAD_OFFSET : len), payload_len, 48)
             .c_str());
}

// One datagram into the capture, from the stack server's side: what it
// receives goes to it, what it sends comes from it; the peer is the client
// (or the adaptor's name an indication goes to).
void capture(ilmtap::Direction direction, const std::string& peer, const void* bytes, size_t len) {
  if (g_pcap < 0) return;
  ilmtap::TapPacket packet;
  ilmtap::build_packet(&packet, direction, static_cast<uint32_t>(getpid()), BT_STACK_SERVER_PATH,
                       peer.c_str(), bytes, len);
  struct timeval now;
  gettimeofday(&now, nullptr);
  if (!ilmtap::write_record(g_pcap, packet.bytes, packet.len, now)) {
    fprintf(stderr, "stackemu: capture: %s; no more records\n", strerror(errno));
    g_pcap = -1;
  }
}

// Opens the capture: a file, or standard output ("-"), whose lines then go
// to standard error.
android::base::unique_fd open_capture(const std::string& path) {
  android::base::unique_fd fd;
  if (path == "-") {
    fd.reset(fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3));
    if (fd.ok()) dup2(STDERR_FILENO, STDOUT_FILENO);
  } else {
    fd.reset(TEMP_FAILURE_RETRY(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)));
  }
  if (!fd.ok() || !ilmtap::write_file_header(fd.get())) {
    fprintf(stderr, "stackemu: capture %s: %s\n", path.c_str(), strerror(errno));
    fd.reset();
  }
  return fd;
}

void record_raw(const Options& opts, const uint8_t* bytes, size_t len) {
  if (opts.record_path.empty()) return;
  FILE* f = fopen(opts.record_path.c_str(), "a");
  if (f == nullptr) return;
  fprintf(f, "%s\n", hex_bytes(bytes, len, len).c_str());
  fclose(f);
}

// Sends one datagram without waiting for room: a client that never reads
// fills its socket, and must not stop the emulator from serving the others.
// What cannot go at once is dropped, with a line saying so.
bool send_now(int fd, const void* data, size_t len, const sockaddr_un& to, socklen_t to_len,
              const char* what, const std::string& peer) {
  if (sendto(fd, data, len, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&to), to_len) < 0) {
    if (errno == EAGAIN) {
      printf("   %s to %s dropped: its socket is full\n", what, peer.c_str());
    } else {
      printf("   %s to %s failed: %s\n", what, peer.c_str(), strerror(errno));
    }
    return false;
  }
  // Captured before its line is printed: whoever sees the line finds the
  // record in the capture.
  capture(ilmtap::kFromServer, peer, data, len);
  describe("->", peer, static_cast<const uint8_t*>(data), len);
  return true;
}

android::base::unique_fd bind_path(const std::string& device_path) {
  sockaddr_un addr;
  memset(&addr, 0, sizeof(addr));
  addr.sun_family = AF_UNIX;
  if (bt_sysroot_path(device_path.c_str(), addr.sun_path, sizeof(addr.sun_path)) == nullptr) {
    fprintf(stderr, "stackemu: socket path too long for %s\n", device_path.c_str());
    return android::base::unique_fd();
  }
  // Make sure the folder exists; a stale socket from an earlier run goes.
  std::string dir(addr.sun_path);
  for (size_t pos = 1; (pos = dir.find('/', pos)) != std::string::npos; ++pos) {
    mkdir(dir.substr(0, pos).c_str(), 0755);
  }
  unlink(addr.sun_path);
  android::base::unique_fd fd = bt_local_socket(SOCK_DGRAM);
  if (!fd.ok()) {
    fprintf(stderr, "stackemu: socket: %s\n", strerror(errno));
    return fd;
  }
  if (bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) < 0) {
    fprintf(stderr, "stackemu: bind %s: %s\n", addr.sun_path, strerror(errno));
    fd.reset();
  }
  return fd;
}

void unlink_path(const std::string& device_path) {
  char path[sizeof(sockaddr_un::sun_path)];
  if (bt_sysroot_path(device_path.c_str(), path, sizeof(path)) != nullptr) unlink(path);
}

void answer(Options& opts, int fd, const IlmMessage& req, size_t len, const sockaddr_un& from,
            socklen_t from_len) {
  std::string peer = peer_name(from, from_len);
  const Entry* entry = find_entry(req.msg_id);
  if (entry == nullptr) {
    printf("   no table entry for msg_id %u: not answered\n", req.msg_id);
    return;
  }
  if (entry->resp_id == 0) return;

  Response resp;
  memset(&resp.msg, 0, sizeof(resp.msg));
  resp.msg.msg_id = entry->resp_id;
  resp.msg.src_mod = MOD_BT_STACK;
  resp.msg.dest_mod = MOD_EXTERNAL;
  if (entry->handler != nullptr) entry->handler(g_context, req, len, resp);

  auto it = opts.overrides.find(req.msg_id);
  if (it != opts.overrides.end()) {
    const Override& o = it->second;
    if (o.silent) {
      printf("   silent for msg_id %u: not answered\n", req.msg_id);
      return;
    }
    if (o.reply_id != 0) resp.msg.msg_id = o.reply_id;
    for (const auto& [off, byte] : o.payload) {
      ilm_payload(&resp.msg)[off] = byte;
      if (off + 1 > resp.payload_len) resp.payload_len = static_cast<uint16_t>(off + 1);
    }
  }
  if (!resp.send) return;
  if (resp.payload_len > ILM_MAX_PAYLOAD) resp.payload_len = ILM_MAX_PAYLOAD;
  uint16_t msg_len = static_cast<uint16_t>(ILM_LOCAL_HEADER_SIZE + resp.payload_len);
  ilm_set_local_header(&resp.msg, msg_len);
  size_t total = ILM_HEADER_SIZE + msg_len;
  if (resp.deliver_to != nullptr) {
    g_context.send_to_abstract(resp.deliver_to, &resp.msg, total);
    return;
  }
  if (from_len <= offsetof(sockaddr_un, sun_path)) {
    printf("   sender is not bound: the answer has nowhere to go\n");
    return;
  }
  send_now(fd, &resp.msg, total, from, from_len, "answer", peer);
}

std::vector<std::string> split_words(const std::string& text) {
  std::istringstream in(text);
  return {std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
}

// One datagram on the stack server's socket: printed, recorded, answered.
void serve_request(Options& opts, int server) {
  alignas(IlmMessage) static uint8_t buf[65536];
  sockaddr_un from;
  socklen_t from_len = sizeof(from);
  memset(&from, 0, sizeof(from));
  ssize_t n = recvfrom(server, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &from_len);
  if (n < 0) return;
  size_t len = static_cast<size_t>(n);
  capture(ilmtap::kToServer, peer_name(from, from_len), buf, len);
  describe("<-", peer_name(from, from_len), buf, len);
  record_raw(opts, buf, len);
  if (len < ILM_HEADER_SIZE) return;
  IlmMessage req;
  memset(&req, 0, sizeof(req));
  memcpy(&req, buf, len < sizeof(req) ? len : sizeof(req));
  answer(opts, server, req, len, from, from_len);
}

// One command on the control socket: applied, printed, its reply sent back.
void serve_control(Options& opts, int control) {
  sockaddr_un from;
  socklen_t from_len = sizeof(from);
  char text[4096];
  ssize_t n =
      recvfrom(control, text, sizeof(text) - 1, 0, reinterpret_cast<sockaddr*>(&from), &from_len);
  if (n < 0) return;
  text[n] = '\0';
  std::string reply = apply_command(opts, split_words(text));
  printf("   control: %s -> %s\n", text, reply.c_str());
  if (from_len > offsetof(sockaddr_un, sun_path)) {
    // A control client that does not read its reply does not hold the emulator.
    sendto(control, reply.data(), reply.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from),
           from_len);
  }
}

// SIGINT and SIGTERM end the receive loop; a client gone away is no signal.
void stop_on_signals() {
  struct sigaction stop = {};
  stop.sa_handler = on_signal;
  for (int sig : {SIGINT, SIGTERM}) sigaction(sig, &stop, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

}  // namespace

bool Context::send_to_abstract(const std::string& name, const void* data, size_t len) {
  sockaddr_un addr;
  socklen_t addr_len = 0;
  if (!bt_abstract_address(name.c_str(), &addr, &addr_len)) return false;
  return send_now(server_fd, data, len, addr, addr_len, "send", "@" + name);
}

std::string control_socket_path() { return "/dev/socket/stackemu.ctl"; }

int run_server(Options& opts) {
  android::base::unique_fd pcap;
  if (!opts.pcap_path.empty()) {
    pcap = open_capture(opts.pcap_path);
    if (!pcap.ok()) return 1;
    g_pcap = pcap.get();
  }
  setvbuf(stdout, nullptr, _IOLBF, 0);
  stop_on_signals();
  if (opts.write_devdb) write_sample_devdb();

  android::base::unique_fd server = bind_path(BT_STACK_SERVER_PATH);
  if (!server.ok()) return 1;
  android::base::unique_fd control = bind_path(control_socket_path());
  if (!control.ok()) {
    unlink_path(BT_STACK_SERVER_PATH);
    return 1;
  }
  g_context.server_fd = server.get();
  printf("stackemu ready on %s\n", BT_STACK_SERVER_PATH);

  while (!g_stop) {
    pollfd fds[2] = {{server.get(), POLLIN, 0}, {control.get(), POLLIN, 0}};
    // A signal ends the wait, and the loop then looks whether it asked to stop.
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      fprintf(stderr, "stackemu: poll: %s\n", strerror(errno));
      break;
    }
    if (fds[0].revents & POLLIN) serve_request(opts, server.get());
    if (fds[1].revents & POLLIN) serve_control(opts, control.get());
  }
  g_context.server_fd = -1;
  server.reset();
  control.reset();
  unlink_path(BT_STACK_SERVER_PATH);
  unlink_path(control_socket_path());
  g_pcap = -1;
  printf("stackemu stopped\n");
  return 0;
}

int run_control_client(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& w : words) text += (text.empty() ? "" : " ") + w;
  sockaddr_un addr;
  memset(&addr, 0, sizeof(addr));
  addr.sun_family = AF_UNIX;
  if (bt_sysroot_path(control_socket_path().c_str(), addr.sun_path, sizeof(addr.sun_path)) ==
      nullptr) {
    fprintf(stderr, "stackemu: control socket path too long\n");
    return 1;
  }
  android::base::unique_fd fd = bt_local_socket(SOCK_DGRAM);
  if (!fd.ok()) return 1;
  // Autobind to an abstract name so that the reply can come back.
  sockaddr_un self;
  memset(&self, 0, sizeof(self));
  self.sun_family = AF_UNIX;
  if (bind(fd.get(), reinterpret_cast<sockaddr*>(&self), sizeof(sa_family_t)) < 0 ||
      sendto(fd.get(), text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&addr),
             sizeof(addr)) < 0) {
    fprintf(stderr, "stackemu: control: %s\n", strerror(errno));
    return 1;
  }
  pollfd pfd = {fd.get(), POLLIN, 0};
  if (poll(&pfd, 1, 3000) <= 0) {
    fprintf(stderr, "stackemu: control: no reply\n");
    return 1;
  }
  char reply[512];
  ssize_t n = recv(fd.get(), reply, sizeof(reply) - 1, 0);
  if (n < 0) return 1;
  reply[n] = '\0';
  printf("%s\n", reply);
  return strncmp(reply, "ok", 2) == 0 ? 0 : 1;
}

}  // namespace emu
