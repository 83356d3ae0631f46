// What of a packet a capture keeps: the filtered mode's cut, and the first
// bytes of a packet with its secrets and addresses taken out.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "capture_settings.h"

namespace snifflog {

// Bytes of a packet's body (what follows its H4 type byte) that a filtered
// capture keeps: commands and events whole, data packets their headers.
size_t filtered_body_length(uint8_t h4_type, const uint8_t* body, size_t body_len);

// The first bytes of a record's data as the capture shows them when the
// settings take secrets or addresses out: a masked copy of as many bytes as
// masking changes. Most packets need none (size 0: the packet goes as the
// transport gave it).
class MaskedHead {
 public:
  MaskedHead() = default;
  MaskedHead(const MaskedHead&) = delete;
  MaskedHead& operator=(const MaskedHead&) = delete;
  ~MaskedHead() { delete[] large_; }

  // data[0, len) are the record's data: the H4 type byte first, unless
  // type is given apart. False when a copy was needed and could not be
  // made (no memory): the caller must not write the packet.
  bool take(const uint8_t* type, const uint8_t* data, size_t len, const CaptureSettings& settings);
  const uint8_t* bytes() const { return large_ != nullptr ? large_ : small_; }
  size_t size() const { return size_; }

 private:
  // Every field of a well-formed command or event lies within its first
  // 258 bytes; only malformed packets need more.
  static constexpr size_t kSmall = 260;
  uint8_t small_[kSmall];
  uint8_t* large_ = nullptr;
  size_t size_ = 0;
};

}  // namespace snifflog
