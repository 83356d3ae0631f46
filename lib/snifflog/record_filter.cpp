// The filtered mode: what of a packet a capture taken from a user's device
// keeps. Commands and events stay whole, so the exchange with the
// controller can be read; data packets keep their HCI header and, for the
// first fragment of an ACL packet, the L2CAP basic header, so handles and
// channels show, and none of the user's data.
#include "hci_redact.h"
#include "snifflog_internal.h"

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

}  // namespace snifflog
