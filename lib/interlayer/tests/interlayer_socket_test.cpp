// Creating, closing and sending on local datagram sockets, and the log lines
// of each failure.
#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cutils/sockets.h>

#include <string>
#include <vector>

#include "ext_interlayer.h"
#include "ilm_message.h"
#include "test_support.h"

namespace {

using bttest::LogCapture;
using bttest::LogLine;

// Priorities as LogCapture records them: info lines carry 4 and error lines carry 6.
constexpr int kInfo = 4;
constexpr int kError = 6;

// Lines of this library: no tag.
std::vector<LogLine> untagged(const LogCapture& log) { return log.with_tag(""); }

// Receives one waiting datagram without blocking; empty when none waits.
std::vector<uint8_t> take_datagram(int fd) {
  // recv truncates any datagram longer than these 4096 bytes.
  std::vector<uint8_t> buf(4096);
  // MSG_DONTWAIT makes recv return -1 at once when nothing is queued, so the test never blocks.
  ssize_t n = recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
  // An error (-1) and a zero-length datagram both give an empty vector, so "empty" means no bytes
  // arrived.
  buf.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return buf;
}

// Checks three things about creation: neither socket leaks into started programs, both are
// datagram sockets, and one send and receive round trip works, with a single log line in all.
TEST(SocketCreate, ServerAndClientExchangeOverAbstractName) {
  LogCapture log;
  // Taken before either socket exists, so that an inheritable new descriptor would show up as a
  // difference at the next check.
  const std::vector<int> inheritable = bttest::inheritable_descriptors();
  int server = create_server_socket("bt.test.ext", ANDROID_SOCKET_NAMESPACE_ABSTRACT);
  ASSERT_GE(server, 0);
  int client = create_client_socket("bt.test.ext", ANDROID_SOCKET_NAMESPACE_ABSTRACT);
  ASSERT_GE(client, 0);
  EXPECT_EQ(inheritable, bttest::inheritable_descriptors())
      << "programs the caller starts inherit neither socket";

  int type = 0;
  socklen_t len = sizeof(type);
  ASSERT_EQ(0, getsockopt(client, SOL_SOCKET, SO_TYPE, &type, &len));
  EXPECT_EQ(SOCK_DGRAM, type) << "the sockets are datagram sockets";

  const char text[] = "one message";
  // send_message returns 1 on success. sizeof(text) counts the terminating NUL, 12 bytes here, so
  // the received buffer can be compared as a C string.
  EXPECT_EQ(1, send_message(client, text, sizeof(text)));
  // The buffer is a full record size because recv_message is given no length to bound its write.
  std::vector<uint8_t> buf(ILM_RECORD_SIZE, 0);
  EXPECT_EQ(1, recv_message(server, buf.data()));
  EXPECT_STREQ(text, reinterpret_cast<const char*>(buf.data()));

  // Entering server creation is logged at info, without a "%s@%d:" part;
  // success logs nothing else.
  std::vector<LogLine> lines = untagged(log);
  // Exactly one line over both creations, the send and the receive: client creation, send_message
  // and recv_message log nothing when they succeed.
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ(kInfo, lines[0].priority);
  EXPECT_EQ("[EXT][ext_interlayer][create_server_socket()][+]", lines[0].text);

  // close_socket returns close's result of 0 for each valid descriptor.
  EXPECT_EQ(0, close_socket(client));
  EXPECT_EQ(0, close_socket(server));
}

// In the filesystem namespace the name is a path, and the socket file must appear exactly there.
TEST(SocketCreate, FilesystemNameIsUsedAsGiven) {
  bttest::TempSysroot root;
  // A path the caller gives is never moved under the sysroot.
  std::string path = root.root() + "/ext.sock";
  int server = create_server_socket(path.c_str(), ANDROID_SOCKET_NAMESPACE_FILESYSTEM);
  ASSERT_GE(server, 0);
  // F_OK only tests that the socket file exists at the given path.
  EXPECT_EQ(0, access(path.c_str(), F_OK)) << "socket file at the given path";
  int client = create_client_socket(path.c_str(), ANDROID_SOCKET_NAMESPACE_FILESYSTEM);
  ASSERT_GE(client, 0);
  EXPECT_EQ(1, send_message(client, "x", 1));
  // The one-byte datagram arrives whole and alone.
  EXPECT_EQ(std::vector<uint8_t>{'x'}, take_datagram(server));
  close_socket(client);
  close_socket(server);
}

// A failed create's lines: count of them, the last at error priority with
// this text.
void expect_failure_line(const std::vector<LogLine>& lines, size_t count, const std::string& text) {
  // Because this is an ASSERT inside a helper, a wrong count ends only the helper. Callers that
  // must stop as well wrap it in ASSERT_NO_FATAL_FAILURE.
  ASSERT_EQ(count, lines.size());
  EXPECT_EQ(kError, lines.back().priority);
  EXPECT_EQ(text, lines.back().text);
}

// No server is bound to this abstract name, so the connect is refused with errno 111. Client
// creation logs no entry line, so the error is the only line.
TEST(SocketCreate, ClientToAbsentNameFailsWithItsLine) {
  LogCapture log;
  errno = 0;
  int fd = create_client_socket("bt.test.nobody", ANDROID_SOCKET_NAMESPACE_ABSTRACT);
  EXPECT_LT(fd, 0);
  expect_failure_line(untagged(log), 1,
                      "create_client_socket@60:[EXT][ext_interlayer][create_client_socket()]: "
                      "socket_local_client() failed - Connection refused(errno=111)");
}

// The holder binds the name first, so bind fails with EADDRINUSE. Server creation logs its info
// entry line before the error, which gives two lines.
TEST(SocketCreate, ServerOnHeldNameFailsWithItsLine) {
  bttest::AbstractNameHolder holder("bt.test.held");
  ASSERT_TRUE(holder.ok());
  LogCapture log;
  EXPECT_LT(create_server_socket("bt.test.held", ANDROID_SOCKET_NAMESPACE_ABSTRACT), 0);
  std::vector<LogLine> lines = untagged(log);
  ASSERT_NO_FATAL_FAILURE(
      expect_failure_line(lines, 2,
                          "create_server_socket@72:[EXT][ext_interlayer][create_server_socket()]: "
                          "socket_local_server() failed - Address already in use(errno=98)"));
  // The first of the two lines is the info-level entry line.
  EXPECT_EQ(kInfo, lines[0].priority);
}

// A null name reaches the socket calls and comes back as EINVAL (errno 22) for both kinds of
// socket, without a crash.
TEST(SocketCreate, NullNameIsRefusedNotRead) {
  LogCapture log;
  EXPECT_LT(create_client_socket(nullptr, ANDROID_SOCKET_NAMESPACE_ABSTRACT), 0);
  EXPECT_LT(create_server_socket(nullptr, ANDROID_SOCKET_NAMESPACE_ABSTRACT), 0);
  EXPECT_TRUE(log.has("", kError,
                      "create_client_socket@60:[EXT][ext_interlayer][create_client_socket()]: "
                      "socket_local_client() failed - Invalid argument(errno=22)"));
  EXPECT_TRUE(log.has("", kError,
                      "create_server_socket@72:[EXT][ext_interlayer][create_server_socket()]: "
                      "socket_local_server() failed - Invalid argument(errno=22)"));
}

// close_socket hands back any negative descriptor unchanged. Otherwise it returns close's result,
// so closing fds[0] a second time gives -1 with errno EBADF.
TEST(SocketClose, NegativeDescriptorIsReturnedAndNothingClosed) {
  EXPECT_EQ(-1, close_socket(-1));
  EXPECT_EQ(-7, close_socket(-7));
  int fds[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_DGRAM, 0, fds));
  EXPECT_EQ(0, close_socket(fds[0]));
  errno = 0;
  EXPECT_EQ(-1, close_socket(fds[0])) << "already closed: the result of close";
  EXPECT_EQ(EBADF, errno);
  close(fds[1]);
}

