// PPP framing of RFC 1662 on the Bluetooth serial link: flag sequence,
// control-escape transparency and the 16-bit frame check sequence.
#define LOG_TAG "pppbtdunutils"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <log/log.h>

#include "dunppp.h"
#include "ppp_fcs.h"
#include "slist_ops.h"

namespace {

constexpr uint8_t kFlag = 0x7e;
constexpr uint8_t kEscape = 0x7d;
constexpr uint8_t kEscapeXor = 0x20;
constexpr uint8_t kAllStations = 0xff;
constexpr uint8_t kUnnumberedInfo = 0x03;
constexpr uint16_t kProtoLcp = 0xc021;
// LCP Configure-Request to Code-Reject go out with the default async control
// character map: every byte below 0x20 escaped.
constexpr uint8_t kLcpFirstDefaultMapCode = 1;
constexpr uint8_t kLcpLastDefaultMapCode = 7;
// A byte is stored only while at most this many are stored: a frame holds at
// most 1504 packet bytes and the two FCS bytes.
constexpr int kMaxStoredBeforeByte = 1505;
// A frame needs more than this many stored bytes (FCS included) to count.
constexpr int kRuntLength = 2;
constexpr int kFcsLength = 2;

using dunppp::kMaxLinkPacket;
static_assert(kMaxLinkPacket == kMaxStoredBeforeByte + 1 - kFcsLength,
              "the decoder stores a link packet and its FCS");

// Room for the packet bytes the encoder puts aside: on the stack for every
// packet the link carries, on the heap above that.
class PacketStore {
 public:
  explicit PacketStore(int len)
      : bytes_(len <= kMaxLinkPacket ? local_
                                     : static_cast<uint8_t*>(malloc(static_cast<size_t>(len)))) {}
  ~PacketStore() {
    if (bytes_ != local_) free(bytes_);
  }
  PacketStore(const PacketStore&) = delete;
  PacketStore& operator=(const PacketStore&) = delete;

  uint8_t* bytes() const { return bytes_; }

 private:
  uint8_t local_[kMaxLinkPacket];
  uint8_t* bytes_;
};

bool needs_escape(uint8_t c, bool escape_controls) {
  return (c < 0x20 && escape_controls) || c == kFlag || c == kEscape;
}

// The protocol field of a packet as the encoder sees it: after an address
// and control field when present, big-endian. Reads only inside the packet.
struct ProtocolField {
  int offset;
  unsigned value;
};

ProtocolField protocol_of(const uint8_t* pkt, int len) {
  ProtocolField f{0, 0};
  if (len >= 2 && pkt[0] == kAllStations && pkt[1] == kUnnumberedInfo) f.offset = 2;
  int rest = len - f.offset;
  if (rest >= 2) {
    f.value = static_cast<unsigned>(pkt[f.offset] << 8 | pkt[f.offset + 1]);
  } else if (rest == 1) {
    f.value = pkt[f.offset];
  }
  return f;
}

// Whether the info lines are written now: the test the log call itself
// makes first. The codec asks once per call and skips its lines' calls when
// they would be dropped, which on small packets cost more than the framing.
bool info_logged() { return android_testLog(ANDROID_LOG_INFO, LOG_TAG); }

bool escapes_control_characters(const uint8_t* pkt, int len, const ProtocolField& f) {
  int code_at = f.offset + 2;
  return f.value == kProtoLcp && code_at < len && pkt[code_at] >= kLcpFirstDefaultMapCode &&
         pkt[code_at] <= kLcpLastDefaultMapCode;
}

}  // namespace

