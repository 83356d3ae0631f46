// The request channel in-process: header, datagram sizes, waits and the
// record the response lands in.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "request_channel_internal.h"
#include "stack_requests.h"
#include "test_support.h"

// The channel under a name of the test's own, with stackctl's lines.
const RequestChannelProfile kRequestChannelProfile = {
    /*bound_name=*/"btchantest",
    /*send_trace=*/true,
    /*send_line_end=*/"\n",
    /*bind_failed_format=*/"[ERR] bind hfg api socket failed : %s, errno=%d\n",
    /*open_failure_sink=*/nullptr,
};

namespace {

// Collects what the channel prints on standard output.
class StdoutCapture {
 public:
  StdoutCapture() {
    fflush(stdout);
    saved_ = dup(1);
    char path[] = "/tmp/btoutXXXXXX";
    fd_ = mkstemp(path);
    unlink(path);
    dup2(fd_, 1);
  }
  ~StdoutCapture() { restore(); }
  std::string text() {
    restore();
    std::string out;
    char buf[4096];
    lseek(fd_, 0, SEEK_SET);
    ssize_t n;
    while ((n = read(fd_, buf, sizeof(buf))) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
    saved_ = -1;
  }
  int saved_ = -1;
  int fd_ = -1;
};

class RequestChannel : public testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<bttest::FakeStackServer>([this](const bttest::Datagram& d) {
      std::lock_guard<std::mutex> lock(reply_mu_);
      return d.msg_id() == 33 ? reply_ : std::vector<uint8_t>();
    });
    sock_ = openSocket();
    ASSERT_GT(sock_, 0);
    memset(&msg_, 0xAB, sizeof(msg_));
  }
  void TearDown() override {
    server_.reset();  // its thread reads reply_, which goes before it
    if (sock_ > 0) close(sock_);
  }

  bttest::TempSysroot root_;
  std::unique_ptr<bttest::FakeStackServer> server_;
  // Set by the test, read by the server's thread. The socket orders the two
  // in fact, but a race detector cannot see through it.
  void set_reply(std::vector<uint8_t> reply) {
    std::lock_guard<std::mutex> lock(reply_mu_);
    reply_ = std::move(reply);
  }
  std::mutex reply_mu_;
  std::vector<uint8_t> reply_;
  int sock_ = -1;
  IlmMessage msg_;
};

}  // namespace

TEST_F(RequestChannel, HeaderFieldsAndDatagramSizes) {
  StdoutCapture out;
  EXPECT_EQ(28, sendMessage(sock_, 138, &msg_, 0));
  EXPECT_EQ(32, sendMessage(sock_, 32, &msg_, 4));
  EXPECT_EQ(2076, sendMessage(sock_, 43, &msg_, 2048));
  EXPECT_EQ(
      "sendMessage : msg id = 138\nsend msg success : 28\n"
      "sendMessage : msg id = 32\nsend msg success : 32\n"
      "sendMessage : msg id = 43\nsend msg success : 2076\n",
      out.text());
  ASSERT_TRUE(server_->wait_for(3));
  auto got = server_->received();
  EXPECT_EQ(28u, got[0].bytes.size());
  EXPECT_EQ(32u, got[1].bytes.size());
  EXPECT_EQ(2076u, got[2].bytes.size());
  const auto& d = got[1];
  EXPECT_EQ(0xABABABABu, d.u32_at(0)) << "reserved fields are left as they are";
  EXPECT_EQ(32u, d.msg_id());
  EXPECT_EQ(0xABABABABu, d.u32_at(8));
  EXPECT_EQ(2u, d.u32_at(12));
  EXPECT_EQ(0u, d.u32_at(16));
  EXPECT_EQ(0u, d.u8_at(20));
  EXPECT_EQ(0xABu, d.u8_at(21));
  EXPECT_EQ(1u, d.u8_at(28));
  EXPECT_EQ(0u, d.u8_at(29));
  EXPECT_EQ(4u, d.u16_at(30));
  EXPECT_EQ("@btchantest", d.sender);
}

TEST_F(RequestChannel, LengthBeyondTheRecordIsRefused) {
  StdoutCapture out;
  EXPECT_EQ(-1, sendMessage(sock_, 43, &msg_, 2049));
  EXPECT_EQ("sendMessage : msg id = 43\nsend msg fail : Message too long, 90\n", out.text());
  EXPECT_FALSE(server_->wait_for(1, 100));
}

TEST_F(RequestChannel, SocketZeroSendsAndWaitsForNothing) {
  StdoutCapture out;
  EXPECT_EQ(-1, sendMessage(0, 33, &msg_, 12));
  EXPECT_EQ(33u, msg_.msg_id) << "the header is written all the same";
  EXPECT_EQ(12u, ilm_msg_len(&msg_));
  uint16_t len = 7;
  EXPECT_EQ(-1, waitResponse(0, 34, &msg_, &len));
  EXPECT_EQ(7u, len);
  uint8_t area[8] = {0};
  int raw = sendRawMessage(0, 43, area, sizeof(area));
  EXPECT_EQ("sendMessage : msg id = 33\nsocket uninitialized\nsockfd == 0. exit\nerr ! ",
            out.text());
  EXPECT_EQ(-1, raw) << "nothing sent is no success";
}

