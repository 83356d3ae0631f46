// The hand-over of records from the HCI transport's threads to the live
// stream's thread: a ring of whole records with one writer at a time (the
// transport's threads take turns under the record lock) and one reader,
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

  // Reader: the position of the next record to be put, in bytes since the
  // ring was allocated: records from here on are newer. Positions of 64
  // bits never wrap, however long the stream runs.
  uint64_t head() const {
    return taken_ + (head_.load(std::memory_order_seq_cst) - tail_.load(std::memory_order_relaxed));
  }

  // Reader: hands every record put so far, oldest first, to
  // take(position, parts, count, size), with its bytes as one or two parts
  // (where the ring wraps); then calls done() and frees their room: the
  // parts stay valid until done() returns. A size word that does not fit
  // the bytes put is never followed: those bytes are skipped and counted.
  template <typename Take, typename Done>
  void take_all(Take take, Done done) {
    uint32_t first = tail_.load(std::memory_order_relaxed);
    uint32_t head = head_.load(std::memory_order_acquire);
    uint32_t tail = first;
    while (tail != head) {
      uint32_t size;
      uint32_t left = head - tail;
      if (left < sizeof(size)) break;
      copy_out(tail, &size, sizeof(size));
      if (size > left - sizeof(size)) break;
      struct iovec parts[2];
      int count = parts_at(tail + sizeof(size), size, parts);
      take(taken_ + (tail - first), parts, count, static_cast<size_t>(size));
      tail += static_cast<uint32_t>(sizeof(size)) + size;
    }
    damaged_ += head - tail;
    done();
    taken_ += head - first;
    tail_.store(head, std::memory_order_release);
    wake_sent_.store(false, std::memory_order_relaxed);
  }

  // Reader: records dropped since the last call.
  uint32_t take_dropped() { return dropped_.exchange(0, std::memory_order_relaxed); }
  // Reader: bytes skipped since the last call because their size word did
  // not fit.
  uint64_t take_damaged() {
    uint64_t n = damaged_;
    damaged_ = 0;
    return n;
  }
  // Reader, with no writer running and every record taken: moves the
  // positions on by bytes.
  void skip(uint64_t bytes) {
    head_.store(head_.load(std::memory_order_relaxed) + static_cast<uint32_t>(bytes),
                std::memory_order_release);
    tail_.store(tail_.load(std::memory_order_relaxed) + static_cast<uint32_t>(bytes),
                std::memory_order_release);
    taken_ += bytes;
  }

 private:
  void copy_in(uint32_t pos, const void* data, size_t len);
  void copy_out(uint32_t pos, void* data, size_t len) const;
  int parts_at(uint32_t pos, uint32_t len, struct iovec* parts) const;

  uint8_t* bytes_ = nullptr;
  // The writer's and the reader's places count bytes modulo 2^32, a
  // multiple of kSize; the reader counts what it took in 64 bits.
  std::atomic<uint32_t> head_{0};
  std::atomic<uint32_t> tail_{0};
  uint64_t taken_ = 0;
  uint64_t damaged_ = 0;
  std::atomic<uint32_t> dropped_{0};
  std::atomic<bool> wake_sent_{false};
};

}  // namespace snifflog
