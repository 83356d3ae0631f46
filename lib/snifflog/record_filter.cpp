// What of a packet a capture taken from a user's device keeps. In the
// filtered mode commands and events stay whole, so the exchange with the
// controller can be read; data packets keep their HCI header and, for the
// first fragment of an ACL packet, the L2CAP basic header, so handles and
// channels show, and none of the user's data. Keys, PINs and passkeys are
// zeroed in place, and device addresses may be replaced (hci_redact.h).
#include "record_filter.h"

#include <string.h>

#include <new>

#include "hci_redact.h"

namespace snifflog {

namespace {

// HCI data packet headers: handle and flags, then the data length.
constexpr size_t kAclHeader = 4;
constexpr size_t kScoHeader = 3;
constexpr size_t kIsoHeader = 4;
// L2CAP basic header: PDU length and channel.
constexpr size_t kL2capBasicHeader = 4;
// Packet boundary flag of a continuing fragment: its data go on from an
// earlier packet and do not start with an L2CAP header.
constexpr uint8_t kAclContinuingFragment = 0x1;

size_t at_most(size_t n, size_t limit) { return n < limit ? n : limit; }

}  // namespace

size_t filtered_body_length(uint8_t h4_type, const uint8_t* body, size_t body_len) {
  switch (h4_type) {
    case kH4Command:
    case kH4Event:
      return body_len;
    case kH4Acl: {
      if (body_len < kAclHeader) return body_len;
      uint8_t boundary = (body[1] >> 4) & 0x3;
      if (boundary == kAclContinuingFragment) return kAclHeader;
      // The L2CAP header counts only as far as the ACL header says there
      // are data.
      size_t data_len = static_cast<size_t>(body[2]) | static_cast<size_t>(body[3]) << 8;
      return at_most(kAclHeader + at_most(data_len, kL2capBasicHeader), body_len);
    }
    case kH4Sco:
      return at_most(kScoHeader, body_len);
    case kH4Iso:
      return at_most(kIsoHeader, body_len);
    default:
      // A packet type this library does not know may carry anything: only
      // its type is kept.
      return 0;
  }
}

bool MaskedHead::take(const uint8_t* type, const uint8_t* data, size_t len,
                      const CaptureSettings& settings) {
  size_ = 0;
  if (!redacts_anything(settings.redact) || (type == nullptr && len == 0)) return true;
  // The body follows the type byte, in the data or given apart.
  const size_t skip = type != nullptr ? 0 : 1;
  const uint8_t h4_type = type != nullptr ? *type : data[0];
  size_t span = redact_span(h4_type, data + skip, len - skip, settings.redact);
  if (span == 0) return true;
  size_t size = skip + span;
  uint8_t* copy = small_;
  if (size > kSmall) {
    delete[] large_;
    large_ = new (std::nothrow) uint8_t[size];
    if (large_ == nullptr) return false;
    copy = large_;
  }
  memcpy(copy, data, size);
  redact_body(h4_type, copy + skip, span, settings.redact, settings.key);
  size_ = size;
  return true;
}

}  // namespace snifflog
