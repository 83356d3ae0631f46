/*
 * Carries whole records from the single writer to the stream thread's reader in one byte buffer.
 * Each record is a 4-byte size word followed by its bytes, copied in at head_ and published by a
 * release store that the reader's acquire load pairs with. Positions are 32-bit counters taken
 * modulo kSize, so a copy splits in two where the ring wraps. put stores nothing until allocate
 * has succeeded.
 */
#include "record_ring.h"

#include <errno.h>
#include <string.h>

#include <new>

namespace snifflog {

static_assert((RecordRing::kSize & (RecordRing::kSize - 1)) == 0,
              "a power of two, so that positions wrap with the ring");

// Releases any earlier buffer first, so calling allocate again resets all counters on a fresh
// buffer.
bool RecordRing::allocate() {
  release();
  bytes_ = new (std::nothrow) uint8_t[kSize];
  head_.store(0);
  tail_.store(0);
  taken_ = 0;
  damaged_ = 0;
  dropped_.store(0);
  wake_sent_.store(false);
  // The caller's line tells the reason by errno, which operator new does not set.
  if (bytes_ == nullptr) errno = ENOMEM;
  return bytes_ != nullptr;
}

void RecordRing::release() {
  delete[] bytes_;
  bytes_ = nullptr;
}

void RecordRing::copy_in(uint32_t pos, const void* data, size_t len) {
  // An empty part may have no bytes at all behind it.
  if (len == 0) return;
  uint32_t at = pos % kSize;
  size_t first = len < kSize - at ? len : kSize - at;
  memcpy(bytes_ + at, data, first);
  // The wrapped remainder goes to the buffer's start: at = kSize-3 with len 10 copies 3 bytes,
  // then 7 at offset 0.
  memcpy(bytes_, static_cast<const uint8_t*>(data) + first, len - first);
}

void RecordRing::copy_out(uint32_t pos, void* data, size_t len) const {
  uint32_t at = pos % kSize;
  size_t first = len < kSize - at ? len : kSize - at;
  memcpy(data, bytes_ + at, first);
  memcpy(static_cast<uint8_t*>(data) + first, bytes_, len - first);
}

int RecordRing::parts_at(uint32_t pos, uint32_t len, struct iovec* parts) const {
  uint32_t at = pos % kSize;
  uint32_t first = len < kSize - at ? len : kSize - at;
  parts[0] = {bytes_ + at, first};
  parts[1] = {bytes_, len - first};
  return first < len ? 2 : 1;
}

bool RecordRing::put(const struct iovec* parts, int count, size_t total) {
  uint32_t head = head_.load(std::memory_order_relaxed);
  uint32_t tail = tail_.load(std::memory_order_acquire);
  uint32_t size = static_cast<uint32_t>(total);
  if (bytes_ == nullptr || total > kSize - sizeof(size) ||
      sizeof(size) + total > kSize - (head - tail)) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  copy_in(head, &size, sizeof(size));
  uint32_t pos = head + static_cast<uint32_t>(sizeof(size));
  for (int i = 0; i < count; ++i) {
    copy_in(pos, parts[i].iov_base, parts[i].iov_len);
    pos += static_cast<uint32_t>(parts[i].iov_len);
  }
  // Published only after every byte is copied, so the reader never sees a partial record.
  head_.store(pos, std::memory_order_release);
  return true;
}

bool RecordRing::wants_wake() {
  uint32_t used = head_.load(std::memory_order_relaxed) - tail_.load(std::memory_order_acquire);
  // Passes a quarter full at 262144 bytes in use; the exchange lets one caller through until
  // take_all clears wake_sent_.
  if (used <= kSize / 4) return false;
  return !wake_sent_.exchange(true, std::memory_order_relaxed);
}

}  // namespace snifflog