// Each test gets a connected datagram pair: fds_[0] sends and fds_[1] receives. The -1 starting
// values make TearDown's closes harmless if SetUp failed.
class SendMessage : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_DGRAM, 0, fds_)); }
  void TearDown() override {
    close(fds_[0]);
    close(fds_[1]);
  }
  int fds_[2] = {-1, -1};
};

// Each case fails the argument check on its own. The first two cases use zero and negative sizes,
// the third a null message and the fourth a negative descriptor. Each must return -1, log exactly
// one error line that prints all three values, and queue nothing.
TEST_F(SendMessage, BadArgumentsSendNothingAndLogOneLine) {
  const uint8_t msg[4] = {1, 2, 3, 4};
  struct Case {
    int fd;
    const void* msg;
    int size;
  };
  // The first three cases use a valid descriptor, so only the argument check stops them from
  // sending.
  const Case cases[] = {{fds_[0], msg, 0}, {fds_[0], msg, -4}, {fds_[0], nullptr, 4}, {-1, msg, 4}};
  for (const Case& c : cases) {
    // A fresh capture per case keeps each case's one line separate.
    LogCapture log;
    EXPECT_EQ(-1, send_message(c.fd, c.msg, c.size));
    std::vector<LogLine> lines = untagged(log);
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(kError, lines[0].priority);
    char expected[256];
    // The expected text is formatted with the same %d and %p conversions, so the pointer, null
    // included, renders the way the library prints it.
    snprintf(expected, sizeof(expected),
             "send_message@150:[EXT][ext_interlayer][sendMessage()]: invalid parameters - "
             "socketfd[%d], message*[%p], size[%d]",
             c.fd, c.msg, c.size);
    EXPECT_EQ(expected, lines[0].text);
    EXPECT_TRUE(take_datagram(fds_[1]).empty()) << "nothing was sent";
  }
}

