/*
 * Helpers for the test programs. TempSysroot points BT_SYSROOT at a fresh temporary tree, and
 * FakeStackServer, StalledStackServer and Emulator read that variable when they are built, so the
 * sysroot has to come first for them to land inside it. run_process and BackgroundProcess fork and
 * exec a program and collect its output and exit status. FakeStackServer lists the datagrams it
 * receives on a thread of its own, guarded by a mutex that received() waits on until the socket is
 * drained. LogCapture sends liblog's lines to a file-scope list, which stays null while no capture
 * is alive.
 */
#include "test_support.h"

#include <android/log.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "bt_local_socket.h"

// Both run_process and BackgroundProcess copy this environment into their child, then add their
// extra entries.
extern char** environ;

namespace bttest {

void make_dirs(const std::string& path) {
  // Searching from index 2 skips the leading '/'. Each found slash names one prefix to create, and
  // the final npos gives the whole path: "/tmp/a/b" creates "/tmp", then "/tmp/a", then
  // "/tmp/a/b".
  for (size_t pos = 1; pos != std::string::npos;) {
    pos = path.find('/', pos + 1);
    // Errors are ignored, so prefixes that already exist are simply passed over.
    mkdir(path.substr(0, pos).c_str(), 0755);
  }
}

std::string build_path(const std::string& relative) {
  // When BT_BUILD_DIR is unset the path is relative to the current directory, for example
  // "./bin/stackemu".
  const char* dir = getenv("BT_BUILD_DIR");
  return std::string(dir != nullptr ? dir : ".") + "/" + relative;
}

// ---------------------------------------------------------------- sysroot

TempSysroot::TempSysroot() {
  char tmpl[] = "/tmp/btXXXXXX";
  char* dir = mkdtemp(tmpl);
  // Nothing can run without the sysroot, so a failed mkdtemp ends the test program.
  if (dir == nullptr) abort();
  root_ = dir;
  make_dirs(root_ + "/dev/socket");
  make_dirs(root_ + "/data/property");
  make_dirs(root_ + "/data/@btzem");
  // The earlier value is kept so the destructor can put it back, and nested sysroots restore in
  // turn.
  const char* old = getenv("BT_SYSROOT");
  if (old != nullptr) {
    had_old_ = true;
    old_ = old;
  }
  setenv("BT_SYSROOT", root_.c_str(), 1);
}

TempSysroot::~TempSysroot() {
  if (had_old_) {
    setenv("BT_SYSROOT", old_.c_str(), 1);
  } else {
    unsetenv("BT_SYSROOT");
  }
  // The single quotes keep the shell from splitting the path. This removes everything the tests
  // wrote under the root.
  std::string cmd = "rm -rf '" + root_ + "'";
  int ignored = system(cmd.c_str());
  (void)ignored;
}

void TempSysroot::write_file(const std::string& device_path, const std::string& content) const {
  std::string full = path(device_path);
  // Missing parent folders are created first, so any device path can be written.
  make_dirs(full.substr(0, full.rfind('/')));
  // trunc replaces earlier content instead of appending to it.
  std::ofstream out(full, std::ios::binary | std::ios::trunc);
  out << content;
}

void TempSysroot::set_property(const std::string& name, const std::string& value) const {
  // Each property is one file under /data/property, named after the property and holding its
  // value.
  write_file("/data/property/" + name, value);
}

// ---------------------------------------------------------------- processes

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const std::vector<std::string>& env, int timeout_ms) {
  ProcessResult result;
  int out_pipe[2];
  int err_pipe[2];
  // If either pipe fails, the result comes back with exit_status still -1 and no child started.
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return result;
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    return result;
  }
  // argv and envp are built before the fork, so the child only has to call dup2, execve and _exit.
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) env_strings.emplace_back(*e);
  // The extra "K=V" entries come after the inherited ones.
  for (const std::string& kv : env) env_strings.push_back(kv);
  std::vector<char*> envp;
  for (std::string& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_strings{program};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  pid_t pid = fork();
  if (pid == 0) {
    // dup2 clears close-on-exec on 1 and 2, so those survive exec while the original pipe ends,
    // opened with O_CLOEXEC, close.
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    execve(program.c_str(), argv.data(), envp.data());
    // 127 marks a program that could not be executed.
    _exit(127);
  }
  // The parent's write ends must close, or read would never see end of file while the parent still
  // held them.
  close(out_pipe[1]);
  close(err_pipe[1]);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_fds = 2;
  while (open_fds > 0) {
    // The remaining time is computed again on each pass, so interrupted or partial polls never
    // stretch the total past timeout_ms.
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    deadline - std::chrono::steady_clock::now())
                                    .count());
    if (left <= 0) {
      // A program that overruns is killed; waitpid below then reports 128 + 9 = 137.
      kill(pid, SIGKILL);
      break;
    }
    if (poll(fds, 2, left) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      // POLLHUP counts as readable, so the read that returns 0 at end of file is made and the
      // descriptor is closed.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof(buf));
      if (n > 0) {
        (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  for (pollfd& p : fds) {
    if (p.fd >= 0) close(p.fd);
  }
  int status = 0;
  TEMP_FAILURE_RETRY(waitpid(pid, &status, 0));
  if (WIFEXITED(status)) {
    result.exit_status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    // Death by signal maps to 128 + the signal number, as a shell reports it.
    result.exit_status = 128 + WTERMSIG(status);
  }
  return result;
}

// ---------------------------------------------------------------- records

uint32_t Datagram::msg_id() const { return u32_at(4); }

uint32_t Datagram::u32_at(size_t off) const {
  uint32_t v = 0;
  // Out-of-range offsets read as 0 instead of failing. Bytes are copied in host order.
  if (off + 4 <= bytes.size()) memcpy(&v, bytes.data() + off, 4);
  return v;
}

uint16_t Datagram::u16_at(size_t off) const {
  uint16_t v = 0;
  if (off + 2 <= bytes.size()) memcpy(&v, bytes.data() + off, 2);
  return v;
}

std::vector<uint8_t> make_record(uint32_t msg_id, const std::vector<uint8_t>& payload) {
  // The vector starts zero-filled, so every field not set below is 0.
  std::vector<uint8_t> rec(ILM_PAYLOAD_OFFSET + payload.size(), 0);
  memcpy(rec.data() + 4, &msg_id, 4);
  uint32_t dest = MOD_EXTERNAL;
  memcpy(rec.data() + 16, &dest, 4);
  // Bytes 28 to 31 are the local header: ref_count 1 at 28, msg_len at 30.
  rec[28] = 1;
  // For a 3-byte payload, msg_len is ILM_LOCAL_HEADER_SIZE + 3.
  uint16_t len = static_cast<uint16_t>(ILM_LOCAL_HEADER_SIZE + payload.size());
  memcpy(rec.data() + 30, &len, 2);
  if (!payload.empty()) memcpy(rec.data() + ILM_PAYLOAD_OFFSET, payload.data(), payload.size());
  return rec;
}

std::string hex(const std::vector<uint8_t>& bytes) {
  std::string text;
  char b[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Produces "01 ab ff": a space comes before every byte except the first, and b holds " xx"
    // plus the terminator.
    snprintf(b, sizeof(b), i == 0 ? "%02x" : " %02x", bytes[i]);
    text += b;
  }
  return text;
}

namespace {

// The numeric names in a /proc folder (descriptors, threads); among the
// descriptors is the folder's own while it is read.
std::vector<int> numbered_entries(const char* folder) {
  std::vector<int> out;
  DIR* dir = opendir(folder);
  if (dir == nullptr) return out;
  while (dirent* e = readdir(dir)) {
    // Skips "." and "..".
    if (e->d_name[0] != '.') out.push_back(atoi(e->d_name));
  }
  closedir(dir);
  return out;
}

}  // namespace

// The count includes the descriptor opendir holds while the folder is read.
int open_descriptors() { return static_cast<int>(numbered_entries("/proc/self/fd").size()); }

std::vector<int> inheritable_descriptors() {
  std::vector<int> out;
  for (int fd : numbered_entries("/proc/self/fd")) {
    // By now the directory's own descriptor is closed, so fcntl on it fails and the flags >= 0
    // check drops it.
    int flags = fcntl(fd, F_GETFD);
    if (fd > 2 && flags >= 0 && (flags & FD_CLOEXEC) == 0) out.push_back(fd);
  }
  return out;
}

int running_threads() {
  // A sanitizer's runtime starts a thread of its own with the first thread
  // the program creates; one started and joined before the first count
  // keeps it out of every difference.
  static const bool runtime_threads_started = [] {
    std::thread([] {}).join();
    return true;
  }();
  (void)runtime_threads_started;
  // A joined thread stays listed for a moment while it finishes leaving:
  // long enough to be seen under load, and under user-mode emulation, where
  // the emulator still cleans up after the thread the program saw end. The
  // count is the one that has held for 50 ms (waiting at most 5 s).
  using Clock = std::chrono::steady_clock;
  int count = static_cast<int>(numbered_entries("/proc/self/task").size());
  Clock::time_point held_since = Clock::now();
  const Clock::time_point give_up = held_since + std::chrono::seconds(5);
  // Every change resets held_since. Counts of 4, 4, 3, then 3 for 50 ms return 3.
  while (Clock::now() - held_since < std::chrono::milliseconds(50) && Clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    int now = static_cast<int>(numbered_entries("/proc/self/task").size());
    if (now != count) {
      count = now;
      held_since = Clock::now();
    }
  }
  return count;
}

int soak_cycles(int ci_count) {
  const char* text = getenv("BT_SOAK_CYCLES");
  // An unset, zero, negative or non-numeric value falls back to ci_count.
  int n = text != nullptr ? atoi(text) : 0;
  return n > 0 ? n : ci_count;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// ---------------------------------------------------------------- fake server

struct FakeStackServer::Impl {
  // The fake server's bound datagram socket.
  android::base::unique_fd fd;
  // A byte written to the other end of this pipe wakes the loop's poll and ends the loop.
  android::base::unique_fd wake_read;
  android::base::unique_fd wake_write;
  std::string path;
  ino_t inode = 0;  // of the socket file this server bound
  Responder responder;
  // Guards received and handling, which are shared between the server thread and the test thread.
  mutable std::mutex mu;
  std::vector<Datagram> received;
  bool handling = false;  // a datagram taken off the socket and not yet listed
  std::thread thread;

  void set_handling(bool on) {
    std::lock_guard<std::mutex> lock(mu);
    handling = on;
  }

  // True when every datagram sent so far is listed: none waits on the
  // socket and none is half handled.
  bool settled() const {
    int queued = 0;
    return !handling && (ioctl(fd.get(), SIOCINQ, &queued) != 0 || queued == 0);
  }

  void loop() {
    for (;;) {
      pollfd fds[2] = {{fd.get(), POLLIN, 0}, {wake_read.get(), POLLIN, 0}};
      if (TEMP_FAILURE_RETRY(poll(fds, 2, -1)) < 0) return;
      // Any event on the wake pipe ends the loop, whether data or a closed write end.
      if (fds[1].revents) return;
      if (!(fds[0].revents & POLLIN)) continue;
      uint8_t buf[65536];
      sockaddr_un from;
      socklen_t from_len = sizeof(from);
      memset(&from, 0, sizeof(from));
      // handling is set before the datagram leaves the queue, so settled() never sees an empty
      // queue and no flag while the datagram is in flight.
      set_handling(true);
      ssize_t n =
          recvfrom(fd.get(), buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &from_len);
      if (n < 0) {
        set_handling(false);
        continue;
      }
      Datagram d;
      d.bytes.assign(buf, buf + n);
      // An unbound sender's address holds only the family, so name_len is 0, sender stays "" and
      // no reply is sent.
      size_t name_len = from_len > offsetof(sockaddr_un, sun_path)
                            ? from_len - offsetof(sockaddr_un, sun_path)
                            : 0;
      // An abstract name starts with a zero byte. It is listed with "@" in that byte's place.
      if (name_len > 0 && from.sun_path[0] == '\0') {
        d.sender = "@" + std::string(from.sun_path + 1, name_len - 1);
      } else if (name_len > 0) {
        // A path name may carry a trailing zero inside the reported length; strnlen cuts it off.
        d.sender = std::string(from.sun_path, strnlen(from.sun_path, name_len));
      }
      std::vector<uint8_t> reply;
      // The responder runs without mu held, so it may call received() itself.
      if (responder) reply = responder(d);
      {
        std::lock_guard<std::mutex> lock(mu);
        // The datagram is listed before the reply goes out, so a client that has its answer will
        // find its request in received().
        received.push_back(d);
        handling = false;
      }
      if (!reply.empty() && name_len > 0) {
        sendto(fd.get(), reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from),
               from_len);
      }
    }
  }
};

FakeStackServer::FakeStackServer(Responder responder) : impl_(new Impl) {
  impl_->responder = std::move(responder);
  const char* root = getenv("BT_SYSROOT");
  // With BT_SYSROOT unset, this is the absolute path under /dev/socket.
  impl_->path = std::string(root != nullptr ? root : "") + "/dev/socket/bt.int.adp.mr2";
  make_dirs(impl_->path.substr(0, impl_->path.rfind('/')));
  // A socket file left behind would make bind fail with EADDRINUSE.
  unlink(impl_->path.c_str());
  impl_->fd = bt_local_socket(SOCK_DGRAM);
  sockaddr_un addr;
  memset(&addr, 0, sizeof(addr));
  addr.sun_family = AF_UNIX;
  snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", impl_->path.c_str());
  if (bind(impl_->fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    fprintf(stderr, "fake server: bind %s: %s\n", addr.sun_path, strerror(errno));
    abort();
  }
  struct stat st;
  // The inode lets the destructor tell its own socket file from one a later server bound at the
  // same path.
  if (stat(impl_->path.c_str(), &st) == 0) impl_->inode = st.st_ino;
  int wake[2];
  if (pipe2(wake, O_CLOEXEC) != 0) abort();
  impl_->wake_read.reset(wake[0]);
  impl_->wake_write.reset(wake[1]);
  // The thread starts last, once every field it reads is set.
  impl_->thread = std::thread([this] { impl_->loop(); });
}

FakeStackServer::~FakeStackServer() {
  // The wake byte ends the loop, and join comes before delete so the thread never touches freed
  // state.
  ssize_t ignored = write(impl_->wake_write.get(), "x", 1);
  (void)ignored;
  impl_->thread.join();
  // Only our own socket file goes: a newer server may have bound the path.
  struct stat st;
  if (stat(impl_->path.c_str(), &st) == 0 && st.st_ino == impl_->inode) unlink(impl_->path.c_str());
  delete impl_;
}

// A sender that returned from sendto has queued its datagram on the server's
// socket; wait (a little) until the server thread has listed it, so a test
// that checks right after a program exits sees everything the program sent.
std::vector<Datagram> FakeStackServer::received() const {
  // After 2 s the list is returned as it stands, even if more is queued.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(impl_->mu);
      if (impl_->settled() || std::chrono::steady_clock::now() >= deadline) {
        return impl_->received;
      }
    }
    // The sleep happens with mu released, so the server thread can list the pending datagram.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

bool FakeStackServer::wait_for(size_t count, int timeout_ms) const {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    // Each call to received() can itself wait up to 2 s for the socket to settle.
    if (received().size() >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One last check after the deadline, so a timeout of 0 still looks once.
  return received().size() >= count;
}

bool FakeStackServer::send_to_abstract(const std::string& name, const std::vector<uint8_t>& bytes) {
  sockaddr_un addr;
  socklen_t len = 0;
  if (!bt_abstract_address(name.c_str(), &addr, &len)) return false;
  // The datagram goes out from the server's bound socket, so the recipient sees the server path as
  // sender and its answers land in received(). True only when every byte was sent.
  return sendto(impl_->fd.get(), bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&addr),
                len) == static_cast<ssize_t>(bytes.size());
}

// ---------------------------------------------------------------- abstract names

android::base::unique_fd listen_seqpacket(const std::string& name) {
  android::base::unique_fd fd = bt_local_socket(SOCK_SEQPACKET);
  // A failed bind or listen closes the socket, so the caller gets an empty fd.
  if (fd.ok() && (bt_bind_abstract(fd.get(), name.c_str()) != 0 || listen(fd.get(), 8) != 0)) {
    fd.reset();
  }
  return fd;
}

bool abstract_name_bound(const std::string& name, int timeout_ms) {
  // /proc/net/unix lists every socket of the namespace; an abstract name
  // shows as "@name" at the end of its line.
  const std::string wanted = " @" + name;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    std::ifstream in("/proc/net/unix");
    std::string line;
    while (std::getline(in, line)) {
      if (line.size() >= wanted.size() &&
          line.compare(line.size() - wanted.size(), wanted.size(), wanted) == 0) {
        return true;
      }
    }
    // The file is scanned at least once before the deadline is checked.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// ---------------------------------------------------------------- stalled server

StalledStackServer::StalledStackServer() {
  const char* root = getenv("BT_SYSROOT");
  path_ = std::string(root != nullptr ? root : "") + "/dev/socket/bt.int.adp.mr2";
  make_dirs(path_.substr(0, path_.rfind('/')));
  unlink(path_.c_str());
  sockaddr_un addr;
  memset(&addr, 0, sizeof(addr));
  addr.sun_family = AF_UNIX;
  snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", path_.c_str());
  fd_ = bt_local_socket(SOCK_DGRAM);
  // If the socket or bind fails, full_ stays false and ok() reports it.
  if (!fd_.ok() || bind(fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) return;
  // Fill the queue from a socket of its own until the kernel refuses more.
  android::base::unique_fd filler = bt_local_socket(SOCK_DGRAM);
  if (!filler.ok()) return;
  const sockaddr* to = reinterpret_cast<const sockaddr*>(&addr);
  for (int i = 0; i < 100000; ++i) {
    // MSG_DONTWAIT makes a full queue show as EAGAIN instead of blocking the constructor.
    if (sendto(filler.get(), "x", 1, MSG_DONTWAIT, to, sizeof(addr)) < 0) {
      // Any other error, or 100000 sends all accepted, leaves full_ false.
      full_ = errno == EAGAIN || errno == EWOULDBLOCK;
      break;
    }
  }
}

StalledStackServer::~StalledStackServer() {
  // The socket is closed before the path is removed.
  fd_.reset();
  unlink(path_.c_str());
}

// ---------------------------------------------------------------- name holder

AbstractNameHolder::AbstractNameHolder(const std::string& name)
    : fd_(bt_abstract_dgram_socket(name.c_str())) {}

// ---------------------------------------------------------------- emulator

BackgroundProcess::BackgroundProcess(const std::string& program,
                                     const std::vector<std::string>& args,
                                     const std::string& output_path,
                                     const std::vector<std::string>& env) {
  std::vector<std::string> argv_strings{program};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) env_strings.emplace_back(*e);
  env_strings.insert(env_strings.end(), env.begin(), env.end());
  std::vector<char*> envp;
  for (std::string& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    // If open fails, the child keeps writing to the parent's stdout and stderr.
    int fd = open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
}

BackgroundProcess::~BackgroundProcess() { stop(); }

int BackgroundProcess::wait(int timeout_ms) {
  // Once reaped, or if fork failed, the stored status is returned with no second signal or wait.
  if (pid_ <= 0) return status_;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  int status = 0;
  for (;;) {
    // WNOHANG every 10 ms lets the deadline be checked between tries.
    pid_t done = TEMP_FAILURE_RETRY(waitpid(pid_, &status, WNOHANG));
    if (done == pid_ || done < 0) break;
    if (std::chrono::steady_clock::now() > deadline) {
      // On timeout, SIGKILL and a blocking wait make sure the child is reaped.
      kill(pid_, SIGKILL);
      TEMP_FAILURE_RETRY(waitpid(pid_, &status, 0));
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Clearing pid_ keeps stop() and the destructor from signalling a pid that may have been reused.
  // A child ended by SIGTERM reports 128 + 15 = 143.
  pid_ = -1;
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return status_;
}

int BackgroundProcess::stop() {
  if (pid_ > 0) kill(pid_, SIGTERM);
  // Uses wait's default timeout, so a child that ignores SIGTERM is killed after 30 s.
  return wait();
}

Emulator::Emulator(const std::vector<std::string>& args) {
  const char* root = getenv("BT_SYSROOT");
  std::string base = root != nullptr ? root : "/tmp";
  log_path_ = base + "/stackemu.out";
  std::string socket_path = base + "/dev/socket/bt.int.adp.mr2";
  // A stale socket file would make the readiness check below pass too early.
  unlink(socket_path.c_str());
  process_ = std::make_unique<BackgroundProcess>(build_path("bin/stackemu"), args, log_path_);
  // Up to 500 checks 10 ms apart, about 5 s. If the socket never shows, ready_ stays false and the
  // process is left running.
  for (int i = 0; i < 500; ++i) {
    struct stat st;
    if (stat(socket_path.c_str(), &st) == 0) {
      ready_ = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Destroying process_ stops the emulator with SIGTERM.
Emulator::~Emulator() = default;

bool Emulator::control(const std::string& command) {
  std::vector<std::string> words;
  std::istringstream in(command);
  std::string w;
  while (in >> w) words.push_back(w);
  // "silent 33" becomes the arguments "ctl silent 33". Success means exit status 0.
  words.insert(words.begin(), "ctl");
  return run_process(build_path("bin/stackemu"), words).exit_status == 0;
}

std::string Emulator::output() const {
  // The whole file is read again on each call. A missing file gives an empty string.
  std::ifstream in(log_path_);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string Emulator::output_with(const std::string& text) const {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  std::string seen = output();
  // Returns as soon as the text shows up, or what was there after 5 s.
  while (seen.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    seen = output();
  }
  return seen;
}

// ---------------------------------------------------------------- log capture

namespace {
std::mutex g_log_mu;
// Null while no LogCapture is alive; capture_logger then drops lines.
std::vector<LogLine>* g_log_lines = nullptr;

void capture_logger(const struct __android_logger_data* data, const char* message) {
  std::lock_guard<std::mutex> lock(g_log_mu);
  if (g_log_lines != nullptr) {
    // A null tag is stored as "".
    g_log_lines->push_back({data->priority, data->tag != nullptr ? data->tag : "", message});
  }
}
}  // namespace

// liblog calls the logger under a lock of its own, and the logger takes
// g_log_mu: liblog is never called with g_log_mu held, so the two locks are
// always taken in that one order.
LogCapture::LogCapture() {
  {
    std::lock_guard<std::mutex> lock(g_log_mu);
    // A new capture replaces any earlier list, and lines held there are lost.
    delete g_log_lines;
    g_log_lines = new std::vector<LogLine>();
  }
  // The list exists before the logger is installed, so no early line is dropped.
  __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
  __android_log_set_logger(capture_logger);
}

LogCapture::~LogCapture() {
  // The stderr logger is restored before the list is deleted, and a line logged in between finds
  // the list null.
  __android_log_set_logger(__android_log_stderr_logger);
  std::lock_guard<std::mutex> lock(g_log_mu);
  delete g_log_lines;
  g_log_lines = nullptr;
}

std::vector<LogLine> LogCapture::lines() const {
  std::lock_guard<std::mutex> lock(g_log_mu);
  // A copy is returned, so with_tag and has compare lines without holding g_log_mu.
  return g_log_lines != nullptr ? *g_log_lines : std::vector<LogLine>();
}

std::vector<LogLine> LogCapture::with_tag(const std::string& tag) const {
  std::vector<LogLine> out;
  for (const LogLine& l : lines()) {
    if (l.tag == tag) out.push_back(l);
  }
  return out;
}

bool LogCapture::has(const std::string& tag, int priority, const std::string& text) const {
  for (const LogLine& l : lines()) {
    if (l.tag == tag && l.priority == priority && l.text == text) return true;
  }
  return false;
}

void LogCapture::clear() {
  std::lock_guard<std::mutex> lock(g_log_mu);
  // Only the lines are dropped; capture goes on.
  if (g_log_lines != nullptr) g_log_lines->clear();
}

}  // namespace bttest
