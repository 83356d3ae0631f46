// The timed receive: how the time limit reaches select, a wait that a signal
// interrupts, cut and empty datagrams, and descriptors outside the read set.
//
// This program defines select itself: the library binds to it, so each test
// sees exactly the descriptor count and time value the library passes, and
// can stand in for a select that reports a descriptor ready.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "ext_interlayer.h"
#include "ilm_message.h"
#include "test_support.h"

namespace {

struct SelectCall {
  int nfds;
  bool has_limit;
  timeval limit;           // as passed in
  const timeval* object;   // which time value object
};

std::mutex g_calls_mu;
std::vector<SelectCall> g_calls;
std::atomic<bool> g_report_ready{false};  // answer 1 without waiting

std::vector<SelectCall> select_calls() {
  std::lock_guard<std::mutex> lock(g_calls_mu);
  return g_calls;
}

void clear_select_calls() {
  std::lock_guard<std::mutex> lock(g_calls_mu);
  g_calls.clear();
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int select(int nfds, fd_set* readfds, fd_set* writefds, fd_set* exceptfds,
                      struct timeval* timeout) {
  using SelectFn = int (*)(int, fd_set*, fd_set*, fd_set*, struct timeval*);
  static SelectFn real = reinterpret_cast<SelectFn>(dlsym(RTLD_NEXT, "select"));
  {
    std::lock_guard<std::mutex> lock(g_calls_mu);
    SelectCall call{nfds, timeout != nullptr, {0, 0}, timeout};
    if (timeout != nullptr) call.limit = *timeout;
    g_calls.push_back(call);
  }
  if (g_report_ready) return 1;
  return real(nfds, readfds, writefds, exceptfds, timeout);
}

namespace {

using bttest::LogCapture;
using bttest::LogLine;
using Clock = std::chrono::steady_clock;

long ms_since(Clock::time_point start) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

class Receive : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_select_calls();
    g_report_ready = false;
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_DGRAM, 0, fds_));
  }
  void TearDown() override {
    g_report_ready = false;
    close(fds_[0]);
    close(fds_[1]);
  }
  int reader() const { return fds_[0]; }
  int writer() const { return fds_[1]; }
  int fds_[2] = {-1, -1};
};

std::vector<LogLine> untagged(const LogCapture& log) { return log.with_tag(""); }

// One receive that must fail; the lines it logged.
std::vector<LogLine> failed_receive_lines(int fd, unsigned timeout_ms) {
  LogCapture log;
  std::vector<uint8_t> buf(ILM_RECORD_SIZE);
  EXPECT_EQ(-1, recv_message_timeout(fd, buf.data(), timeout_ms)) << fd;
  return untagged(log);
}

// The one line, at error priority, that a failed receive wrote.
void expect_error_line(const std::vector<LogLine>& lines, const std::string& text,
                       const std::string& note = "") {
  ASSERT_EQ(1u, lines.size()) << note;
  EXPECT_EQ(6, lines[0].priority) << note;
  EXPECT_EQ(text, lines[0].text) << note;
}

TEST_F(Receive, TimeLimitIsSplitIntoSecondsAndMicroseconds) {
  struct Case {
    unsigned ms;
    time_t sec;
    suseconds_t usec;
  };
  const Case cases[] = {{1500, 1, 500000}, {999, 0, 999000}, {1000, 1, 0},   {1, 0, 1000},
                        {4294967295u, 4294967, 295000}};
  std::vector<uint8_t> buf(ILM_RECORD_SIZE);
  for (const Case& c : cases) {
    // A datagram is waiting, so select returns at once with what it got.
    ASSERT_EQ(1, write(writer(), "m", 1));
    clear_select_calls();
    EXPECT_EQ(1, recv_message_timeout(reader(), buf.data(), c.ms));
    std::vector<SelectCall> calls = select_calls();
    ASSERT_EQ(1u, calls.size()) << c.ms;
    EXPECT_EQ(reader() + 1, calls[0].nfds);
    ASSERT_TRUE(calls[0].has_limit) << c.ms;
    EXPECT_EQ(c.sec, calls[0].limit.tv_sec) << c.ms;
    EXPECT_EQ(c.usec, calls[0].limit.tv_usec) << c.ms;
  }
}

TEST_F(Receive, ZeroLimitAndRecvMessageWaitWithoutLimit) {
  std::vector<uint8_t> buf(ILM_RECORD_SIZE);
  ASSERT_EQ(1, write(writer(), "a", 1));
  EXPECT_EQ(1, recv_message_timeout(reader(), buf.data(), 0));
  ASSERT_EQ(1, write(writer(), "b", 1));
  EXPECT_EQ(1, recv_message(reader(), buf.data()));
  EXPECT_EQ('b', buf[0]);
  std::vector<SelectCall> calls = select_calls();
  ASSERT_EQ(2u, calls.size());
  EXPECT_FALSE(calls[0].has_limit);
  EXPECT_FALSE(calls[1].has_limit);
}

