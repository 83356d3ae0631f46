// The live stream: the capture served on a Unix stream socket with an
// abstract name while it is written, so that btmon or Wireshark can show
// the traffic as it happens.
#pragma once

#include <android-base/unique_fd.h>
#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>
#include <sys/uio.h>

#include <atomic>
#include <vector>

#include "record_ring.h"

namespace snifflog {

// A viewer connected to the stream.
struct StreamClient {
  android::base::unique_fd fd;
  uint64_t start = 0;  // ring position of the first record it gets
  uint32_t lost_in_a_row = 0;
  uint64_t lost = 0;
  pid_t pid = 0;
  size_t send_buffer = 0;  // its socket's, as the kernel counts it
  // The part of a record its socket did not take: sent before anything
  // else, so the viewer only ever sees whole records.
  std::vector<uint8_t> rest;
  size_t rest_sent = 0;
};

// Records taken from the ring, their bytes still there.
struct StreamBatch;

// A thread of the stream's own accepts viewers, checks who they are and
// sends each the records the transport's thread hands over through a ring;
// the transport never waits for a viewer.
class LiveStream {
 public:
  LiveStream() = default;
  ~LiveStream() { stop(); }
  LiveStream(const LiveStream&) = delete;
  LiveStream& operator=(const LiveStream&) = delete;

  // Starts the stream on the abstract name that the property
  // persist.bt.virtualsniff.stream gives (none when unset or empty); a name
  // that is taken leaves the stream off. Started after the capture's file.
  void start();
  // Closes the viewers and the socket and ends the stream's thread.
  void stop();

  // Hands a record written to the capture to the stream's thread, when a
  // viewer is connected.
  void record(const struct iovec* parts, int count, size_t total) {
    if (viewers_.load(std::memory_order_acquire) > 0) put(parts, count, total);
  }

  // Moves the stream's positions on by bytes, as if that many had been
  // streamed, while the viewers stay where they joined: what days of
  // traffic do to the positions, in a moment. Called with the record lock
  // held; false when the stream is off or its thread did not answer.
  bool skip_positions(uint64_t bytes);

 private:
  static constexpr int kMaxClients = 8;

  static void* main(void* self);
  void run();
  void put(const struct iovec* parts, int count, size_t total);
  void wake();
  void accept_client();
  void take_records();
  void send_to_viewers(StreamBatch* b);
  void send_batch(StreamClient* c, const StreamBatch& b);
  bool send_rest(StreamClient* c);
  void lose(StreamClient* c, uint32_t records);
  void client_gone(StreamClient* c, int err);
  void close_client(StreamClient* c);

  // Viewers connected; the transport hands over records only while there
  // are any.
  std::atomic<int> viewers_{0};
  bool running_ = false;
  android::base::unique_fd listener_;
  android::base::unique_fd wake_;  // eventfd: stop, or records waiting
  pthread_t thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<uint64_t> skip_{0};  // skip_positions' bytes, 0 once skipped
  RecordRing ring_;
  StreamClient clients_[kMaxClients];
  // A failed accept: when to try again, and whether it has been said.
  int64_t accept_again_ms_ = 0;
  bool accept_failing_ = false;
};

// For the stream test only: skip_positions on the library's stream, under
// the record lock. Hidden like every internal function: not exported.
bool skip_stream_positions_for_test(uint64_t bytes);

}  // namespace snifflog