// Decodes in place: a byte is stored at the frame's count, which never
// passes the position of the byte being read (each stored byte used up at
// least one input byte, and a flag sets the count back to 0), so every byte
// is read before anything is stored over it.
extern "C" int pppbt_decode_packet(char* buf, int len) {
  if (buf == nullptr || len < 0) return -1;
  const bool logged = info_logged();
  if (logged) ALOGI("pppbt decode packet, len: %d", len);

  int count = 0;
  uint16_t fcs = dunppp::kFcsInitial;
  bool escape_pending = false;
  bool discard = false;
  for (int i = 0; i < len; ++i) {
    uint8_t c = static_cast<uint8_t>(buf[i]);
    // Most bytes are frame bytes to store as they are: decided first.
    if (c != kFlag && c != kEscape && !escape_pending && count <= kMaxStoredBeforeByte) {
      buf[count++] = static_cast<char>(c);
      fcs = dunppp::fcs_step(fcs, c);
    } else if (c == kFlag) {
      // A flag ends the frame; one that follows an escape aborts it.
      if (!discard && !escape_pending && count > kRuntLength && fcs == dunppp::kFcsGood) {
        if (logged) ALOGI("pppbt decode packet: %d", count);
        dunppp::queue_packet(buf, count - kFcsLength);
      }
      count = 0;
      fcs = dunppp::kFcsInitial;
      escape_pending = false;
      discard = false;
    } else if (discard) {
      continue;
    } else if (c == kEscape && !escape_pending) {
      escape_pending = true;
    } else {
      if (escape_pending) c ^= kEscapeXor;
      escape_pending = false;
      if (count > kMaxStoredBeforeByte) {
        discard = true;
      } else {
        buf[count++] = static_cast<char>(c);
        fcs = dunppp::fcs_step(fcs, c);
      }
    }
  }
  return -1;
}

// Writes the frame of the len-byte packet in frame over the packet itself
// and returns its length. The frame runs ahead of the packet, by the opening
// flag and then by one byte more for every escape, so each packet byte is
// put aside in packet just before the frame overwrites it and read back from
// there. Putting bytes aside one at a time beside the framing, rather than
// copying the packet first, keeps a small packet as cheap as framing it into
// a separate buffer.
template <bool kEscapeControls>
int frame_in_place(uint8_t* frame, size_t len, uint8_t* packet) {
  size_t at = 0;
  auto put = [&](uint8_t c) {
    if (at < len) packet[at] = frame[at];
    frame[at++] = c;
  };
  auto put_escaped = [&](uint8_t c) {
    if (needs_escape(c, kEscapeControls)) {
      put(kEscape);
      put(static_cast<uint8_t>(c ^ kEscapeXor));
    } else {
      put(c);
    }
  };
  put(kFlag);
  uint16_t fcs = dunppp::kFcsInitial;
  for (size_t i = 0; i < len; ++i) {
    const uint8_t c = packet[i];
    fcs = dunppp::fcs_step(fcs, c);
    put_escaped(c);
  }
  fcs = static_cast<uint16_t>(~fcs);
  put_escaped(static_cast<uint8_t>(fcs & 0xff));
  put_escaped(static_cast<uint8_t>(fcs >> 8));
  put(kFlag);
  return static_cast<int>(at);
}

namespace dunppp {

int encode_packet(char* buf, int len) {
  if (buf == nullptr || len < 0) return -1;
  uint8_t* const frame = reinterpret_cast<uint8_t*>(buf);
  const ProtocolField proto = protocol_of(frame, len);
  const bool escape_controls = escapes_control_characters(frame, len, proto);
  const bool logged = info_logged();
  if (logged) ALOGI("pppbt encode packet, proto: %x, %d", proto.value, escape_controls ? 1 : 0);

  PacketStore store(len);
  if (store.bytes() == nullptr) return -1;
  if (logged) ALOGI("pppbt encode packet, len: %d", len);

  const size_t n = static_cast<size_t>(len);
  const int out = escape_controls ? frame_in_place<true>(frame, n, store.bytes())
                                  : frame_in_place<false>(frame, n, store.bytes());
  if (logged) ALOGI("pppbt encode packet, out len: %d", out);
  return out;
}

}  // namespace dunppp

extern "C" int pppbt_encode_packet(char* buf, int len) { return dunppp::encode_packet(buf, len); }
