// Shared helpers of the test programs: private namespaces, a temporary
// BT_SYSROOT, running the system's programs, and a fake stack server that
// records the exact bytes it receives.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <android-base/unique_fd.h>

#include "ilm_message.h"
#include "private_netns.h"

namespace bttest {


// Creates a folder and every folder above it that is missing.
void make_dirs(const std::string& path);

// Path of a built program or library: $BT_BUILD_DIR/bin/<name>.
std::string build_path(const std::string& relative);

// A temporary directory set as BT_SYSROOT for the life of the object, with
// dev/socket, data and data/property created. Short, so that socket paths
// fit a sockaddr_un.
class TempSysroot {
 public:
  TempSysroot();
  ~TempSysroot();
  TempSysroot(const TempSysroot&) = delete;
  TempSysroot& operator=(const TempSysroot&) = delete;

  const std::string& root() const { return root_; }
  std::string path(const std::string& device_path) const { return root_ + device_path; }
  void write_file(const std::string& device_path, const std::string& content) const;
  void set_property(const std::string& name, const std::string& value) const;

 private:
  std::string root_;
  std::string old_;
  bool had_old_ = false;
};

struct ProcessResult {
  int exit_status = -1;  // exit code, or 128 + signal
  std::string out;
  std::string err;
};

// Runs a program with arguments, optional extra environment ("K=V"), and
// collects standard output, standard error and the exit status. The program
// is killed after timeout_ms.
ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const std::vector<std::string>& env = {}, int timeout_ms = 30000);

// One datagram as the fake server received it.
struct Datagram {
  std::vector<uint8_t> bytes;
  std::string sender;  // "@name" for an abstract name, "" when unbound

  uint32_t msg_id() const;
  uint32_t u32_at(size_t off) const;
  uint16_t u16_at(size_t off) const;
  uint8_t u8_at(size_t off) const { return off < bytes.size() ? bytes[off] : 0; }
};

// A fake stack server bound at <BT_SYSROOT>/dev/socket/bt.int.adp.mr2 that
// runs in a thread, records every datagram, and answers through a callback.
// The callback gets the request and returns the bytes to send back (empty:
// stay silent).
class FakeStackServer {
 public:
  using Responder = std::function<std::vector<uint8_t>(const Datagram&)>;

  explicit FakeStackServer(Responder responder = nullptr);
  ~FakeStackServer();
  FakeStackServer(const FakeStackServer&) = delete;
  FakeStackServer& operator=(const FakeStackServer&) = delete;

  std::vector<Datagram> received() const;
  // Waits until at least count datagrams arrived (or timeout_ms passed).
  bool wait_for(size_t count, int timeout_ms = 5000) const;
  // Sends a datagram to an abstract name.
  bool send_to_abstract(const std::string& name, const std::vector<uint8_t>& bytes);

 private:
  struct Impl;
  Impl* impl_;
};

// A stack server that has stopped reading: a socket bound at
// <BT_SYSROOT>/dev/socket/bt.int.adp.mr2 whose queue is full (filled when it
// is made) and which never reads, so a send to it waits for room that never
// comes. The path goes with the object.
class StalledStackServer {
 public:
  StalledStackServer();
  ~StalledStackServer();
  StalledStackServer(const StalledStackServer&) = delete;
  StalledStackServer& operator=(const StalledStackServer&) = delete;
  // True when the socket is bound and its queue is full.
  bool ok() const { return full_; }

 private:
  android::base::unique_fd fd_;
  bool full_ = false;
  std::string path_;
};

// A response record: header with msg_id, local header with msg_len =
// 4 + payload size, then the payload.
std::vector<uint8_t> make_record(uint32_t msg_id, const std::vector<uint8_t>& payload);

// A SOCK_SEQPACKET socket listening on an abstract name (empty on failure).
android::base::unique_fd listen_seqpacket(const std::string& name);
// True once some socket of this network namespace is bound to the abstract
// name (waits up to timeout_ms).
bool abstract_name_bound(const std::string& name, int timeout_ms = 5000);

// Holds an abstract name bound for the life of the object.
class AbstractNameHolder {
 public:
  explicit AbstractNameHolder(const std::string& name);
  bool ok() const { return fd_.ok(); }
  int fd() const { return fd_.get(); }

 private:
  android::base::unique_fd fd_;
};

// Runs the bundled stack-server emulator under the current BT_SYSROOT until
// the object goes; waits until its socket exists. Its output is kept in a
// file under the sysroot.
// A program run in the background, its standard output and error into a
// file, for the life of the object (ended with SIGTERM) or until it ends.
class BackgroundProcess {
 public:
  BackgroundProcess(const std::string& program, const std::vector<std::string>& args,
                    const std::string& output_path, const std::vector<std::string>& env = {});
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Waits for it to end (up to timeout_ms, then kills it): the exit status,
  // or 128 + signal.
  int wait(int timeout_ms = 30000);
  // Sends SIGTERM and waits.
  int stop();

 private:
  pid_t pid_ = -1;
  int status_ = -1;
};

class Emulator {
 public:
  explicit Emulator(const std::vector<std::string>& args = {});
  ~Emulator();
  bool ready() const { return ready_; }
  // Sends a control command ("silent 33", ...); true on "ok".
  bool control(const std::string& command);
  std::string output() const;
  // The output once it holds `text` (the emulator prints an answer's line
  // after sending it, so a client can have its answer before the line is
  // there); what it holds after 5 seconds otherwise.
  std::string output_with(const std::string& text) const;

 private:
  std::string log_path_;
  std::unique_ptr<BackgroundProcess> process_;
  bool ready_ = false;
};

std::string hex(const std::vector<uint8_t>& bytes);

// Number of descriptors this process holds open (to show none leaked).
int open_descriptors();
// Descriptors above 2 that a program this process starts would inherit (not
// close-on-exec).
std::vector<int> inheritable_descriptors();
// Number of threads this process runs, once the number has held for 50 ms
// (threads that were just joined have left).
int running_threads();
// Cycles of a soak test: ci_count, or $BT_SOAK_CYCLES for a longer run by hand.
int soak_cycles(int ci_count);
std::vector<std::string> lines_of(const std::string& text);

}  // namespace bttest

namespace bttest {

// One line written through liblog (directly or through the descriptor log
// call) while a LogCapture was alive.
struct LogLine {
  int priority;
  std::string tag;
  std::string text;
};

// Captures this process's Android log lines through liblog's logger hook;
// every priority is let through while it lives.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::vector<LogLine> lines() const;
  std::vector<LogLine> with_tag(const std::string& tag) const;
  // True when some line has this tag, priority and exact text.
  bool has(const std::string& tag, int priority, const std::string& text) const;
  void clear();
};

}  // namespace bttest
