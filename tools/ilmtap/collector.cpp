#include "collector.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "bt_local_socket.h"
#include "tap_message.h"

namespace ilmtap {

namespace {

constexpr int kBacklog = 16;
// Processes connected at once; more wait in the listener's queue.
constexpr size_t kMaxSenders = 64;

}  // namespace

bool Collector::listen(const std::string& name) {
  android::base::unique_fd fd = bt_local_socket(SOCK_SEQPACKET | SOCK_NONBLOCK);
  if (!fd.ok() || bt_bind_abstract(fd.get(), name.c_str()) != 0 ||
      ::listen(fd.get(), kBacklog) != 0) {
    return false;
  }
  listener_ = std::move(fd);
  return true;
}

uint64_t Collector::run(int stop_fd, uint64_t count, const Sink& sink, uint64_t* refused) {
  std::vector<android::base::unique_fd> senders;
  std::vector<pid_t> pids;
  uint64_t taken = 0;
  // One byte more than the longest packet, to tell a longer message.
  std::vector<uint8_t> buf(sizeof(TapPacket::bytes) + 1);
  TapPacket packet;
  // Takes a sender's waiting packets, oldest first. False when the run is
  // over (the count reached, or the sink failed); *gone when the sender left.
  // Takes one process waiting in the listener's queue. False when none was.
  auto accept_one = [&] {
    android::base::unique_fd s(TEMP_FAILURE_RETRY(
        accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)));
    if (!s.ok()) return false;
    struct ucred cred;
    socklen_t len = sizeof(cred);
    if (getsockopt(s.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0) {
      senders.push_back(std::move(s));
      pids.push_back(cred.pid);
    }
    return true;
  };
  auto take_waiting = [&](size_t i, bool* gone) {
    for (;;) {
      ssize_t n = TEMP_FAILURE_RETRY(recv(senders[i].get(), buf.data(), buf.size(), MSG_DONTWAIT));
      if (n > 0) {
        if (!take_message(buf.data(), static_cast<size_t>(n), pids[i], &packet)) {
          ++*refused;
          continue;
        }
        if (!sink(packet) || ++taken == count) return false;
        continue;
      }
      *gone = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
      return true;
    }
  };
  for (;;) {
    std::vector<pollfd> fds = {{stop_fd, POLLIN, 0}, {listener_.get(), POLLIN, 0}};
    if (senders.size() >= kMaxSenders) fds[1].events = 0;
    for (const auto& s : senders) fds.push_back({s.get(), POLLIN, 0});
    if (TEMP_FAILURE_RETRY(poll(fds.data(), fds.size(), -1)) < 0) return taken;
    if (fds[0].revents != 0) {
      // Stopped: what the processes had already sent still goes in, those
      // still waiting to be taken too.
      while (senders.size() < kMaxSenders && accept_one()) {
      }
      bool gone = false;
      for (size_t i = 0; i < senders.size(); ++i) {
        if (!take_waiting(i, &gone)) break;
      }
      return taken;
    }
    const size_t polled = senders.size();
    if (fds[1].revents & POLLIN) accept_one();
    // A sender that has gone is let go.
    for (size_t i = polled; i-- > 0;) {
      if (fds[2 + i].revents == 0) continue;
      bool gone = false;
      if (!take_waiting(i, &gone)) return taken;
      if (gone) {
        senders.erase(senders.begin() + static_cast<long>(i));
        pids.erase(pids.begin() + static_cast<long>(i));
      }
    }
  }
}

}  // namespace ilmtap
