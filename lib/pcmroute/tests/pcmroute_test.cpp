// PCM setting, PCM switch and SCO accept requests: the exact datagrams, the
// log lines under "btpcm", and every failure path, each closing its socket.
#include <dirent.h>
#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "pcmroute.h"
#include "test_support.h"

namespace {

using bttest::Datagram;
using bttest::FakeStackServer;
using bttest::LogCapture;
using bttest::LogLine;

// Priorities as LogCapture records them: debug is 3 and error is 6.
constexpr int kDebug = 3;
constexpr int kError = 6;


// Answers every request with the response identifier of its pair and the
// given first payload byte.
FakeStackServer::Responder answer_pairs(uint8_t status = 0) {
  return [status](const Datagram& d) {
    return bttest::make_record(d.msg_id() + 1, {status, 0, 0, 0});
  };
}

// The 28-byte header every request carries, then the local-parameter header.
std::string header_hex(uint32_t msg_id, uint16_t msg_len) {
  // The expected first 32 bytes: a 28-byte header, then a 4-byte local-parameter header whose
  // msg_len sits at offset 30. memcpy stores the values in host byte order, the same as the
  // library's in-memory record.
  std::vector<uint8_t> h(32, 0);
  memcpy(&h[4], &msg_id, 4);
  h[12] = 2;  // src_mod: this library
  h[28] = 1;  // ref_count
  memcpy(&h[30], &msg_len, 2);
  return bttest::hex(h);
}

// The expected 34-byte block. The length goes into byte 0 with byte 1 left zero, which matches a
// uint16_t len of at most 32 on a little-endian host. The bytes start at offset 2 and the rest is
// zero.
std::string pcm_block_hex(const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> block(34, 0);
  block[0] = static_cast<uint8_t>(bytes.size());
  std::copy(bytes.begin(), bytes.end(), block.begin() + 2);
  return bttest::hex(block);
}

// Hex of the half-open byte range [from, to) of the datagram.
std::string hex_range(const Datagram& d, size_t from, size_t to) {
  return bttest::hex(std::vector<uint8_t>(d.bytes.begin() + static_cast<long>(from),
                                          d.bytes.begin() + static_cast<long>(to)));
}

// Renders each line as "priority text", for example "3 setPCM success\n", so priority and text are
// compared together.
std::vector<std::string> texts(const std::vector<LogLine>& lines) {
  std::vector<std::string> out;
  for (const LogLine& l : lines) out.push_back(std::to_string(l.priority) + " " + l.text);
  return out;
}

class PcmRoute : public ::testing::Test {
 protected:
  // A TempSysroot lives for the whole of each test.
  bttest::TempSysroot root_;
};

TEST_F(PcmRoute, BluetoothPcmSendsTheSettingThenTheSwitchByte) {
  FakeStackServer server(answer_pairs());
  LogCapture log;
  EXPECT_EQ(1, setBluetoothPCM(0));
  EXPECT_EQ(1, setBluetoothPCM(1));
  std::vector<Datagram> got = server.received();
  ASSERT_EQ(4u, got.size());
  // The setting request (39) and then the switch request (41), once for entry 0 and once for entry
  // 1.
  const uint32_t ids[] = {39, 41, 39, 41};
  // Both entries carry the same four setting bytes; the switch bytes are pcm_switch's 0x01 and
  // 0x00.
  const std::vector<uint8_t> blocks[] = {{0x23, 0x10, 0x00, 0x00}, {0x01},
                                         {0x23, 0x10, 0x00, 0x00}, {0x00}};
  for (size_t i = 0; i < got.size(); ++i) {
    // 66 bytes = 32 header bytes + the 34-byte block, and the header's msg_len is 38 = 4 + 34.
    ASSERT_EQ(66u, got[i].bytes.size()) << i;
    // The sender is the abstract name the channel binds, shown with a leading @.
    EXPECT_EQ("@btpcm", got[i].sender);
    EXPECT_EQ(header_hex(ids[i], 38), hex_range(got[i], 0, 32)) << i;
    EXPECT_EQ(pcm_block_hex(blocks[i]), hex_range(got[i], 32, 66)) << i;
  }
  // The pointer in the entry lines varies; the rest is fixed.
  std::vector<std::string> lines = texts(log.with_tag("btpcm"));
  // Six debug lines per setBluetoothPCM call: its entry line, the setting, setPCM's entry and
  // success, and switchPCM's entry and success.
  ASSERT_EQ(12u, lines.size());
  EXPECT_EQ("3 setBluetoothPCM(0)", lines[0]);
  EXPECT_EQ("3 PCM setting : 0x23 0x10 0x00 0x00", lines[1]);
  // rfind with position 0 returns 0 only when the line starts with the prefix.
  EXPECT_EQ(0u, lines[2].rfind("3 setPCM(0x", 0)) << lines[2];
  EXPECT_EQ(", 4)", lines[2].substr(lines[2].size() - 4));
  EXPECT_EQ("3 setPCM success\n", lines[3]);
  EXPECT_EQ(0u, lines[4].rfind("3 switchPCM(0x", 0)) << lines[4];
  EXPECT_EQ(", 1)", lines[4].substr(lines[4].size() - 4));
  EXPECT_EQ("3 switchPCM success\n", lines[5]);
  EXPECT_EQ("3 setBluetoothPCM(1)", lines[6]);
}

TEST_F(PcmRoute, ChangedTableEntryIsSentAsItStands) {
  // pcm_num matches the two rows of pcm_setting and pcm_switch.
  EXPECT_EQ(2, pcm_num);
  FakeStackServer server(answer_pairs());
  unsigned char saved[4];
  memcpy(saved, pcm_setting[1], 4);
  const unsigned char saved_switch = pcm_switch[1];
  const unsigned char custom[4] = {0xA1, 0xB2, 0xC3, 0xD4};
  memcpy(pcm_setting[1], custom, 4);
  pcm_switch[1] = 0x7F;
  EXPECT_EQ(1, setBluetoothPCM(1));
  // The table is restored before any ASSERT can end the test, so later tests see the default
  // entries.
  memcpy(pcm_setting[1], saved, 4);
  pcm_switch[1] = saved_switch;
  std::vector<Datagram> got = server.received();
  ASSERT_EQ(2u, got.size());
  EXPECT_EQ(pcm_block_hex({0xA1, 0xB2, 0xC3, 0xD4}), hex_range(got[0], 32, 66));
  EXPECT_EQ(pcm_block_hex({0x7F}), hex_range(got[1], 32, 66));
}

// 32 is the largest length accepted. A 3-byte switch copies only those bytes, yet the datagram
// keeps its full 66 bytes, with the block zero after them.
TEST_F(PcmRoute, ThirtyTwoBytesAreSentWhole) {
  FakeStackServer server(answer_pairs());
  std::vector<uint8_t> data(32);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(0xC0 + i);
  EXPECT_EQ(0, setPCM(data.data(), 32));
  EXPECT_EQ(0, switchPCM(data.data(), 3));
  std::vector<Datagram> got = server.received();
  ASSERT_EQ(2u, got.size());
  EXPECT_EQ(header_hex(39, 38), hex_range(got[0], 0, 32));
  EXPECT_EQ(pcm_block_hex(data), hex_range(got[0], 32, 66));
  EXPECT_EQ(header_hex(41, 38), hex_range(got[1], 0, 32));
  EXPECT_EQ(pcm_block_hex({0xC0, 0xC1, 0xC2}), hex_range(got[1], 32, 66))
      << "the same 66 bytes, whatever the length";
}

TEST_F(PcmRoute, ScoAcceptSendsTheLowByteAndLogsTheAnswer) {
  FakeStackServer server(answer_pairs(7));
  LogCapture log;
  // Only the low byte, 0xFF, of 0x1FF is sent, while the entry line prints the full 511.
  EXPECT_EQ(0, setSCOAccept(0x1FF));
  std::vector<Datagram> got = server.received();
  ASSERT_EQ(1u, got.size());
  // 34 bytes = 28-byte header + 6 for the local-parameter header, the accept byte and one more
  // byte.
  ASSERT_EQ(34u, got[0].bytes.size());
  EXPECT_EQ("@btpcm", got[0].sender);
  EXPECT_EQ(header_hex(37, 6), hex_range(got[0], 0, 32));
  EXPECT_EQ(0xFF, got[0].u8_at(32));
  // The answer's first payload byte, 7, is logged only because a response actually arrived.
  EXPECT_EQ((std::vector<std::string>{"3 setSCOAccept(511)", "3 setSCOAccept returns 7\n",
                                      "3 setSCOAccept success\n"}),
            texts(log.with_tag("btpcm")));
}

TEST_F(PcmRoute, BadArgumentsAreRefusedBeforeAnySocket) {
  FakeStackServer server(answer_pairs());
  // Were a socket opened, the held name would make its bind fail and log.
  bttest::AbstractNameHolder holder("btpcm");
  ASSERT_TRUE(holder.ok());
  const unsigned char data[33] = {0};
  LogCapture log;
  EXPECT_EQ(-1, setPCM(nullptr, 4));
  EXPECT_EQ(-1, setPCM(data, 0));
  EXPECT_EQ(-1, setPCM(data, 33));
  EXPECT_EQ(-1, switchPCM(nullptr, 1));
  EXPECT_EQ(-1, switchPCM(data, 33));
  EXPECT_EQ(-1, setBluetoothPCM(2));
  // (unsigned)-1 fails the pcm_id > 1 check, and the %d cast prints it as -1.
  EXPECT_EQ(-1, setBluetoothPCM(static_cast<unsigned>(-1)));
  std::vector<std::string> lines = texts(log.with_tag("btpcm"));
  std::vector<std::string> errors;
  for (const std::string& l : lines) {
    // The first character of a rendered line is the priority digit, and '6' marks an error.
    if (l[0] == '6') errors.push_back(l);
  }
  EXPECT_EQ((std::vector<std::string>{"6 setPCM failed", "6 setPCM failed", "6 setPCM failed",
                                      "6 switchPCM failed", "6 switchPCM failed",
                                      "6 wrong pcm_id = 2", "6 wrong pcm_id = -1"}),
            errors);
  EXPECT_TRUE(log.has("btpcm", kDebug, "setBluetoothPCM(-1)"));
  // The expected entry line shows a null data pointer printed by %p as "(nil)".
  EXPECT_TRUE(log.has("btpcm", kDebug, "setPCM(" + std::string("(nil)") + ", 4)"));
  // The pause gives any stray datagram time to reach the fake server before the test checks that
  // nothing arrived.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(server.received().empty());
}

TEST_F(PcmRoute, ResponseWithAnotherIdentifierFails) {
  // 99 never matches the expected 38, so the channel prints a mismatch line on stdout and
  // setSCOAccept fails.
  FakeStackServer server([](const Datagram&) { return bttest::make_record(99, {1, 0, 0, 0}); });
  LogCapture log;
  testing::internal::CaptureStdout();
  EXPECT_EQ(-1, setSCOAccept(1));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(std::string::npos, out.find("[JNI] recv resp=99 is mismatch, expected : 38\n")) << out;
  EXPECT_TRUE(log.has("btpcm", kError, "setSCOAccept failed\n"));
  EXPECT_FALSE(log.has("btpcm", kDebug, "setSCOAccept success\n"));
}

// An answer that stops before its first payload byte has no value to log:
// the record's byte there is the one that was sent.
TEST_F(PcmRoute, ScoAnswerWithoutItsByteFails) {
  FakeStackServer server([](const Datagram&) {
    // The answer is cut to the 28-byte header with no payload, shorter than the SCO call requires,
    // so the receive fails with EBADMSG (74).
    std::vector<uint8_t> bare = bttest::make_record(38, {});
    bare.resize(28);
    return bare;
  });
  LogCapture log;
  testing::internal::CaptureStdout();
  EXPECT_EQ(-1, setSCOAccept(1));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(std::string::npos, out.find("[JNI] recvfrom failed : Bad message, 74\n")) << out;
  EXPECT_EQ((std::vector<std::string>{"3 setSCOAccept(1)", "6 setSCOAccept failed\n"}),
            texts(log.with_tag("btpcm")));
}

TEST_F(PcmRoute, FailedSettingStopsBeforeTheSwitch) {
  // setPCM fails, so setBluetoothPCM returns -1 before sending the switch request. Two error lines
  // appear: send_pcm_block's, ending in \n, and setBluetoothPCM's own.
  FakeStackServer server([](const Datagram&) { return bttest::make_record(99, {}); });
  LogCapture log;
  testing::internal::CaptureStdout();
  EXPECT_EQ(-1, setBluetoothPCM(0));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(1u, server.received().size()) << "no switch request after a failed setting";
  EXPECT_TRUE(log.has("btpcm", kError, "setPCM failed\n"));
  EXPECT_TRUE(log.has("btpcm", kError, "setPCM failed"));
}

TEST_F(PcmRoute, FailedSwitchFailsTheWholeCall) {
  FakeStackServer server([](const Datagram& d) {
    // The setting is answered correctly with 40, while the switch request (41) gets 99, so only
    // the second step fails.
    return bttest::make_record(d.msg_id() == 39 ? 40 : 99, {});
  });
  LogCapture log;
  testing::internal::CaptureStdout();
  EXPECT_EQ(-1, setBluetoothPCM(1));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(2u, server.received().size());
  EXPECT_TRUE(log.has("btpcm", kError, "switchPCM failed\n"));
  // The line ending in '.' comes from setBluetoothPCM itself.
  EXPECT_TRUE(log.has("btpcm", kError, "switchPCM failed."));
}

TEST_F(PcmRoute, AbsentServerFailsAtConnect) {
  LogCapture log;
  const unsigned char data[4] = {1, 2, 3, 4};
  EXPECT_EQ(-1, setPCM(data, 4));
  EXPECT_EQ(-1, setSCOAccept(1));
  // With no server the connect fails, and only the channel's line is logged. send_pcm_block
  // returns -1 straight after a failed open without a line of its own.
  EXPECT_TRUE(log.has("btpcm", kError,
                      "[ERR] connect to /dev/socket/bt.int.adp.mr2 failed : No such file or "
                      "directory, errno=2\n"));
  EXPECT_FALSE(log.has("btpcm", kError, "setPCM failed\n"))
      << "the channel has logged the reason; nothing more";
}

TEST_F(PcmRoute, SecondCallDuringAWaitFailsAtBind) {
  // The first request is answered only after a while; meanwhile it holds
  // "btpcm".
  std::atomic<bool> first_arrived{false};
  // The 600 ms delay keeps the first call bound to "btpcm" and waiting, well inside its 5-second
  // limit.
  FakeStackServer server([&first_arrived](const Datagram& d) {
    if (d.msg_id() == 39) {
      first_arrived = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(600));
    }
    return bttest::make_record(d.msg_id() + 1, {});
  });
  LogCapture log;
  int first = -2;
  // The first call blocks for its answer, so it runs on its own thread.
  std::thread caller([&] {
    const unsigned char data[1] = {9};
    first = setPCM(data, 1);
  });
  // Polls for up to 300 × 10 ms = 3 s, so the second call starts only after the first request has
  // reached the server.
  for (int i = 0; i < 300 && !first_arrived; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(first_arrived);
  int second = setSCOAccept(1);
  caller.join();
  EXPECT_EQ(0, first);
  EXPECT_EQ(-1, second);
  EXPECT_TRUE(log.has("btpcm", kError,
                      "[ERR] bind socket failed : Address already in use, errno=98\n"));
  // Only the first request arrives: the second call fails at bind, before it sends anything.
  EXPECT_EQ(1u, server.received().size());
}

TEST_F(PcmRoute, EveryPathClosesItsSocket) {
  const unsigned char data[4] = {1, 2, 3, 4};
  // Descriptor counts taken before and after each path show that every socket was closed.
  int before = bttest::open_descriptors();
  testing::internal::CaptureStdout();
  {
    // Absent server.
    EXPECT_EQ(-1, setPCM(data, 4));
  }
  {
    FakeStackServer server(answer_pairs());
    // Counted after the fake server starts, because it holds descriptors of its own.
    int with_server = bttest::open_descriptors();
    EXPECT_EQ(0, setPCM(data, 4));
    EXPECT_EQ(0, setSCOAccept(0));
    EXPECT_EQ(1, setBluetoothPCM(0));
    EXPECT_EQ(with_server, bttest::open_descriptors());
  }
  {
    // 5 matches no expected response identifier, so every call takes the mismatch path.
    FakeStackServer server([](const Datagram&) { return bttest::make_record(5, {}); });
    int with_server = bttest::open_descriptors();
    EXPECT_EQ(-1, switchPCM(data, 1));
    EXPECT_EQ(-1, setSCOAccept(0));
    EXPECT_EQ(with_server, bttest::open_descriptors());
  }
  {
    // The held name drives setSCOAccept down the bind-failure path.
    bttest::AbstractNameHolder holder("btpcm");
    int held = bttest::open_descriptors();
    EXPECT_EQ(-1, setSCOAccept(0));
    EXPECT_EQ(held, bttest::open_descriptors());
  }
  // stdout is restored before the final checks, which also discards the channel's printed lines.
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(before, bttest::open_descriptors());
  // The name is free again: a new call can bind it.
  FakeStackServer server(answer_pairs());
  EXPECT_EQ(0, setSCOAccept(1));
}

TEST_F(PcmRoute, EmulatorAnswersAndCanBeToldToRefuse) {
  bttest::Emulator emu;
  ASSERT_TRUE(emu.ready());
  testing::internal::CaptureStdout();
  EXPECT_EQ(1, setBluetoothPCM(0));
  EXPECT_EQ(0, setSCOAccept(1));
  // After "reply-id 37 99" the SCO request (37) is answered with 99 and fails. After "reply-id 41
  // 40" the switch request gets 40, where 42 was expected.
  ASSERT_TRUE(emu.control("reply-id 37 99"));
  EXPECT_EQ(-1, setSCOAccept(1));
  ASSERT_TRUE(emu.control("reply-id 41 40"));
  EXPECT_EQ(-1, setBluetoothPCM(1));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(std::string::npos, out.find("[JNI] recv resp=40 is mismatch, expected : 42"));
  std::string seen = emu.output();
  // The emulator's output records each request's name, identifier and size: 66 bytes for PCM
  // requests, 34 for SCO accept.
  EXPECT_NE(std::string::npos, seen.find("SET_PCM(39) 66 bytes")) << seen;
  EXPECT_NE(std::string::npos, seen.find("SWITCH_PCM(41) 66 bytes")) << seen;
  EXPECT_NE(std::string::npos, seen.find("SET_SCO_ACCEPT(37) 34 bytes")) << seen;
}

}  // namespace
