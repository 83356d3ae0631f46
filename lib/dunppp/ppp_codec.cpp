// PPP framing of RFC 1662 on the Bluetooth serial link: flag sequence,
// control-escape transparency and the 16-bit frame check sequence.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "dunppp.h"
#include "dunppp_log.h"
#include "ppp_fcs.h"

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

// A heap copy of the caller's bytes for the length of one call, since both
// directions rewrite the caller's buffer in place.
class WorkingCopy {
 public:
  WorkingCopy(const char* src, int len)
      : bytes_(static_cast<uint8_t*>(malloc(len > 0 ? static_cast<size_t>(len) : 1))) {
    if (bytes_ != nullptr && len > 0) memcpy(bytes_, src, static_cast<size_t>(len));
  }
  ~WorkingCopy() { free(bytes_); }
  WorkingCopy(const WorkingCopy&) = delete;
  WorkingCopy& operator=(const WorkingCopy&) = delete;

  bool ok() const { return bytes_ != nullptr; }
  uint8_t operator[](int i) const { return bytes_[i]; }

 private:
  uint8_t* bytes_;
};

// Appends bytes to a frame under construction with the transmit rule. The
// write position is a local of the caller's loop (see pppbt_encode_packet):
// kept in this object, it would be stored and loaded again around every byte
// written, since a char store may alias any object.
class FrameWriter {
 public:
  FrameWriter(char* out, bool escape_controls) : out_(out), escape_controls_(escape_controls) {}

  char* raw(char* at, uint8_t c) const {
    *at = static_cast<char>(c);
    return at + 1;
  }
  char* escaped(char* at, uint8_t c) const {
    if ((c < 0x20 && escape_controls_) || c == kFlag || c == kEscape) {
      at[0] = static_cast<char>(kEscape);
      at[1] = static_cast<char>(c ^ kEscapeXor);
      return at + 2;
    }
    *at = static_cast<char>(c);
    return at + 1;
  }
  char* begin() const { return out_; }
  int count(const char* end) const { return static_cast<int>(end - out_); }

 private:
  char* out_;
  bool escape_controls_;
};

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

bool escapes_control_characters(const uint8_t* pkt, int len, const ProtocolField& f) {
  int code_at = f.offset + 2;
  return f.value == kProtoLcp && code_at < len && pkt[code_at] >= kLcpFirstDefaultMapCode &&
         pkt[code_at] <= kLcpLastDefaultMapCode;
}

}  // namespace

extern "C" int pppbt_decode_packet(char* buf, int len) {
  if (buf == nullptr || len < 0) return -1;
  WorkingCopy in(buf, len);
  if (!in.ok()) return -1;
  PPPBT_LOGI("pppbt decode packet, len: %d", len);

  int count = 0;
  uint16_t fcs = dunppp::kFcsInitial;
  bool escape_pending = false;
  bool discard = false;
  for (int i = 0; i < len; ++i) {
    uint8_t c = in[i];
    if (c == kFlag) {
      // A flag ends the frame; one that follows an escape aborts it.
      if (!discard && !escape_pending && count > kRuntLength && fcs == dunppp::kFcsGood) {
        PPPBT_LOGI("pppbt decode packet: %d", count);
        loop_packet(buf, count - kFcsLength);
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
        // count never passes i: each stored byte used up at least one input
        // byte, so this stays inside the caller's len bytes.
        buf[count++] = static_cast<char>(c);
        fcs = dunppp::fcs_step(fcs, c);
      }
    }
  }
  return -1;
}

extern "C" int pppbt_encode_packet(char* buf, int len) {
  if (buf == nullptr || len < 0) return -1;
  const uint8_t* pkt = reinterpret_cast<const uint8_t*>(buf);
  const ProtocolField proto = protocol_of(pkt, len);
  bool escape_controls = escapes_control_characters(pkt, len, proto);
  PPPBT_LOGI("pppbt encode packet, proto: %x, %d", proto.value, escape_controls ? 1 : 0);

  WorkingCopy in(buf, len);
  if (!in.ok()) return -1;
  PPPBT_LOGI("pppbt encode packet, len: %d", len);

  const FrameWriter out(buf, escape_controls);
  char* at = out.raw(out.begin(), kFlag);
  uint16_t fcs = dunppp::kFcsInitial;
  for (int i = 0; i < len; ++i) {
    const uint8_t c = in[i];
    fcs = dunppp::fcs_step(fcs, c);
    at = out.escaped(at, c);
  }
  fcs = static_cast<uint16_t>(~fcs);
  at = out.escaped(at, static_cast<uint8_t>(fcs & 0xff));
  at = out.escaped(at, static_cast<uint8_t>(fcs >> 8));
  at = out.raw(at, kFlag);
  PPPBT_LOGI("pppbt encode packet, out len: %d", out.count(at));
  return out.count(at);
}