TEST_F(Receive, LimitPassingWithoutDatagramFailsWithTimeoutLine) {
  Clock::time_point start = Clock::now();
  std::vector<LogLine> lines = failed_receive_lines(reader(), 150);
  EXPECT_GE(ms_since(start), 140);
  expect_error_line(lines,
                    "recv_message_timeout@125:[EXT][ext_interlayer][recvMessage()]: select() timeout");
}

void on_signal(int) {}

// Interrupts the calling thread's wait: after delay_ms a signal without
// SA_RESTART, then, when send_after_ms > 0, a datagram.
class Interrupter {
 public:
  Interrupter(int writer, int signal_ms, int send_after_ms) {
    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = on_signal;
    sigaction(SIGUSR1, &sa, &old_);
    pthread_t target = pthread_self();
    thread_ = std::thread([=] {
      std::this_thread::sleep_for(std::chrono::milliseconds(signal_ms));
      pthread_kill(target, SIGUSR1);
      if (send_after_ms > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(send_after_ms));
        ssize_t ignored = write(writer, "late", 4);
        (void)ignored;
      }
    });
  }
  ~Interrupter() {
    thread_.join();
    sigaction(SIGUSR1, &old_, nullptr);
  }

 private:
  struct sigaction old_;
  std::thread thread_;
};

// True where an interrupted select leaves the time that remained in its time
// value, as the Linux kernel does; the case below checks the wait against
// that. User-mode emulators (qemu-user) hand the value back unchanged.
static bool select_leaves_remaining_time(int reader) {
  using SelectFn = int (*)(int, fd_set*, fd_set*, fd_set*, struct timeval*);
  SelectFn real = reinterpret_cast<SelectFn>(dlsym(RTLD_NEXT, "select"));
  fd_set set;
  FD_ZERO(&set);
  FD_SET(reader, &set);
  struct timeval limit = {1, 0};
  int ready;
  {
    Interrupter interrupt(-1, 50, 0);
    ready = real(reader + 1, &set, nullptr, nullptr, &limit);
  }
  return ready < 0 && errno == EINTR && (limit.tv_sec < 1 || limit.tv_usec != 0);
}

TEST_F(Receive, SignalResumesTheWaitWithTheTimeThatRemained) {
  if (!select_leaves_remaining_time(reader())) {
    GTEST_SKIP() << "select here keeps the time value after a signal (user-mode emulation)";
  }
  LogCapture log;
  std::vector<uint8_t> buf(ILM_RECORD_SIZE);
  Clock::time_point start = Clock::now();
  {
    Interrupter interrupt(writer(), 300, 0);
    EXPECT_EQ(-1, recv_message_timeout(reader(), buf.data(), 1000));
  }
  long elapsed = ms_since(start);
  // The whole limit, once: not cut short at the signal, not restarted.
  EXPECT_GE(elapsed, 950);
  EXPECT_LT(elapsed, 1250);

  std::vector<SelectCall> calls = select_calls();
  ASSERT_EQ(2u, calls.size()) << "one wait, resumed once";
  EXPECT_EQ(calls[0].object, calls[1].object) << "the same time value object";
  long first_us = calls[0].limit.tv_sec * 1000000L + calls[0].limit.tv_usec;
  long second_us = calls[1].limit.tv_sec * 1000000L + calls[1].limit.tv_usec;
  EXPECT_EQ(1000000L, first_us);
  EXPECT_GT(second_us, 500000L);
  EXPECT_LT(second_us, 800000L) << "the time that remained, not the full limit";

  std::vector<LogLine> lines = untagged(log);
  expect_error_line(lines,
                    "recv_message_timeout@125:[EXT][ext_interlayer][recvMessage()]: select() timeout",
                    "an interrupted wait logs nothing");
}

TEST_F(Receive, DatagramAfterASignalIsStillReceived) {
  std::vector<uint8_t> buf(ILM_RECORD_SIZE, 0);
  {
    Interrupter interrupt(writer(), 100, 200);
    EXPECT_EQ(1, recv_message_timeout(reader(), buf.data(), 2000));
  }
  EXPECT_EQ(0, memcmp(buf.data(), "late", 4));
}

