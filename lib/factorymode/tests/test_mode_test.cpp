// Test mode control against a scripted stack server: the exact requests of
// each sequence in their order, the address file at each step, and every
// failure path with its log line.
#include <dirent.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "factorymode.h"
#include "test_support.h"

namespace {

using bttest::Datagram;
using bttest::FakeStackServer;
using bttest::LogCapture;

// Android log priorities: debug 3, warn 5, error 6.
constexpr int kDebug = 3;
constexpr int kWarn = 5;
constexpr int kError = 6;
const char* const kTag = "ext_testmode";
const unsigned char kLoadTime[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
const unsigned char kAddr[6] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
// Fixture content of the address file. Any step that has not yet written the file shows as
// "OLDOLD".
const std::string kOldFile = "OLDOLD";

std::string bytes(const unsigned char* b, size_t n) {
  return std::string(reinterpret_cast<const char*>(b), n);
}

// The first bytes of a file (bounded: the file may be a device).
std::string read_head(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char buf[64];
  in.read(buf, sizeof(buf));
  return std::string(buf, static_cast<size_t>(in.gcount()));
}


// A stack server that keeps test mode like the real one and can be told to
// refuse a step, answer with another identifier or stay silent. It notes the
// address file's content when each request arrives.
class ScriptedServer {
 public:
  // server_ hands each datagram to answer on its own thread, and the returned bytes are the reply.
  // server_ is built last, so answer never runs on members that are not yet constructed.
  explicit ScriptedServer(const std::string& addr_file)
      : addr_file_(addr_file), server_([this](const Datagram& d) { return answer(d); }) {}

  // mode_ is atomic because the test thread sets it while answer reads and writes it.
  void set_mode(int on) { mode_ = on; }
  int mode() const { return mode_; }
  // The script is set on the test's thread and read on the server's; the
  // request's socket orders the two, but a race detector cannot see that.
  void status(uint32_t req, uint8_t value) {
    std::lock_guard<std::mutex> lock(mu_);
    status_[req] = value;
  }
  void reply_id(uint32_t req, uint32_t id) {
    std::lock_guard<std::mutex> lock(mu_);
    reply_id_[req] = id;
  }
  // Answers req with only the first `size` bytes of its response.
  void reply_size(uint32_t req, size_t size) {
    std::lock_guard<std::mutex> lock(mu_);
    reply_size_[req] = size;
  }
  // Called with the request before it is answered.
  void on_request(std::function<void(const Datagram&)> hook) {
    std::lock_guard<std::mutex> lock(mu_);
    hook_ = std::move(hook);
  }

  std::vector<Datagram> received() const { return server_.received(); }
  bool wait_for(size_t count) const { return server_.wait_for(count); }
  // Request identifiers in arrival order, used to assert how far a sequence got.
  std::vector<uint32_t> ids() const {
    std::vector<uint32_t> out;
    for (const Datagram& d : received()) out.push_back(d.msg_id());
    return out;
  }
  // One entry per request, indexed like received(), so entry i is the file as request i found it.
  std::vector<std::string> file_at_request() const {
    std::lock_guard<std::mutex> lock(mu_);
    return file_seen_;
  }

 private:
  // Order per request: record the file head, run the hook, pick the default answer, then apply any
  // scripted overrides. An unknown identifier gets an empty reply.
  std::vector<uint8_t> answer(const Datagram& d) {
    {
      // The file is read before taking mu_, so file I/O is not done under the lock.
      std::string seen = read_head(addr_file_);
      std::lock_guard<std::mutex> lock(mu_);
      file_seen_.push_back(seen);
    }
    std::function<void(const Datagram&)> hook;
    {
      std::lock_guard<std::mutex> lock(mu_);
      hook = hook_;
    }
    if (hook) hook(d);
    uint32_t id = d.msg_id();
    uint32_t resp = 0;
    uint8_t st = 0;
    switch (id) {
      // 45 with a non-zero payload byte turns the mode on; with 0 it only reports. No 45 ever
      // turns it off. Its status is the current mode, so a query returns it. 101 clears the mode.
      // 109 answers status 0, the value entering treats as success.
      case 45:
        // Byte 32 is payload byte 0: a 28-byte header, then the 4-byte local-parameter header.
        if (d.u8_at(32) != 0) mode_ = 1;
        resp = 46;
        st = static_cast<uint8_t>(mode_.load());
        break;
      case 47: resp = 48; st = 1; break;
      case 100: resp = 145; st = 1; break;
      case 101: resp = 146; mode_ = 0; break;
      case 109: resp = 155; st = 0; break;
      default: return {};
    }
    std::lock_guard<std::mutex> lock(mu_);
    if (status_.count(id)) st = status_[id];
    if (reply_id_.count(id)) resp = reply_id_[id];
    std::vector<uint8_t> reply = bttest::make_record(resp, {st, 0, 0, 0});
    // Truncation after building. For example, 28 keeps the header only, so the status byte at 32
    // is missing.
    if (reply_size_.count(id)) reply.resize(reply_size_[id]);
    return reply;
  }

  std::string addr_file_;
  std::atomic<int> mode_{0};
  std::map<uint32_t, uint8_t> status_;
  std::map<uint32_t, uint32_t> reply_id_;
  std::map<uint32_t, size_t> reply_size_;
  std::function<void(const Datagram&)> hook_;
  mutable std::mutex mu_;
  std::vector<std::string> file_seen_;
  // Destroyed first, so its thread no longer calls answer while the maps and mutex go away.
  FakeStackServer server_;  // last: its thread stops before the rest goes
};

// The request record as it goes out: the cleared header with identifier and
// src_mod 2, the local-parameter header, then payload_size payload bytes.
std::string request_hex(uint32_t msg_id, const std::vector<uint8_t>& payload, size_t total) {
  // Example: request_hex(45, {1}, 34) gives bytes 4–7 = 45, byte 12 = 2, byte 28 = 1, bytes 30–31
  // = 6 (34 - 28) in host order, byte 32 = 1 and byte 33 = 0. A 28-byte request gets no
  // local-parameter header.
  std::vector<uint8_t> r(total, 0);
  memcpy(&r[4], &msg_id, 4);
  r[12] = 2;
  if (total > 28) {
    r[28] = 1;
    uint16_t msg_len = static_cast<uint16_t>(total - 28);
    memcpy(&r[30], &msg_len, 2);
    std::copy(payload.begin(), payload.end(), r.begin() + 32);
  }
  return bttest::hex(r);
}

class TestMode : public ::testing::Test {
 protected:
  // Each test starts with "OLDOLD" in the file. TearDown restores the process-wide cell that
  // writeBTAddr or other calls may have changed.
  void SetUp() override { root_.write_file("/data/BT_Addr", kOldFile); }
  void TearDown() override { QRL_FacWriteBtAddr(kLoadTime); }
  std::string addr_file() const { return root_.path("/data/BT_Addr"); }
  // Error lines under the library's tag, in logged order, so tests can assert the exact failure
  // path.
  std::vector<std::string> errors(const LogCapture& log) const {
    std::vector<std::string> out;
    for (const bttest::LogLine& l : log.with_tag(kTag)) {
      if (l.priority == kError) out.push_back(l.text);
    }
    return out;
  }
  bttest::TempSysroot root_;
};

// Both queries send 45 with payload 0 from the abstract name, shown with a leading @. The answer
// follows the server's mode.
TEST_F(TestMode, QueryReportsTheServersMode) {
  ScriptedServer server(addr_file());
  EXPECT_EQ(0, queryTestMode());
  server.set_mode(1);
  EXPECT_EQ(1, queryTestMode());
  std::vector<Datagram> got = server.received();
  ASSERT_EQ(2u, got.size());
  for (const Datagram& d : got) {
    EXPECT_EQ("@bt.bttm.client", d.sender);
    EXPECT_EQ(request_hex(45, {0}, 34), bttest::hex(d.bytes));
  }
}

// Five requests: the query, then the four entry steps. The file is checked at two points: still
// old when the port switch (index 1) arrives, and already the address when power-on (index 2)
// arrives.
TEST_F(TestMode, EnteringSendsItsSequenceAndWritesTheAddressJustBeforePowerOn) {
  ScriptedServer server(addr_file());
  LogCapture log;
  EXPECT_EQ(1, enableTestMode(1, kAddr));
  std::vector<Datagram> got = server.received();
  ASSERT_EQ(5u, got.size());
  EXPECT_EQ(request_hex(45, {0}, 34), bttest::hex(got[0].bytes)) << "the query first";
  EXPECT_EQ(request_hex(47, {1}, 34), bttest::hex(got[1].bytes)) << "switch server port";
  EXPECT_EQ(request_hex(100, {}, 28), bttest::hex(got[2].bytes)) << "power on";
  EXPECT_EQ(request_hex(109, {3, 0, 0, 0}, 36), bttest::hex(got[3].bytes)) << "scan mode";
  EXPECT_EQ(request_hex(45, {1}, 34), bttest::hex(got[4].bytes)) << "test mode on";
  for (const Datagram& d : got) EXPECT_EQ("@bt.bttm.client", d.sender);

  std::vector<std::string> files = server.file_at_request();
  ASSERT_EQ(5u, files.size());
  EXPECT_EQ(kOldFile, files[1]) << "not yet written at the port switch";
  EXPECT_EQ(bytes(kAddr, 6), files[2]) << "written before power on";
  EXPECT_TRUE(errors(log).empty());
  EXPECT_EQ(1, server.mode());
  EXPECT_EQ(1, queryTestMode());
}

// With a null address, the cell's load-time value is what reaches the file before power-on.
TEST_F(TestMode, EnteringWithoutAddressWritesTheFactoryAddress) {
  ScriptedServer server(addr_file());
  EXPECT_EQ(1, enableTestMode(1, nullptr));
  std::vector<std::string> files = server.file_at_request();
  ASSERT_EQ(5u, files.size());
  EXPECT_EQ(bytes(kLoadTime, 6), files[2]);
}

// writeBTAddr sets the cell to kAddr; the file is then reset so leaving's own write can be seen.
// The file is old at power-off (index 1) and holds kAddr by switch-back (index 2). Power-off
// cleared the server's mode, so the final query gives 0.
TEST_F(TestMode, LeavingPowersOffWritesTheCellAndSwitchesBack) {
  ScriptedServer server(addr_file());
  server.set_mode(1);
  // The cell as writeBTAddr left it is what leaving writes back.
  ASSERT_EQ(1, writeBTAddr(kAddr));
  root_.write_file("/data/BT_Addr", kOldFile);
  EXPECT_EQ(1, enableTestMode(0, nullptr));
  std::vector<Datagram> got = server.received();
  ASSERT_EQ(3u, got.size());
  EXPECT_EQ(request_hex(45, {0}, 34), bttest::hex(got[0].bytes));
  EXPECT_EQ(request_hex(101, {}, 28), bttest::hex(got[1].bytes)) << "power off";
  EXPECT_EQ(request_hex(47, {0}, 34), bttest::hex(got[2].bytes)) << "switch back port";
  std::vector<std::string> files = server.file_at_request();
  EXPECT_EQ(kOldFile, files[1]);
  EXPECT_EQ(bytes(kAddr, 6), files[2]);
  EXPECT_EQ(0, queryTestMode());
}

// Only the query is sent each time and 0 is returned. The file keeps its fixture content.
TEST_F(TestMode, ModeAlreadyAsRequestedSendsNothingMore) {
  ScriptedServer server(addr_file());
  server.set_mode(1);
  LogCapture log;
  EXPECT_EQ(0, enableTestMode(1, kAddr));
  EXPECT_TRUE(log.has(kTag, kWarn, "Test mode is already enabled/disabled"));
  server.set_mode(0);
  EXPECT_EQ(0, enableTestMode(0, kAddr));
  EXPECT_EQ((std::vector<uint32_t>{45, 45}), server.ids());
  EXPECT_EQ(kOldFile, server.file_at_request().back());
}

// One refused entry step: the request, the status it is answered with, the identifiers expected,
// and the exact error lines expected.
struct RefusedStep {
  uint32_t req;
  uint8_t status;
  std::vector<uint32_t> sent;
  std::vector<std::string> lines;
};

// Power-on and the port switch fail on status 0, but the scan-mode step fails on any non-zero
// status, hence 5. A fresh server per case starts with the mode off, so the query never matches 1.
TEST_F(TestMode, RefusedStepEndsTheEntrySequence) {
  const RefusedStep cases[] = {
      {47, 0, {45, 47}, {"Switch port failed"}},
      {100, 0, {45, 47, 100}, {"Power on failed"}},
      {109, 5, {45, 47, 100, 109}, {"write scanable mode failed : 5"}},
  };
  for (const RefusedStep& c : cases) {
    ScriptedServer server(addr_file());
    server.status(c.req, c.status);
    LogCapture log;
    EXPECT_EQ(-1, enableTestMode(1, kAddr)) << c.req;
    EXPECT_EQ(c.sent, server.ids()) << c.req;
    EXPECT_EQ(c.lines, errors(log)) << c.req;
  }
}

// The mode is on, so leaving runs power-off and the file write, then stops when switch-back
// answers 0.
TEST_F(TestMode, RefusedSwitchBackEndsLeaving) {
  ScriptedServer server(addr_file());
  server.set_mode(1);
  server.status(47, 0);
  LogCapture log;
  EXPECT_EQ(-1, enableTestMode(0, nullptr));
  EXPECT_EQ((std::vector<uint32_t>{45, 101, 47}), server.ids());
  EXPECT_EQ(std::vector<std::string>{"Switch back port failed"}, errors(log));
}

// A wrong identifier logs send_req_to_bt's line, then the step's own line. The third block
// restores the file because the second block wrote kAddr. The power-off mismatch stops leaving
// before the factory address is written.
TEST_F(TestMode, ResponseWithAnotherIdentifierEndsTheStep) {
  {
    ScriptedServer server(addr_file());
    server.reply_id(47, 99);
    LogCapture log;
    EXPECT_EQ(-1, enableTestMode(1, kAddr));
    EXPECT_EQ((std::vector<uint32_t>{45, 47}), server.ids());
    EXPECT_EQ((std::vector<std::string>{"received message 99 is not match resp=48",
                                        "Switch server port failed"}),
              errors(log));
  }
  {
    ScriptedServer server(addr_file());
    server.reply_id(109, 156);
    LogCapture log;
    EXPECT_EQ(-1, enableTestMode(1, kAddr));
    EXPECT_EQ((std::vector<std::string>{"received message 156 is not match resp=155",
                                        "send_req_to_bt()"}),
              errors(log));
  }
  {
    root_.write_file("/data/BT_Addr", kOldFile);
    ScriptedServer server(addr_file());
    server.set_mode(1);
    server.reply_id(101, 145);
    LogCapture log;
    EXPECT_EQ(-1, enableTestMode(0, nullptr));
    EXPECT_EQ((std::vector<uint32_t>{45, 101}), server.ids());
    EXPECT_EQ(kOldFile, read_head(addr_file())) << "the file is not rewritten";
  }
}

// A response shorter than its layout leaves the request's own bytes in the
// record (the switch request's byte 1 would read as success): it is no
// answer. The power-off confirmation is known by its identifier alone.
TEST_F(TestMode, ShortResponseIsNoAnswer) {
  struct Case {
    int enable;
    uint32_t req;
    size_t size;
    int result;
    std::vector<uint32_t> sent;
    std::vector<std::string> lines;
  };
  // Worked sizes: a 28-byte reply is below the 33 the port switch needs. A 32-byte reply fails the
  // query, which then differs from 1, so entering runs to its last 45 and fails there too.
  // Power-off needs only 8 bytes, so 28 passes and 7 fails.
  const Case cases[] = {
      {1, 47, 28, -1, {45, 47}, {"wait 48 failed", "Switch server port failed"}},
      // The query fails, and so does entering's last step.
      {1, 45, 32, -1, {45, 47, 100, 109, 45},
       {"wait 46 failed", "Test command failed", "wait 46 failed"}},
      {0, 101, 28, 1, {45, 101, 47}, {}},
      {0, 101, 7, -1, {45, 101}, {"wait 146 failed"}},
  };
  // Each case resets the file and starts the server in the opposite mode, so the sequence is not
  // skipped as already done.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.req);
    root_.write_file("/data/BT_Addr", kOldFile);
    ScriptedServer server(addr_file());
    server.set_mode(c.enable == 0 ? 1 : 0);
    server.reply_size(c.req, c.size);
    LogCapture log;
    EXPECT_EQ(c.result, enableTestMode(c.enable, kAddr));
    EXPECT_EQ(c.sent, server.ids());
    EXPECT_EQ(c.lines, errors(log));
  }
}

// The query is answered with 47's identifier. Leaving is then attempted because -1 differs from 0,
// which is why 45 appears twice in the identifiers.
TEST_F(TestMode, FailedQueryGivesMinusOneAndTheSequenceIsAttempted) {
  ScriptedServer server(addr_file());
  server.reply_id(45, 47);
  LogCapture log;
  EXPECT_EQ(-1, queryTestMode());
  EXPECT_EQ((std::vector<std::string>{"received message 47 is not match resp=46",
                                      "Test command failed"}),
            errors(log));
  // -1 is neither on nor off: leaving is attempted in full.
  EXPECT_EQ(1, enableTestMode(0, nullptr));
  EXPECT_EQ((std::vector<uint32_t>{45, 45, 101, 47}), server.ids());
}

// The failed open stops entering after the port switch, so power-on is never sent and the open
// failure is the only error.
TEST_F(TestMode, MissingAddressFileStopsBeforePowerOn) {
  unlink(addr_file().c_str());
  ScriptedServer server(addr_file());
  LogCapture log;
  EXPECT_EQ(-1, enableTestMode(1, kAddr));
  EXPECT_EQ((std::vector<uint32_t>{45, 47}), server.ids());
  EXPECT_EQ(std::vector<std::string>{"open /data/BT_Addr failed : ferror=2"}, errors(log));
}

// The address write fails at flush, and entering stops after the port switch, before power-on.
TEST_F(TestMode, UnwritableAddressFileStopsBeforePowerOn) {
  unlink(addr_file().c_str());
  ASSERT_EQ(0, symlink("/dev/full", addr_file().c_str()));
  ScriptedServer server(addr_file());
  LogCapture log;
  EXPECT_EQ(-1, enableTestMode(1, kAddr)) << "no power-on with a stale address";
  EXPECT_EQ((std::vector<uint32_t>{45, 47}), server.ids());
  EXPECT_EQ(std::vector<std::string>{"fwrite failed : ferror=1"}, errors(log));
}

// enableTestMode's own query logs the query's connect line first, then the session's connect fails
// with its own line.
TEST_F(TestMode, AbsentServerFailsAtConnect) {
  LogCapture log;
  EXPECT_EQ(-1, queryTestMode());
  EXPECT_EQ(std::vector<std::string>{"Failed to connect to BT server socket"}, errors(log));
  log.clear();
  // The failed query (-1) differs from 1, so entering is attempted.
  EXPECT_EQ(-1, enableTestMode(1, kAddr));
  EXPECT_EQ((std::vector<std::string>{"Failed to connect to BT server socket",
                                      "failed to connect to bt server"}),
            errors(log));
}

// With the abstract name already held, binding fails with EADDRINUSE. No socket exists, so no
// fchmod line follows and nothing reaches the server.
TEST_F(TestMode, HeldNameFailsAtOpen) {
  ScriptedServer server(addr_file());
  bttest::AbstractNameHolder holder("bt.bttm.client");
  ASSERT_TRUE(holder.ok());
  LogCapture log;
  EXPECT_EQ(-1, queryTestMode());
  EXPECT_EQ(std::vector<std::string>{"openSocket failed : Address already in use, errno=98"},
            errors(log))
      << "no socket, so no fchmod";
  EXPECT_EQ(-1, enableTestMode(1, kAddr));
  EXPECT_TRUE(server.ids().empty());
}

// The hook holds the power-on reply for 600 ms, so the caller's socket stays bound while the test
// thread queries. The test waits up to 300 × 10 ms for that point. The second call fails at open,
// and the first still completes with 1.
TEST_F(TestMode, SecondCallDuringAWaitFailsAtOpen) {
  ScriptedServer server(addr_file());
  std::atomic<bool> waiting{false};
  server.on_request([&waiting](const Datagram& d) {
    if (d.msg_id() == 100) {
      waiting = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(600));
    }
  });
  int entered = -2;
  std::thread caller([&] { entered = enableTestMode(1, kAddr); });
  for (int i = 0; i < 300 && !waiting; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(waiting);
  LogCapture log;
  EXPECT_EQ(-1, queryTestMode());
  caller.join();
  EXPECT_EQ(1, entered);
  EXPECT_TRUE(log.has(kTag, kError, "openSocket failed : Address already in use, errno=98"));
}

// Covers absent server, entering, leaving, already off, refused power-on and a mismatched query.
// The descriptor count must return to its level after each group. The hook checks on the server's
// thread, mid-call, that the inheritable set is unchanged.
TEST_F(TestMode, EveryPathClosesItsSocket) {
  int before = bttest::open_descriptors();
  // While a call runs, a program started from another thread would inherit
  // nothing of it (both outlive the server's thread, which checks).
  const std::vector<int> inheritable = bttest::inheritable_descriptors();
  std::atomic<int> inherited_during_calls{0};
  EXPECT_EQ(-1, queryTestMode());  // absent server
  {
    ScriptedServer server(addr_file());
    int with_server = bttest::open_descriptors();
    server.on_request([&](const Datagram&) {
      if (bttest::inheritable_descriptors() != inheritable) ++inherited_during_calls;
    });
    EXPECT_EQ(1, enableTestMode(1, kAddr));
    EXPECT_EQ(1, enableTestMode(0, nullptr));
    EXPECT_EQ(0, enableTestMode(0, nullptr));
    server.status(100, 0);
    EXPECT_EQ(-1, enableTestMode(1, kAddr));
    server.reply_id(45, 1);
    EXPECT_EQ(-1, queryTestMode());
    EXPECT_EQ(with_server, bttest::open_descriptors());
    EXPECT_EQ(0, inherited_during_calls.load());
  }
  EXPECT_EQ(before, bttest::open_descriptors());
}

// The second argument is ignored, and connecting the same socket again succeeds. An unbound client
// reaches the server, and -1 as the descriptor gives -1.
TEST_F(TestMode, SwitchServerPortConnectsTheGivenSocket) {
  ScriptedServer server(addr_file());
  int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(fd, switchServerPort(fd, 12345));
  EXPECT_EQ(fd, switchServerPort(fd, 0)) << "connecting again is allowed";
  EXPECT_EQ(4, send(fd, "ping", 4, 0));
  ASSERT_TRUE(server.wait_for(1));
  std::vector<uint8_t> got = server.received()[0].bytes;
  EXPECT_EQ("ping", std::string(got.begin(), got.end()));
  close(fd);
  EXPECT_EQ(-1, switchServerPort(-1, 0));
}

TEST_F(TestMode, EmulatorKeepsTheModeAndCanRefuseAStep) {
  bttest::Emulator emu;
  ASSERT_TRUE(emu.ready());
  EXPECT_EQ(0, queryTestMode());
  EXPECT_EQ(1, enableTestMode(1, kAddr));
  EXPECT_EQ(1, queryTestMode());
  unsigned char file[6] = {0};
  EXPECT_EQ(1, readBTAddr(file));
  EXPECT_EQ(bytes(kAddr, 6), bytes(file, 6));
  EXPECT_EQ(1, enableTestMode(0, nullptr));
  EXPECT_EQ(0, queryTestMode());

  ASSERT_TRUE(emu.control("status 100 0"));
  LogCapture log;
  EXPECT_EQ(-1, enableTestMode(1, kAddr));
  EXPECT_TRUE(log.has(kTag, kError, "Power on failed"));
  ASSERT_TRUE(emu.control("answer 100"));
  ASSERT_TRUE(emu.control("reply-id 47 99"));
  EXPECT_EQ(-1, enableTestMode(1, kAddr));
  EXPECT_TRUE(log.has(kTag, kError, "received message 99 is not match resp=48"));
  ASSERT_TRUE(emu.control("reset"));
  ASSERT_TRUE(emu.control("set testmode 1"));
  EXPECT_EQ(1, queryTestMode());

  // The emulator's output names each request with its byte count, which must equal the library's
  // three wire sizes: 28, 36 and 34.
  std::string seen = emu.output();
  EXPECT_NE(std::string::npos, seen.find("TESTMODE_POWERON(100) 28 bytes")) << seen;
  EXPECT_NE(std::string::npos, seen.find("TESTMODE_WRITE_SCAN_ENABLE(109) 36 bytes")) << seen;
  EXPECT_NE(std::string::npos, seen.find("TESTMODE_SWITCH_PORT(47) 34 bytes")) << seen;
}

}  // namespace
