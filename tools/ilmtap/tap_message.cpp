/*
 * Checks that a message is one tap header followed by a datagram of no more than kMaxDatagram
 * bytes, then copies it into a TapPacket with the header's direction capped, the sender's pid in
 * place, both names terminated and the datagram passed through mask_datagram.
 */
#include "tap_message.h"

#include <string.h>

#include "ilm_tap_mask.h"

namespace ilmtap {

bool take_message(const uint8_t* message, size_t len, pid_t sender, TapPacket* out) {
  if (len < sizeof(TapHeader)) return false;
  TapHeader header;
  memcpy(&header, message, sizeof(header));
  size_t carried = len - sizeof(header);
  // A cut datagram may carry fewer bytes than orig_len, never more: orig_len 40 with 40 bytes
  // carried passes, 30 with 40 carried is refused.
  if (header.version != kTapVersion || get_le16(header.header_len) != sizeof(TapHeader) ||
      carried > kMaxDatagram || get_le32(header.orig_len) < carried) {
    return false;
  }
  if (header.direction > kOther) header.direction = kOther;
  // The kernel's word for who sent it, not the packet's.
  put_le32(header.pid, static_cast<uint32_t>(sender));
  // The last byte is forced to zero so readers can print the names as C strings, as print_line
  // does.
  header.local[kNameSize - 1] = '\0';
  header.peer[kNameSize - 1] = '\0';
  memcpy(out->bytes, &header, sizeof(header));
  uint8_t* datagram = out->bytes + sizeof(header);
  if (carried > 0) memcpy(datagram, message + sizeof(header), carried);
  mask_datagram(datagram, carried);
  out->len = sizeof(header) + carried;
  return true;
}

}  // namespace ilmtap
