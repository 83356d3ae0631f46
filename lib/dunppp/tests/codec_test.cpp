// PPP framing: the FCS table, the encoder's escaping rules and the decoder's
// handling of good, broken and odd frames.
#include <dlfcn.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <string.h>

#include <random>

#include "dunppp_test_util.h"
#include "ppp_fcs.h"
#include "test_support.h"

// The program's own malloc, which the library binds to: it counts the calls
// made while a test has armed it and fails the one the test names. free is
// the system's, so every block comes from the real allocator.
namespace {
int g_mallocs = 0;      // calls counted since arming
int g_fail_at = 0;      // the counted call that fails (1-based)
bool g_armed = false;
}  // namespace

extern "C" __attribute__((visibility("default"))) void* malloc(size_t size) {
  using MallocFn = void* (*)(size_t);
  static MallocFn real = reinterpret_cast<MallocFn>(dlsym(RTLD_NEXT, "malloc"));
  if (g_armed && ++g_mallocs == g_fail_at) {
    errno = ENOMEM;
    return nullptr;
  }
  return real(size);
}

using bttest::LogCapture;
using ppptest::Bytes;
using ppptest::concat;
using ppptest::decode_chunk;
using ppptest::encode;
using ppptest::frame_of;

namespace {

const Bytes kLcpConfigureRequest{0xff, 0x03, 0xc0, 0x21, 0x01, 0x01, 0x00, 0x04};

Bytes random_bytes(std::mt19937& rng, size_t n) {
  Bytes out(n);
  for (uint8_t& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

// Counts the mallocs made while it lives and fails call fail_at (none for 0).
class CountedMallocs {
 public:
  explicit CountedMallocs(int fail_at = 0) {
    g_mallocs = 0;
    g_fail_at = fail_at;
    g_armed = true;
  }
  ~CountedMallocs() { g_armed = false; }
  int count() const { return g_mallocs; }
};

class Codec : public ::testing::Test {
 protected:
  void SetUp() override { ppptest::drain_pending(); }
  void TearDown() override { ppptest::drain_pending(); }
};

}  // namespace

TEST(FcsTable, IsTheTableOfRfc1662) {
  EXPECT_EQ(0x0000, dunppp::kFcsTable[0]);
  EXPECT_EQ(0x1189, dunppp::kFcsTable[1]);
  EXPECT_EQ(0x2312, dunppp::kFcsTable[2]);
  EXPECT_EQ(0x329b, dunppp::kFcsTable[3]);
  EXPECT_EQ(0x0f78, dunppp::kFcsTable[255]);
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(ppptest::fcs16_bitwise(0, Bytes{static_cast<uint8_t>(i)}), dunppp::kFcsTable[i])
        << "entry " << i;
  }
  // The CRC-16/X.25 check value: complemented FCS over "123456789".
  uint16_t fcs = dunppp::kFcsInitial;
  for (const char* p = "123456789"; *p != '\0'; ++p) fcs = dunppp::fcs_step(fcs, static_cast<uint8_t>(*p));
  EXPECT_EQ(0x906e, static_cast<uint16_t>(~fcs));
}

TEST_F(Codec, LcpConfigureRequestEncodesByteForByte) {
  LogCapture log;
  Bytes buf(kLcpConfigureRequest.size() * 2 + 6, 0);
  std::copy(kLcpConfigureRequest.begin(), kLcpConfigureRequest.end(), buf.begin());
  int n = pppbt_encode_packet(reinterpret_cast<char*>(buf.data()), 8);
  ASSERT_EQ(17, n);
  buf.resize(17);
  EXPECT_EQ(bttest::hex({0x7e, 0xff, 0x7d, 0x23, 0xc0, 0x21, 0x7d, 0x21, 0x7d, 0x21, 0x7d, 0x20,
                         0x7d, 0x24, 0xd1, 0xb5, 0x7e}),
            bttest::hex(buf));
  EXPECT_TRUE(log.has("pppbtdunutils", ANDROID_LOG_INFO, "pppbt encode packet, proto: c021, 1"));
  EXPECT_TRUE(log.has("pppbtdunutils", ANDROID_LOG_INFO, "pppbt encode packet, len: 8"));
  EXPECT_TRUE(log.has("pppbtdunutils", ANDROID_LOG_INFO, "pppbt encode packet, out len: 17"));
}

TEST_F(Codec, ControlCharactersAreEscapedOnlyForLcpCodesOneToSeven) {
  for (int code = 0; code < 12; ++code) {
    Bytes with_address{0xff, 0x03, 0xc0, 0x21, static_cast<uint8_t>(code), 0x01, 0x00, 0x04};
    Bytes bare{0xc0, 0x21, static_cast<uint8_t>(code), 0x02, 0x00, 0x04};
    bool escaped = code >= 1 && code <= 7;
    EXPECT_EQ(bttest::hex(frame_of(with_address, escaped)), bttest::hex(encode(with_address)))
        << "code " << code;
    EXPECT_EQ(bttest::hex(frame_of(bare, escaped)), bttest::hex(encode(bare))) << "code " << code;
  }
  // Echo-Request: nothing below 0x20 is escaped, only the FCS byte 0x7d.
  Bytes echo{0xff, 0x03, 0xc0, 0x21, 0x09, 0x01, 0x00, 0x04};
  Bytes frame = encode(echo);
  EXPECT_EQ(bttest::hex({0x7e, 0xff, 0x03, 0xc0, 0x21, 0x09, 0x01, 0x00, 0x04}),
            bttest::hex(Bytes(frame.begin(), frame.begin() + 9)));
  EXPECT_EQ(bttest::hex(frame_of(echo, false)), bttest::hex(frame));
}

TEST_F(Codec, IpPacketsEscapeOnlyFlagAndEscape) {
  Bytes ip{0x21, 0x45, 0x00, 0x00, 0x1c, 0x7e, 0x7d, 0x01, 0x1f, 0x20, 0x00};
  Bytes frame = encode(ip);
  EXPECT_EQ(bttest::hex(frame_of(ip, false)), bttest::hex(frame));
  EXPECT_EQ(bttest::hex({0x7e, 0x21, 0x45, 0x00, 0x00, 0x1c, 0x7d, 0x5e, 0x7d, 0x5d, 0x01, 0x1f,
                         0x20, 0x00}),
            bttest::hex(Bytes(frame.begin(), frame.begin() + 14)));
}

TEST_F(Codec, EncoderReadsNothingPastAShortPacket) {
  // The bytes after the packet would make it an LCP Configure-Request; the
  // packet itself is too short to say so, so its 0x03 goes out unescaped.
  struct Case {
    Bytes packet;
    Bytes after;
  } cases[] = {
      {{0xff, 0x03, 0xc0, 0x21}, {0x01}},
      {{0xff, 0x03, 0xc0}, {0x21, 0x01}},
      {{0x03, 0xc0, 0x21}, {0x01}},
      {{0xff}, {0x03, 0xc0, 0x21, 0x01}},
      {{}, {0xff, 0x03, 0xc0, 0x21, 0x01}},
  };
  for (const Case& c : cases) {
    Bytes buf(c.packet.size() * 2 + 6 + c.after.size(), 0);
    std::copy(c.packet.begin(), c.packet.end(), buf.begin());
    std::copy(c.after.begin(), c.after.end(), buf.begin() + static_cast<long>(c.packet.size()));
    int n = pppbt_encode_packet(reinterpret_cast<char*>(buf.data()), static_cast<int>(c.packet.size()));
    buf.resize(n < 0 ? 0 : static_cast<size_t>(n));
    EXPECT_EQ(bttest::hex(frame_of(c.packet, false)), bttest::hex(buf)) << bttest::hex(c.packet);
  }
}

TEST_F(Codec, BadArgumentsFailAndTouchNothing) {
  char buf[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(-1, pppbt_encode_packet(buf, -1));
  EXPECT_EQ(-1, pppbt_encode_packet(nullptr, 4));
  EXPECT_EQ(-1, pppbt_decode_packet(buf, -5));
  EXPECT_EQ(-1, pppbt_decode_packet(nullptr, 4));
  EXPECT_EQ(-1, pppbt_decode_packet(buf, 0));
  EXPECT_EQ(0, memcmp(buf, "\1\2\3\4\5\6\7\10", 8));
  EXPECT_EQ(0, pending_packet_list_len());
}

TEST_F(Codec, DecodesTheLcpFrameIntoTheListAndTheBuffer) {
  LogCapture log;
  Bytes chunk = frame_of(kLcpConfigureRequest, true);
  Bytes buf = chunk;
  EXPECT_EQ(-1, pppbt_decode_packet(reinterpret_cast<char*>(buf.data()), static_cast<int>(buf.size())));
  std::vector<Bytes> got = ppptest::drain_pending();
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ(bttest::hex(kLcpConfigureRequest), bttest::hex(got[0]));
  // The unescaped frame, FCS included, was written back from the start.
  EXPECT_EQ(bttest::hex(ppptest::unescape(chunk)), bttest::hex(Bytes(buf.begin(), buf.begin() + 10)));
  EXPECT_TRUE(log.has("pppbtdunutils", ANDROID_LOG_INFO, "pppbt decode packet, len: 17"));
  EXPECT_TRUE(log.has("pppbtdunutils", ANDROID_LOG_INFO, "pppbt decode packet: 10"));
}

TEST_F(Codec, DecodeOfEncodeGivesThePacketForEveryLength) {
  ppptest::QuietLog quiet;
  std::mt19937 rng(1662);
  for (size_t len = 1; len <= 1502; ++len) {
    Bytes packet = random_bytes(rng, len);
    // Every third packet is an LCP request, so escaped controls are covered.
    if (len % 3 == 0 && len >= 5) {
      const uint8_t lcp[] = {0xff, 0x03, 0xc0, 0x21, static_cast<uint8_t>(1 + len % 7)};
      std::copy(lcp, lcp + 5, packet.begin());
    }
    int rc = 0;
    std::vector<Bytes> got = decode_chunk(encode(packet), &rc);
    EXPECT_EQ(-1, rc);
    ASSERT_EQ(1u, got.size()) << "length " << len;
    ASSERT_EQ(packet, got[0]) << "length " << len;
  }
}

TEST_F(Codec, SeveralFramesInOneChunkQueueInOrder) {
  Bytes a{0x21, 0x45, 0x7e, 0x01};
  Bytes b{0xff, 0x03, 0xc0, 0x21, 0x05, 0x07, 0x00, 0x04};
  Bytes c{0x80, 0x21, 0x7d, 0x7d};
  int rc = 0;
  // Back-to-back frames may share the flag between them.
  Bytes fb = frame_of(b, true);
  Bytes chunk = concat({frame_of(a, false), Bytes(fb.begin() + 1, fb.end()), frame_of(c, false)});
  std::vector<Bytes> got = decode_chunk(chunk, &rc);
  EXPECT_EQ(-1, rc);
  ASSERT_EQ(3u, got.size());
  EXPECT_EQ(a, got[0]);
  EXPECT_EQ(b, got[1]);
  EXPECT_EQ(c, got[2]);
}

TEST_F(Codec, FrameSplitAcrossChunksIsLost) {
  Bytes frame = frame_of(Bytes{0x21, 0x45, 0x00, 0x01, 0x02, 0x03}, false);
  // The tail of a cut after the opening flag is the whole frame body; every
  // later cut leaves a tail that lacks the start of the packet.
  for (size_t cut = 1; cut < frame.size(); ++cut) {
    EXPECT_TRUE(decode_chunk(Bytes(frame.begin(), frame.begin() + static_cast<long>(cut))).empty());
    if (cut < 2) continue;
    EXPECT_TRUE(decode_chunk(Bytes(frame.begin() + static_cast<long>(cut), frame.end())).empty())
        << "cut at " << cut;
  }
}

TEST_F(Codec, RuntsAbortsAndBadFcsAreDroppedAndTheNextFrameDecodes) {
  Bytes good{0x21, 0x45, 0x11, 0x22};
  Bytes bad_fcs = frame_of(Bytes{0x21, 0x45, 0x33}, false);
  bad_fcs[2] ^= 0x01;
  Bytes aborted = frame_of(Bytes{0x21, 0x45, 0x44, 0x55}, false);
  aborted.insert(aborted.end() - 1, 0x7d);  // 0x7d 0x7e
  const Bytes junk_before_good[] = {
      {0x7e, 0x7e},                    // two flags
      {0x7e, 0x21, 0x7e},              // one byte
      {0x7e, 0x21, 0x45, 0x7e},        // two bytes
      {0x7e, 0x7d, 0x7e},              // escape then flag
      bad_fcs,
      aborted,
  };
  for (const Bytes& junk : junk_before_good) {
    int rc = 0;
    std::vector<Bytes> got = decode_chunk(concat({junk, frame_of(good, false)}), &rc);
    EXPECT_EQ(-1, rc);
    ASSERT_EQ(1u, got.size()) << bttest::hex(junk);
    EXPECT_EQ(good, got[0]);
    EXPECT_TRUE(decode_chunk(junk).empty()) << bttest::hex(junk);
  }
}

TEST_F(Codec, OverLongFrameIsDroppedAndTheNextOneDecodes) {
  ppptest::QuietLog quiet;
  std::mt19937 rng(7);
  Bytes longest = random_bytes(rng, 1504);  // 1506 stored bytes with the FCS
  Bytes too_long = random_bytes(rng, 1505);
  Bytes next{0x21, 0x45, 0x00};

  std::vector<Bytes> got = decode_chunk(concat({frame_of(longest, false), frame_of(next, false)}));
  ASSERT_EQ(2u, got.size());
  EXPECT_EQ(longest, got[0]);

  got = decode_chunk(concat({frame_of(too_long, false), frame_of(next, false)}));
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ(next, got[0]);

  // Escapes inside the over-long part do not bring it back to life.
  Bytes flags(3000, 0x7e);
  got = decode_chunk(concat({frame_of(flags, false), frame_of(next, false)}));
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ(next, got[0]);
}

TEST_F(Codec, BytesBeforeTheFirstFlagAreAFrameBodyLikeAnyOther) {
  Bytes good{0x21, 0x45, 0x66};
  // Noise before the first flag fails its FCS check.
  std::vector<Bytes> got = decode_chunk(concat({Bytes{0x01, 0x02, 0x03, 0x04}, frame_of(good, false)}));
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ(good, got[0]);
  // A whole frame body whose opening flag went with the previous chunk counts.
  Bytes frame = frame_of(good, false);
  got = decode_chunk(Bytes(frame.begin() + 1, frame.end()));
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ(good, got[0]);
  // Bytes after the last flag are dropped.
  EXPECT_TRUE(decode_chunk(concat({frame_of(good, false), Bytes{0x21, 0x45}})).size() == 1u);
  EXPECT_EQ(0, pending_packet_list_len());
}

// A decode allocates an entry and a node for each packet it queues and
// nothing else, unless the pending list still keeps blocks of packets taken
// off it; whichever allocation fails, that one packet is dropped and every
// other packet and every byte written back into the buffer are as without
// the failure.
TEST_F(Codec, DecodeSurvivesAFailureAtEveryAllocation) {
  ppptest::QuietLog quiet;
  const Bytes packets[] = {{0x21, 0x45, 0x7e, 0x01}, {0xc0, 0x21, 0x09, 0x7d, 0x00}, {0x21, 0x45}};
  const Bytes chunk = concat({frame_of(packets[0], false), frame_of(packets[1], false),
                              Bytes{0x7e, 0x7e}, frame_of(packets[2], false)});
  Bytes clean = chunk;
  int allocations = 0;
  const size_t kept = ppptest::take_kept_blocks().size();
  {
    CountedMallocs counted;
    pppbt_decode_packet(reinterpret_cast<char*>(clean.data()), static_cast<int>(clean.size()));
    allocations = counted.count();
  }
  ASSERT_EQ(6, allocations) << "an entry and a node per packet, no copy of the chunk";
  ASSERT_EQ(kept + 3, ppptest::drain_pending().size());
  {
    // The blocks of the packets just taken off serve the next ones.
    Bytes again = chunk;
    CountedMallocs counted;
    pppbt_decode_packet(reinterpret_cast<char*>(again.data()), static_cast<int>(again.size()));
    EXPECT_EQ(0, counted.count()) << "a steady stream of packets allocates nothing";
    EXPECT_EQ(bttest::hex(clean), bttest::hex(again));
  }
  EXPECT_EQ((std::vector<Bytes>(std::begin(packets), std::end(packets))), ppptest::drain_pending());

  for (int fail_at = 1; fail_at <= allocations; ++fail_at) {
    Bytes buf = chunk;
    int rc = 0;
    std::vector<Bytes> expected = ppptest::take_kept_blocks();
    {
      CountedMallocs failing(fail_at);
      rc = pppbt_decode_packet(reinterpret_cast<char*>(buf.data()), static_cast<int>(buf.size()));
    }
    EXPECT_EQ(-1, rc);
    for (int i = 0; i < 3; ++i) {
      if (i != (fail_at - 1) / 2) expected.push_back(packets[i]);
    }
    EXPECT_EQ(expected, ppptest::drain_pending()) << "allocation " << fail_at << " failed";
    EXPECT_EQ(bttest::hex(clean), bttest::hex(buf)) << "allocation " << fail_at << " failed";
  }
}

// Every packet the link carries is framed without the heap; a longer one
// takes one allocation, and when that fails the result is -1 and the buffer
// is as it was.
TEST_F(Codec, EncoderAllocatesOnlyAboveTheLongestLinkPacket) {
  ppptest::QuietLog quiet;
  std::mt19937 rng(1504);
  for (size_t len : {size_t{1}, size_t{64}, size_t{1504}, size_t{1505}}) {
    Bytes packet = random_bytes(rng, len);
    packet[0] = 0x21;
    const Bytes expected = frame_of(packet, false);
    const int heap = len > 1504 ? 1 : 0;
    Bytes buf(2 * len + 6, 0xee);
    std::copy(packet.begin(), packet.end(), buf.begin());
    const Bytes before = buf;
    int n = 0, allocations = 0;
    {
      CountedMallocs counted;
      n = pppbt_encode_packet(reinterpret_cast<char*>(buf.data()), static_cast<int>(len));
      allocations = counted.count();
    }
    EXPECT_EQ(heap, allocations) << "length " << len;
    ASSERT_EQ(static_cast<int>(expected.size()), n) << "length " << len;
    EXPECT_EQ(bttest::hex(expected), bttest::hex(Bytes(buf.begin(), buf.begin() + n)));
    if (heap == 0) continue;
    buf = before;
    {
      CountedMallocs failing(1);
      n = pppbt_encode_packet(reinterpret_cast<char*>(buf.data()), static_cast<int>(len));
    }
    EXPECT_EQ(-1, n);
    EXPECT_TRUE(before == buf) << "the buffer is untouched";
  }
}
