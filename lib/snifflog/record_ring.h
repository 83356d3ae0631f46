// The hand-over of records from the HCI transport's thread to the live
// stream's thread: a ring of whole records with one writer and one reader,
// neither of which ever waits for the other. A record that finds no room
// is dropped and counted.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/uio.h>

#include <atomic>

namespace snifflog {

class RecordRing {
 public:
  // Bytes of records in flight at most: some ten thousand ordinary records,
  // enough for the reader to be kept from running for tens of milliseconds
  // while the transport writes as fast as it can.
  static constexpr uint32_t kSize = 1024 * 1024;

  RecordRing() = default;
  ~RecordRing() { release(); }
  RecordRing(const RecordRing&) = delete;
  RecordRing& operator=(const RecordRing&) = delete;

  bool allocate();
  void release();

  // Writer: copies the parts, total bytes in all, as one record. Returns
  // false when it does not fit (the record is counted as dropped).
  bool put(const struct iovec* parts, int count, size_t total);
  // Writer: true once each time the ring passes a quarter full while the
  // reader has not taken records since.
  bool wants_wake();

  // Position of the next record to be put: records from here on are newer.
  uint32_t head() const { return head_.load(std::memory_order_seq_cst); }

  // Reader: hands every record put so far, oldest first, to
  // take(position, parts, count, size), with its bytes as one or two parts
  // (where the ring wraps); then calls done() and frees their room: the
  // parts stay valid until done() returns.
  template <typename Take, typename Done>
  void take_all(Take take, Done done) {
    uint32_t tail = tail_.load(std::memory_order_relaxed);
    uint32_t head = head_.load(std::memory_order_acquire);
    while (tail != head) {
      uint32_t size;
      copy_out(tail, &size, sizeof(size));
      struct iovec parts[2];
      int count = parts_at(tail + sizeof(size), size, parts);
      take(tail, parts, count, static_cast<size_t>(size));
      tail += static_cast<uint32_t>(sizeof(size)) + size;
    }
    done();
    tail_.store(tail, std::memory_order_release);
    wake_sent_.store(false, std::memory_order_relaxed);
  }

  // Reader: records dropped since the last call.
  uint32_t take_dropped() { return dropped_.exchange(0, std::memory_order_relaxed); }

 private:
  void copy_in(uint32_t pos, const void* data, size_t len);
  void copy_out(uint32_t pos, void* data, size_t len) const;
  int parts_at(uint32_t pos, uint32_t len, struct iovec* parts) const;

  uint8_t* bytes_ = nullptr;
  // Positions count bytes for ever (modulo 2^32, a multiple of kSize).
  std::atomic<uint32_t> head_{0};
  std::atomic<uint32_t> tail_{0};
  std::atomic<uint32_t> dropped_{0};
  std::atomic<bool> wake_sent_{false};
};

// True when record position a is at or after b (positions wrap).
inline bool at_or_after(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) >= 0; }

}  // namespace snifflog
