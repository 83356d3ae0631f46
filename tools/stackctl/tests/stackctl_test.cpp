// stackctl as an operator runs it: exact datagrams, output and exit status.
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <string>
#include <vector>

#include <android-base/unique_fd.h>

#include "tool_fixture.h"

using bttest::make_record;

namespace {

// Splits v into four bytes, least significant first: 0x10 becomes {0x10, 0, 0, 0}, the form the
// inspect-context reply carries its filter in.
std::vector<uint8_t> u32le(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

}  // namespace

// Each test gets a fresh fake server and an empty answers map from ToolTest::SetUp, so ids
// answered in one test do not leak into another.
class Stackctl : public ToolTest {};

TEST_F(Stackctl, LogMaskRequestLayoutAndSuccess) {
  // The reply to request 33 is record 34 with result byte 1; make_record puts the payload after
  // the 32-byte header, which gives the 36 bytes the tool prints.
  answers[33] = make_record(34, {1, 0, 0, 0});
  expect_output(stackctl({"1", "1ff", "1", "0"}),
                "set log mask to : trace=0x1ff, primitive=1, prompt=0\n"
                "sendMessage : msg id = 33\n"
                "send msg success : 40\n"
                "[JNI] recv resp=34, bytes=36\n"
                "set log mask success\n");
  expect_log_mask_request(0x1FF, 1, 0);
}

// Arguments are trace in hex, then primitive and prompt: 256 does not fit the one-byte primitive
// field and arrives as 0, while "ff" reads as 0xff.
TEST_F(Stackctl, LogMaskValuesAreCutToTheirFieldsAndResultByteDecides) {
  answers[33] = make_record(34, {0});  // zero result: failure
  auto r = stackctl({"1", "ff", "256", "1"});
  // A result byte of 0 makes the command fail, but the exit status stays 0; only the printed line
  // tells failure from success.
  EXPECT_EQ(0, r.exit_status);
  EXPECT_NE(std::string::npos, r.out.find("trace=0xff, primitive=0, prompt=1\n"));
  EXPECT_NE(std::string::npos, r.out.find("set log mask failed\n"));
  expect_log_mask_request(0xFF, 0, 1);
}

// Each command given too few arguments prints its usage and returns before building a request, so
// the server records nothing over all five runs.
TEST_F(Stackctl, UsageLinesSendNothing) {
  const std::string log_mask_usage =
      "Usage : logmask trace primitive prompt\n"
      "trace : bit mask of trace group\n"
      "primitive : set other than 0 to mask primitive log\n"
      "prompt : set other than 0 to mask prompt log\n";
  EXPECT_EQ(log_mask_usage, stackctl({"1", "1", "2"}).out);
  EXPECT_EQ("Usage : stackctl 2 <logfile>\nlogfile : name of the file to store logs\n",
            stackctl({"2"}).out);
  EXPECT_EQ("Usage : stackctl 3 filter\nfilter : bit mask of contexts to get\n",
            stackctl({"3"}).out);
  auto five = stackctl({"5"});
  EXPECT_EQ(0, five.exit_status);
  EXPECT_EQ(0u, five.out.find("Usage : stackctl 5"));
  auto nine = stackctl({"9"});
  EXPECT_EQ(0, nine.exit_status);
  EXPECT_EQ(0u, nine.out.find("Usage : stackctl 9 address"));
  EXPECT_TRUE(received().empty());
}

TEST_F(Stackctl, LogToFileSendsTheNameFieldAndReadsZeroAsSuccess) {
  // For the log file a result byte of 0 means success, the opposite of the log mask; the request
  // is 32 header bytes plus a 128-byte name field, with msg_len 132.
  answers[35] = make_record(36, {0});
  expect_text_request({"2", "/sdcard/bt.log"},
                      "logToFile(name=/sdcard/bt.log) : msg_id=35\n"
                      "sendMessage : msg id = 35\n"
                      "send msg success : 160\n"
                      "[JNI] recv resp=36, bytes=33\n"
                      "logToFile success\n",
                      35, 160, 132, "/sdcard/bt.log");

  answers[35] = make_record(36, {3});
  // Result 3 is a failure. The empty name still goes out, so byte 32, the first of the name field,
  // is its terminator.
  EXPECT_NE(std::string::npos, stackctl({"2", ""}).out.find("logToFile failed\n"));
  auto got = received();
  ASSERT_EQ(2u, got.size());
  EXPECT_EQ(0u, got[1].u8_at(32)) << "an empty name is sent as such";
}

// The name field holds 128 bytes, so 127 characters plus the terminator are the most that fit; 128
// characters are refused before anything is sent.
TEST_F(Stackctl, LogFileNameLongerThanTheFieldIsRefused) {
  answers[35] = make_record(36, {0});
  std::string longest(127, 'n');
  EXPECT_NE(std::string::npos, stackctl({"2", longest}).out.find("logToFile success\n"));
  auto r = stackctl({"2", longest + "x"});
  EXPECT_EQ(0, r.exit_status);
  EXPECT_NE(std::string::npos,
            r.out.find("log file name too long : 128 characters, at most 127\nlogToFile failed\n"));
  auto got = received();
  // Only the first run, the 127-character name, reached the server; its last name byte, at 32 +
  // 127, is the 0 that ends the string.
  ASSERT_EQ(1u, got.size()) << "the refused name was not sent";
  EXPECT_EQ(0u, got[0].u8_at(32 + 127)) << "terminator inside the field";
}

TEST_F(Stackctl, InspectContextPrintsTheReturnedFilter) {
  // The reply carries the filter as a little-endian u32; the tool prints it back as x0010.
  answers[17] = make_record(18, u32le(0x10));
  // "0x10" is read as hex, and the request is the header plus one u32 (36 bytes, msg_len 8)
  // holding 0x10 at byte 32.
  expect_output(stackctl({"3", "0x10"}),
                "inspectContext(filter=0x0010) : msg_id=17\n"
                "sendMessage : msg id = 17\n"
                "send msg success : 36\n"
                "[JNI] recv resp=18, bytes=36\n"
                "inspectContext return filter = x0010\n");
  bttest::Datagram sent;
  ASSERT_NO_FATAL_FAILURE(expect_one_request(&sent, 17, 36, 8));
  EXPECT_EQ(0x10u, sent.u32_at(32));
}

TEST_F(Stackctl, ManualDumpSendsTheEmptyBlockAndWaitsForNothing) {
  // No answer is registered for id 32, and the tool reports success right after the send, so it
  // does not wait for a reply.
  expect_output(stackctl({"4"}),
                "sendMessage : msg id = 32\nsend msg success : 32\nmanualDump success\n");
  bttest::Datagram sent;
  ASSERT_NO_FATAL_FAILURE(expect_one_request(&sent, 32, 32, 4));
}

TEST_F(Stackctl, DisconnectAllAndAllowLinkSendBareHeaders) {
  // Disconnect-all is request 138 with reply 188; allow-link is 137 with reply 187.
  answers[138] = make_record(188, {});
  answers[137] = make_record(187, {});
  expect_output(stackctl({"7"}),
                "sendMessage : msg id = 138\nsend msg success : 28\n[JNI] recv resp=188, bytes=32\n"
                "discAll success\n");
  expect_output(stackctl({"8"}),
                "sendMessage : msg id = 137\nsend msg success : 28\n[JNI] recv resp=187, bytes=32\n"
                "allowLink success\n");
  auto got = received();
  ASSERT_EQ(2u, got.size());
  // These requests are 28 bytes with no payload; expect_request_header then checks only the fields
  // below byte 28.
  expect_request_header(got[0], 138, 28, 0);
  expect_request_header(got[1], 137, 28, 0);
}

TEST_F(Stackctl, TestCommandJoinsWordsIntoTheTextField) {
  // Words from the third argument on are joined with single spaces: "a b c" is 5 characters in a
  // 256-byte field, 288 bytes in all with msg_len 260.
  expect_text_request({"5", "a", "b", "c"},
                      "test cmd reqargv[1]=a\n"
                      "argv[3]=b\n"
                      "argv[4]=c\n"
                      "test_str=a b c\n"
                      "test_str len=5\n"
                      "sendMessage : msg id = 43\n"
                      "send msg success : 288\n",
                      43, 288, 260, "a b c");
}

TEST_F(Stackctl, TestCommandLongerThanTheFieldIsCutAt255) {
  std::string word(200, 'w');
  // Two 200-character words plus the space make 401 characters; the tool keeps 255, so bytes 32 to
  // 286 are 'w' and byte 287 is the terminator.
  auto r = stackctl({"5", word, word});
  EXPECT_NE(std::string::npos, r.out.find("test_str cut to 255 characters\n"));
  EXPECT_NE(std::string::npos, r.out.find("test_str len=255\n"));
  auto got = received();
  ASSERT_EQ(1u, got.size());
  ASSERT_EQ(288u, got[0].bytes.size());
  EXPECT_EQ('w', got[0].u8_at(32 + 254));
  EXPECT_EQ(0u, got[0].u8_at(32 + 255)) << "the field's last byte stays 0";
}

TEST_F(Stackctl, LinkKeyAddressIsPackedLapFirstWithItsPaddingByte) {
  // A 44-byte payload gives the 76-byte reply; cod sits little-endian at offsets 12 to 14, so 0C
  // 02 5A reads as 0x5A020C.
  std::vector<uint8_t> payload(44, 0);
  payload[0] = 1;
  payload[12] = 0x0C;  // cod 0x5A020C
  payload[13] = 0x02;
  payload[14] = 0x5A;
  payload[16] = 4;     // key type
  payload[40] = 1;     // persist
  answers[195] = make_record(196, payload);
  expect_output(stackctl({"9", "13:71:DA:7D:1A:00"}),
                "sendMessage : msg id = 195\n"
                "send msg success : 40\n"
                "[JNI] recv resp=196, bytes=76\n"
                "getDevLinkkey success\n"
                "result=1\n"
                "cod=0x5A020C\n"
                "link_key_type=4\n"
                "persist=1\n");
  bttest::Datagram sent;
  ASSERT_NO_FATAL_FAILURE(expect_one_request(&sent, 195, 40, 12));
  // The text's first group is the lowest byte: "13:71:DA" becomes lap 0xDA7113, stored as four
  // bytes, then uap 0x7D, the padding 0, and nap "1A:00" as the u16 0x001A.
  EXPECT_EQ("13 71 da 00 7d 00 1a 00",
            bttest::hex(std::vector<uint8_t>(sent.bytes.begin() + 32, sent.bytes.end())))
      << "lap 0xDA7113, uap 0x7D, the padding byte, nap 0x001A";
}

TEST_F(Stackctl, MalformedAddressesSendNothing) {
  // These are, in order: five groups, seven groups, a non-hex digit, a group above 0xFF, an empty
  // group, an empty string and only separators. Each is refused before sending.
  for (const char* bad : {"13:71:DA:7D:1A", "13:71:DA:7D:1A:00:22", "13:71:DA:7D:1A:0G",
                          "13:71:DA:7D:1A:100", "13::DA:7D:1A:00", "", ":::::"}) {
    auto r = stackctl({"9", bad});
    EXPECT_EQ(0, r.exit_status) << bad;
    EXPECT_EQ(0u, r.out.find(std::string("invalid address : ") + bad + "\n")) << r.out;
  }
  EXPECT_TRUE(received().empty());
}

TEST_F(Stackctl, UnknownCommandsEndWithZeroAfterTheChannelOpened) {
  // "11" and "0" are numbers outside the command set and "x" is not a number; all three reach the
  // unknown-command branch and still exit 0.
  for (const char* cmd : {"11", "x", "0"}) {
    auto r = stackctl({cmd});
    EXPECT_EQ(0, r.exit_status);
    EXPECT_EQ("unknown command\n", r.out);
  }
  EXPECT_TRUE(received().empty());
  // The channel is opened first: with its name held, even an unknown
  // command fails at the bind step.
  bttest::AbstractNameHolder holder("btlogmask");
  ASSERT_TRUE(holder.ok());
  auto r = stackctl({"11"});
  EXPECT_EQ(255, r.exit_status);
  EXPECT_EQ("[ERR] bind hfg api socket failed : Address already in use, errno=98\n", r.out);
}

TEST_F(Stackctl, NoCommandIsAnError) {
  // With no arguments the tool exits with 255 before it opens any socket.
  auto r = stackctl({});
  EXPECT_EQ(255, r.exit_status);
  EXPECT_EQ("No command is specified\n", r.out);
}

TEST_F(Stackctl, ResponseWithAnotherIdentifierIsAFailure) {
  // Reply 99 answers request 17, which expects 18; the tool rejects it by its identifier alone,
  // although the payload is well formed.
  answers[17] = make_record(99, u32le(0x10));
  auto r = stackctl({"3", "10"});
  EXPECT_EQ(0, r.exit_status);
  EXPECT_NE(std::string::npos,
            r.out.find("[JNI] recv resp=99 is mismatch, expected : 18\ninspectContext failed\n"));
  // Request 195 answered with 34, and 138 with 187 (allow-link's reply id): any id other than the
  // expected one fails.
  answers[195] = make_record(34, {1});
  EXPECT_NE(std::string::npos, stackctl({"9", "1:2:3:4:5:6"}).out.find("getDevLinkkey failed\n"));
  answers[138] = make_record(187, {});
  EXPECT_NE(std::string::npos, stackctl({"7"}).out.find("discAll failed\n"));
}

// One time-out is enough: the wait is 5 seconds.
TEST_F(Stackctl, ResponseTimeOutIsAFailure) {
  // No answer is registered, so the server stays silent; the tool gives up waiting and reports
  // failure with exit status 0, after sending its one request.
  auto r = stackctl({"1", "1ff", "1", "0"});
  EXPECT_EQ(0, r.exit_status);
  EXPECT_NE(std::string::npos,
            r.out.find("[JNI] timeout waiting response, in 5 milliseconds\nset log mask failed\n"))
      << r.out;
  ASSERT_EQ(1u, received().size());
}

// A reply shorter than the fields a request reads is no answer: beyond the
// datagram the record holds the request's own bytes (the trace's low byte
// where the log-mask result would be, the empty name's 0 for the log file,
// the filter's upper bytes, the address where the link-key fields would be).
TEST_F(Stackctl, ReplyShorterThanItsFieldsIsAFailedReceive) {
  std::vector<uint8_t> bare_log_mask_answer = make_record(34, {});
  // Cut below the 32-byte header, this record carries no result byte at all.
  bare_log_mask_answer.resize(28);
  const struct {
    std::vector<std::string> args;
    uint32_t request;
    std::vector<uint8_t> reply;
    std::string failed;
  } cases[] = {
      {{"1", "1ff", "1", "0"}, 33, bare_log_mask_answer, "set log mask failed\n"},
      {{"2", ""}, 35, make_record(36, {}), "logToFile failed\n"},
      {{"3", "0x10"}, 17, make_record(18, {0x10}), "inspectContext failed\n"},
      {{"9", "13:71:DA:7D:1A:00"}, 195, make_record(196, std::vector<uint8_t>(40, 1)),
       "getDevLinkkey failed\n"},
  };
  for (const auto& c : cases) {
    // Clearing first leaves exactly one id answered, so each case's request gets only its own
    // reply.
    answers.clear();
    answers[c.request] = c.reply;
    auto r = stackctl(c.args);
    EXPECT_EQ(0, r.exit_status);
    EXPECT_NE(std::string::npos,
              r.out.find("[JNI] recvfrom failed : Bad message, 74\n" + c.failed)) << r.out;
  }
}

// No fake server is started here, only the temporary sysroot, so the server's socket path does not
// exist.
class StackctlNoServer : public testing::Test {
 protected:
  bttest::TempSysroot root_;
};

TEST_F(StackctlNoServer, ConnectFailureNamesTheServerPath) {
  // Command 7 needs a reply, but the tool stops at connect with status 255 and names the path it
  // tried.
  auto r = bttest::run_process(bttest::build_path("bin/stackctl"), {"7"});
  EXPECT_EQ(255, r.exit_status);
  EXPECT_EQ(
      "[ERR] connect to /dev/socket/bt.int.adp.mr2 failed : No such file or directory, "
      "errno=2\n",
      r.out);
}

// A stack server that stops reading: once its queue is full (10 datagrams
// in a fresh namespace) the request's send waits the channel's 5 seconds for
// room and fails; the tool ends with its failure lines.
TEST_F(StackctlNoServer, StalledServerFailsTheSend) {
  // The stalled server holds the socket and never reads, so queued datagrams fill its receive
  // queue.
  bttest::StalledStackServer stalled;
  ASSERT_TRUE(stalled.ok());

  // Killed after 20 seconds, were the send to block.
  auto r = bttest::run_process(bttest::build_path("bin/stackctl"), {"1", "1ff", "1", "0"}, {},
                               20000);
  // The send timing out is a command failure, not a tool error: the exit status stays 0.
  EXPECT_EQ(0, r.exit_status);
  EXPECT_EQ(
      "set log mask to : trace=0x1ff, primitive=1, prompt=0\n"
      "sendMessage : msg id = 33\n"
      "send msg fail : Connection timed out, 110\n"
      "set log mask failed\n",
      r.out);
}

// The bundled emulator answers every request of the tools and can be told
// to refuse, stay silent or answer with another identifier.
class StackctlAgainstEmulator : public testing::Test {
 protected:
  bttest::TempSysroot root_;
};

TEST_F(StackctlAgainstEmulator, AnswersAndOverrides) {
  bttest::Emulator emu;
  ASSERT_TRUE(emu.ready());
  // Only standard output is kept; each call starts a new stackctl against the same emulator.
  auto run = [](std::vector<std::string> args) {
    return bttest::run_process(bttest::build_path("bin/stackctl"), args).out;
  };
  EXPECT_NE(std::string::npos, run({"1", "3", "0", "0"}).find("set log mask success\n"));
  EXPECT_NE(std::string::npos, run({"2", "x.log"}).find("logToFile success\n"));
  EXPECT_NE(std::string::npos, run({"3", "0x20"}).find("inspectContext return filter = x0020\n"));
  EXPECT_NE(std::string::npos, run({"7"}).find("discAll success\n"));
  EXPECT_NE(std::string::npos, run({"8"}).find("allowLink success\n"));
  std::string key = run({"9", "13:71:DA:7D:1A:00"});
  EXPECT_NE(std::string::npos, key.find("getDevLinkkey success\nresult=1\n"));

  // The control line "status 33 0" makes the log-mask reply carry result 0, so the next log-mask
  // run fails.
  ASSERT_TRUE(emu.control("status 33 0"));
  EXPECT_NE(std::string::npos, run({"1", "3", "0", "0"}).find("set log mask failed\n"));
  // "reply-id 35 99" makes the log-file reply come back as 99 instead of 36.
  ASSERT_TRUE(emu.control("reply-id 35 99"));
  EXPECT_NE(std::string::npos, run({"2", "x.log"}).find("recv resp=99 is mismatch, expected : 36\n"));
  // "payload 195 12 11223344" writes those bytes at offset 12 of the link-key payload; read
  // little-endian as cod they give 0x44332211.
  ASSERT_TRUE(emu.control("payload 195 12 11223344"));
  EXPECT_NE(std::string::npos, run({"9", "1:2:3:4:5:6"}).find("cod=0x44332211\n"));
  // Overrides beyond the payload are refused on every ABI: an offset that
  // wraps with the byte count where size_t has 32 bits, a negative offset,
  // a value that an int cannot hold.
  EXPECT_FALSE(emu.control("payload 33 4294965396 " + std::string(3800, '0')));
  EXPECT_FALSE(emu.control("payload 33 -1 00"));
  EXPECT_FALSE(emu.control("set testmode 4294967297"));
  // After reset the log-mask reply is a success again, which shows the earlier status override was
  // cleared.
  ASSERT_TRUE(emu.control("reset"));
  EXPECT_NE(std::string::npos, run({"1", "3", "0", "0"}).find("set log mask success\n"));

  const std::string answer =
      "-> @btlogmask SET_LOG_MASK_CNF(34) 36 bytes src_mod=0 dest_mod=2 msg_len=8 | 01 00 00 00\n";
  // The request is logged with its payload, trace 3 followed by zero bytes, and the reply with its
  // result byte 1.
  std::string seen = emu.output_with(answer);
  EXPECT_NE(std::string::npos,
            seen.find("<- @btlogmask SET_LOG_MASK(33) 40 bytes src_mod=2 dest_mod=0 msg_len=12 | "
                      "03 00 00 00 00 00 00 00\n"));
  EXPECT_NE(std::string::npos, seen.find(answer));
}

// Started with standard input closed, as daemons and init scripts start
// their children, the tool gets descriptor 0 for its first socket; the
// channel never takes it (0 means "no socket" to sendMessage).
TEST_F(StackctlAgainstEmulator, RunsWithStandardInputClosed) {
  bttest::Emulator emu;
  ASSERT_TRUE(emu.ready());
  auto r = bttest::run_process(
      "/bin/sh", {"-c", "exec \"$0\" \"$@\" <&-", bttest::build_path("bin/stackctl"), "1", "3", "0", "0"});
  EXPECT_EQ(0, r.exit_status);
  EXPECT_EQ(
      "set log mask to : trace=0x3, primitive=0, prompt=0\n"
      "sendMessage : msg id = 33\n"
      "send msg success : 40\n"
      "[JNI] recv resp=34, bytes=36\n"
      "set log mask success\n",
      r.out);
}

// A client that never reads fills its socket: the emulator drops the
// answers it cannot deliver at once, says so, and goes on serving others.
TEST_F(StackctlAgainstEmulator, KeepsAnsweringWhileAClientNeverReads) {
  bttest::Emulator emu;
  ASSERT_TRUE(emu.ready());
  // The held name gives the server an address to reply to that no one ever reads.
  bttest::AbstractNameHolder silent_client("bt.test.never.reads");
  ASSERT_TRUE(silent_client.ok());
  sockaddr_un server;
  memset(&server, 0, sizeof(server));
  server.sun_family = AF_UNIX;
  // The request goes to the server's socket path inside the temporary sysroot.
  snprintf(server.sun_path, sizeof(server.sun_path), "%s",
           root_.path("/dev/socket/bt.int.adp.mr2").c_str());
  // More requests than its socket holds answers (10 in a fresh namespace).
  std::vector<uint8_t> request = make_record(33, {3, 0, 0, 0, 0, 0, 0, 0});
  // Twenty requests are twice the ten replies this client's socket can hold, so some replies
  // cannot be delivered.
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(static_cast<ssize_t>(request.size()),
              sendto(silent_client.fd(), request.data(), request.size(), 0,
                     reinterpret_cast<sockaddr*>(&server), sizeof(server)));
  }
  // The server keeps answering: stackctl's own request still succeeds after the silent client's
  // flood.
  auto r = bttest::run_process(bttest::build_path("bin/stackctl"), {"1", "3", "0", "0"});
  EXPECT_NE(std::string::npos, r.out.find("set log mask success\n")) << r.out;
  // output_with waits for the reply to stackctl; the drop notice for the silent client must show
  // up in the same output.
  std::string seen = emu.output_with("-> @btlogmask SET_LOG_MASK_CNF(34)");
  EXPECT_NE(std::string::npos, seen.find("   answer to @bt.test.never.reads dropped: its socket is full\n"))
      << seen;
  EXPECT_NE(std::string::npos, seen.find("-> @btlogmask SET_LOG_MASK_CNF(34)")) << seen;
}
