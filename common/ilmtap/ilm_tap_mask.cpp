// Secrets in stack messages, by message:
// - SIM APDU request (2425): the APDU from data-area byte 8, its length at
//   data-area byte 6. For VERIFY (INS 0x20), CHANGE REFERENCE DATA (0x24)
//   and RESET RETRY COUNTER, the unblock command (0x2C), the command data
//   (PIN, new PIN, unblocking key) are zeroed; the 4-byte command header,
//   Lc and the lengths stay.
// - Link-key answer (196): the stack server keeps the key in the payload
//   bytes between the key type (payload 16) and the persist flag (payload
//   40); they are zeroed.
#include "ilm_tap_mask.h"

#include <string.h>

namespace ilmtap {

namespace {

constexpr uint32_t kSimApduReq = 2425;
constexpr uint32_t kLinkKeyCnf = 196;

constexpr size_t kMsgIdAt = 4;
constexpr size_t kDataArea = 28;
constexpr size_t kApduLenAt = kDataArea + 6;
constexpr size_t kApduAt = kDataArea + 8;
// CLA, INS, P1, P2, then Lc (one byte; 0 and two more for extended length).
constexpr size_t kApduHeader = 4;
constexpr uint8_t kInsVerify = 0x20;
constexpr uint8_t kInsChangeReferenceData = 0x24;
constexpr uint8_t kInsResetRetryCounter = 0x2C;

constexpr size_t kPayload = 32;
constexpr size_t kLinkKeyFrom = kPayload + 20;
constexpr size_t kLinkKeyTo = kPayload + 40;

uint32_t msg_id_of(const uint8_t* d, size_t len) {
  if (len < kMsgIdAt + 4) return 0;
  uint32_t id;
  memcpy(&id, d + kMsgIdAt, sizeof(id));
  return id;
}

bool pin_command(const uint8_t* d, size_t len) {
  if (len <= kApduAt + 1) return false;
  uint8_t ins = d[kApduAt + 1];
  return ins == kInsVerify || ins == kInsChangeReferenceData || ins == kInsResetRetryCounter;
}

// The command data of a PIN command: [from, to) within the datagram. All
// that follows Lc as far as the APDU goes is taken, whatever Lc claims, so
// a PIN never stays behind a short Lc.
void pin_bytes(const uint8_t* d, size_t len, size_t* from, size_t* to) {
  *from = *to = 0;
  if (len < kApduLenAt + 2) return;
  size_t apdu_len = static_cast<size_t>(d[kApduLenAt] | d[kApduLenAt + 1] << 8);
  size_t end = kApduAt + apdu_len < len ? kApduAt + apdu_len : len;
  size_t lc_at = kApduAt + kApduHeader;
  if (end <= lc_at + 1) return;
  // Extended length: Lc is 0 and two more bytes.
  size_t data_at = d[lc_at] == 0 && end > lc_at + 3 ? lc_at + 3 : lc_at + 1;
  *from = data_at;
  *to = end;
}

}  // namespace

bool carries_secrets(const uint8_t* datagram, size_t len) {
  switch (msg_id_of(datagram, len)) {
    case kSimApduReq:
      return pin_command(datagram, len);
    case kLinkKeyCnf:
      return len > kLinkKeyFrom;
    default:
      return false;
  }
}

void mask_datagram(uint8_t* datagram, size_t len) {
  switch (msg_id_of(datagram, len)) {
    case kSimApduReq: {
      if (!pin_command(datagram, len)) return;
      size_t from, to;
      pin_bytes(datagram, len, &from, &to);
      if (to > from) memset(datagram + from, 0, to - from);
      return;
    }
    case kLinkKeyCnf: {
      if (len <= kLinkKeyFrom) return;
      size_t to = kLinkKeyTo < len ? kLinkKeyTo : len;
      memset(datagram + kLinkKeyFrom, 0, to - kLinkKeyFrom);
      return;
    }
    default:
      return;
  }
}

}  // namespace ilmtap