// A 34-byte record with values 0, 7, ..., 231 (none wraps past 255) must arrive byte for byte,
// with the same length.
TEST_F(SendMessage, SendsExactlyTheGivenBytes) {
  std::vector<uint8_t> record(34);
  for (size_t i = 0; i < record.size(); ++i) record[i] = static_cast<uint8_t>(i * 7);
  EXPECT_EQ(1, send_message(fds_[0], record.data(), static_cast<int>(record.size())));
  EXPECT_EQ(record, take_datagram(fds_[1]));
}

// The one line of a failed send, with its reason.
void expect_one_send_failure(const LogCapture& log, const std::string& reason) {
  std::vector<LogLine> lines = untagged(log);
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ("send_message@157:[EXT][ext_interlayer][sendMessage()]: send failed: " + reason,
            lines[0].text);
}

// A datagram socket with no connected peer fails send with ENOTCONN (errno 107): -1 and one line.
TEST_F(SendMessage, FailedSendLogsTheErrno) {
  int unconnected = socket(AF_UNIX, SOCK_DGRAM, 0);
  ASSERT_GE(unconnected, 0);
  LogCapture log;
  EXPECT_EQ(-1, send_message(unconnected, "x", 1));
  expect_one_send_failure(log, "Transport endpoint is not connected(errno=107)");
  close(unconnected);
}

// An installed empty handler keeps SIGALRM from ending the process, so it only interrupts the
// blocking send.
void on_alarm(int) {}

// A peer whose queue is full, on a socket with a send time limit of its own:
// a signal (without SA_RESTART) does not end the send; the limit does, once,
// and the line says so.
TEST(SendLimit, SignalDoesNotEndTheSendTheSocketsLimitDoes) {
  int server = create_server_socket("bt.test.full", ANDROID_SOCKET_NAMESPACE_ABSTRACT);
  ASSERT_GE(server, 0);
  int client = create_client_socket("bt.test.full", ANDROID_SOCKET_NAMESPACE_ABSTRACT);
  ASSERT_GE(client, 0);
  // Non-blocking one-byte sends repeat until the first one fails.
  while (send(client, "x", 1, MSG_DONTWAIT) == 1) {
  }
  // errno EAGAIN shows the loop stopped because the queue filled, not because of some other error.
  ASSERT_EQ(EAGAIN, errno) << "the peer's queue is full";
  // A one-second send limit on the client alone, so the next blocking send cannot wait forever.
  const struct timeval limit = {1, 0};
  ASSERT_EQ(0, setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit)));

  struct sigaction sa, old;
  // Zeroing the struct leaves sa_flags at 0, with no SA_RESTART, so the signal interrupts the
  // blocked send instead of restarting it in the kernel.
  memset(&sa, 0, sizeof(sa));
  sa.sa_handler = on_alarm;
  ASSERT_EQ(0, sigaction(SIGALRM, &sa, &old));
  // A single timer shot after 200 ms with no repeat interval, well before the one-second limit
  // runs out.
  const struct itimerval alarm_at = {{0, 0}, {0, 200000}};
  ASSERT_EQ(0, setitimer(ITIMER_REAL, &alarm_at, nullptr));
  LogCapture log;
  // The expected single line names the time-out (errno 110), not an interruption, so the 200 ms
  // signal must not surface as a failure of its own.
  EXPECT_EQ(-1, send_message(client, "y", 1));
  // The old handler is restored at once, before any check can end the test early.
  sigaction(SIGALRM, &old, nullptr);
  expect_one_send_failure(log, "Connection timed out(errno=110)");
  close_socket(client);
  close_socket(server);
}

}  // namespace