// A datagram without a whole header has not carried msg_id: the record
// would show the request's own identifier and bytes. A failed receive, never
// an answer, and an empty datagram never the time-out's 0.
TEST_F(RequestChannel, DatagramShorterThanTheHeaderIsAFailedReceive) {
  for (size_t size : {0, 8, 27}) {
    std::vector<uint8_t> datagram = bttest::make_record(34, {});
    datagram.resize(size);
    msg_.msg_id = 34;  // as if the record held the expected identifier
    ASSERT_TRUE(server_->send_to_abstract("btchantest", datagram));
    uint16_t len = 5;
    StdoutCapture out;
    int got = waitResponse(sock_, 34, &msg_, &len);
    EXPECT_EQ("[JNI] recvfrom failed : Bad message, 74\n", out.text()) << size;
    EXPECT_EQ(-1, got) << size;
    EXPECT_EQ(5u, len);
  }
}

TEST_F(RequestChannel, ShortResponseOverwritesOnlyItsBytes) {
  set_reply(bttest::make_record(34, {1}));  // 33 bytes
  ASSERT_EQ(40, sendMessage(sock_, 33, &msg_, 12));
  uint16_t len = 0;
  StdoutCapture out;
  EXPECT_EQ(33, waitResponse(sock_, 34, &msg_, &len));
  EXPECT_EQ(33u, len);
  EXPECT_EQ("[JNI] recv resp=34, bytes=33\n", out.text());
  EXPECT_EQ(1u, ilm_payload(&msg_)[0]);
  EXPECT_EQ(0xABu, ilm_payload(&msg_)[1]) << "bytes beyond the datagram keep the request's";
}

TEST_F(RequestChannel, MismatchConsumesTheDatagramAndLeavesTheLengthAlone) {
  set_reply(bttest::make_record(36, {1}));
  ASSERT_EQ(40, sendMessage(sock_, 33, &msg_, 12));
  uint16_t len = 5;
  StdoutCapture out;
  EXPECT_EQ(-1, waitResponse(sock_, 34, &msg_, &len));
  EXPECT_EQ(5u, len);
  EXPECT_EQ("[JNI] recv resp=36 is mismatch, expected : 34\n", out.text());
}

TEST_F(RequestChannel, WaitsOnADescriptorAbove1023) {
  struct rlimit lim;
  ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &lim));
  if (lim.rlim_cur < 2048) {
    lim.rlim_cur = lim.rlim_max < 2048 ? lim.rlim_max : 2048;
    setrlimit(RLIMIT_NOFILE, &lim);
  }
  if (lim.rlim_cur <= 1500) GTEST_SKIP() << "descriptor limit too low";
  int high = dup2(sock_, 1500);
  ASSERT_EQ(1500, high);
  set_reply(bttest::make_record(34, {1}));
  ASSERT_EQ(40, sendMessage(high, 33, &msg_, 12));
  uint16_t len = 0;
  StdoutCapture out;
  EXPECT_EQ(33, waitResponse(high, 34, &msg_, &len));
  close(high);
}

namespace {
std::atomic<int> g_alarms{0};
void count_alarm(int) { ++g_alarms; }
}  // namespace

// A process that takes signals: the handler is installed without
// SA_RESTART and a timer fires every 10 ms during the wait; the answer comes
// after a few hundred milliseconds and is still received.
TEST(RequestChannelSignals, WaitGoesOnAfterASignal) {
  bttest::TempSysroot root;
  // Only this thread takes the timer's signals: the server's thread, made
  // below, inherits the blocked mask.
  sigset_t alarm_only;
  sigemptyset(&alarm_only);
  sigaddset(&alarm_only, SIGALRM);
  ASSERT_EQ(0, pthread_sigmask(SIG_BLOCK, &alarm_only, nullptr));
  bttest::FakeStackServer server([](const bttest::Datagram& d) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return bttest::make_record(d.msg_id() + 1, {1});
  });
  int sock = openSocket();
  ASSERT_GT(sock, 0);
  struct sigaction sa;
  struct sigaction saved;
  memset(&sa, 0, sizeof(sa));
  sa.sa_handler = count_alarm;  // no SA_RESTART
  ASSERT_EQ(0, sigaction(SIGALRM, &sa, &saved));
  ASSERT_EQ(0, pthread_sigmask(SIG_UNBLOCK, &alarm_only, nullptr));
  struct itimerval every_10ms = {{0, 10000}, {0, 10000}};
  ASSERT_EQ(0, setitimer(ITIMER_REAL, &every_10ms, nullptr));

  IlmMessage msg;
  memset(&msg, 0, sizeof(msg));
  uint16_t len = 0;
  StdoutCapture out;
  int sent = sendMessage(sock, 33, &msg, 12);
  int got = waitResponse(sock, 34, &msg, &len);
  struct itimerval off = {{0, 0}, {0, 0}};
  setitimer(ITIMER_REAL, &off, nullptr);
  sigaction(SIGALRM, &saved, nullptr);
  close(sock);

  EXPECT_EQ("sendMessage : msg id = 33\nsend msg success : 40\n[JNI] recv resp=34, bytes=33\n",
            out.text());
  EXPECT_EQ(40, sent);
  EXPECT_EQ(33, got);
  EXPECT_EQ(33u, len);
  EXPECT_GT(g_alarms.load(), 0) << "the timer fired during the wait";
}