TEST_F(Receive, LongDatagramIsCutToOneRecord) {
  std::vector<uint8_t> big(3000);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 13 + 1);
  ASSERT_EQ(static_cast<ssize_t>(big.size()), send(writer(), big.data(), big.size(), 0));
  std::vector<uint8_t> buf(3000, 0xEE);
  EXPECT_EQ(1, recv_message_timeout(reader(), buf.data(), 1000));
  EXPECT_TRUE(std::equal(big.begin(), big.begin() + ILM_RECORD_SIZE, buf.begin()));
  for (size_t i = ILM_RECORD_SIZE; i < buf.size(); ++i) {
    ASSERT_EQ(0xEE, buf[i]) << "byte " << i << " lies beyond the record and is not written";
  }
  // The rest of the datagram is gone: nothing else waits.
  EXPECT_EQ(-1, recv(reader(), buf.data(), buf.size(), MSG_DONTWAIT));
}

TEST_F(Receive, ZeroLengthDatagramFailsWithOneLine) {
  ASSERT_EQ(0, send(writer(), "", 0, 0));
  LogCapture log;
  errno = EAGAIN;  // an older call's error must not choose the line
  std::vector<uint8_t> buf(ILM_RECORD_SIZE);
  EXPECT_EQ(-1, recv_message_timeout(reader(), buf.data(), 1000));
  std::vector<LogLine> lines = untagged(log);
  expect_error_line(
      lines,
      "recv_message_timeout@121:[EXT][ext_interlayer][recvMessage()]: recvfrom() failed - Success "
      "(errno=0l)");
}

TEST_F(Receive, ReadyButEmptyNonBlockingSocketGivesTheEagainLine) {
  ASSERT_EQ(0, fcntl(reader(), F_SETFL, O_NONBLOCK));
  g_report_ready = true;  // select claims a datagram that is not there
  std::vector<LogLine> lines = failed_receive_lines(reader(), 1000);
  expect_error_line(lines,
                    "recv_message_timeout@119:[EXT][ext_interlayer][recvMessage()]: EAGAIN - "
                    "Resource temporarily unavailable(errno=11)");
}

// On a blocking socket too, the receive after select does not wait: a
// datagram that another reader took first ends the call within its limit.
// (Should the receive wait after all, a datagram comes after 3 s and fails
// the case.)
TEST_F(Receive, ReadyButEmptyBlockingSocketDoesNotWait) {
  g_report_ready = true;
  std::atomic<bool> returned{false};
  std::thread rescue([this, &returned] {
    for (int i = 0; i < 300 && !returned; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!returned) {
      ssize_t ignored = write(writer(), "late", 4);
      (void)ignored;
    }
  });
  std::vector<LogLine> lines = failed_receive_lines(reader(), 1000);
  returned = true;
  rescue.join();
  expect_error_line(lines,
                    "recv_message_timeout@119:[EXT][ext_interlayer][recvMessage()]: EAGAIN - "
                    "Resource temporarily unavailable(errno=11)");
}

TEST_F(Receive, FailedSelectLogsTheErrnoAsUnsigned) {
  int fd = dup(reader());
  ASSERT_GE(fd, 0);
  close(fd);  // a number below 1024 that names nothing
  std::vector<LogLine> lines = failed_receive_lines(fd, 1000);
  expect_error_line(lines,
                    "recv_message_timeout@127:[EXT][ext_interlayer][recvMessage()]: select() "
                    "failed - Bad file descriptor (errno=9l)");
}

TEST_F(Receive, DescriptorOutsideTheReadSetIsRefused) {
  for (int fd : {-1, -100, FD_SETSIZE, FD_SETSIZE + 500}) {
    std::vector<LogLine> lines = failed_receive_lines(fd, 1000);
    expect_error_line(lines,
                      "recv_message_timeout@92:[EXT][ext_interlayer][recvMessage()]: invalid "
                      "parameter - socketfd[" + std::to_string(fd) + "]",
                      std::to_string(fd));
  }
  EXPECT_TRUE(select_calls().empty()) << "no read set was built for them";
}

TEST_F(Receive, OpenDescriptorAbove1023IsRefusedAndItsDatagramKept) {
  rlimit lim;
  ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &lim));
  if (lim.rlim_cur <= static_cast<rlim_t>(FD_SETSIZE) + 10) {
    lim.rlim_cur = lim.rlim_max;
    if (lim.rlim_cur <= static_cast<rlim_t>(FD_SETSIZE) + 10 ||
        setrlimit(RLIMIT_NOFILE, &lim) != 0) {
      GTEST_SKIP() << "no descriptors above 1023 allowed here";
    }
  }
  int high = dup2(reader(), FD_SETSIZE + 5);
  ASSERT_EQ(FD_SETSIZE + 5, high);
  ASSERT_EQ(4, write(writer(), "kept", 4));
  std::vector<uint8_t> buf(ILM_RECORD_SIZE);
  EXPECT_EQ(-1, recv_message_timeout(high, buf.data(), 0));
  EXPECT_TRUE(select_calls().empty());
  char got[8];
  EXPECT_EQ(4, recv(reader(), got, sizeof(got), MSG_DONTWAIT)) << "the datagram still waits";
  close(high);
}

}  // namespace
