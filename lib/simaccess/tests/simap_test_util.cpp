/*
 * Helpers shared by the adaptor's tests. events() is one list for the whole process; record_event,
 * the callback that EventRecorder registers, appends a copy of each raised event to it, and
 * EventRecorder clears it when it is built. receive_record takes one datagram off the adaptor's
 * socket. SimapWire::only_datagram sends a marker after a request and checks that exactly one
 * datagram came before it.
 */
#include "simap_test_util.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace simaptest {

std::vector<Event>& events() {
  // A function-local static: it is built on first use and outlives every test, so it is cleared
  // only by EventRecorder.
  static std::vector<Event> recorded;
  return recorded;
}

int record_event(void* context, int event, const void* data, int size) {
  EXPECT_EQ(nullptr, context);
  Event e{event, data, size, {}};
  // The data is copied during the call so it can be read after the callback returns; with null
  // data or a size of 0, bytes stays empty.
  if (data != nullptr && size > 0) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    e.bytes.assign(p, p + size);
  }
  events().push_back(e);
  return 0;
}

IlmMessage record(uint32_t msg_id) {
  IlmMessage msg;
  memset(&msg, 0, sizeof(msg));
  msg.msg_id = msg_id;
  return msg;
}

int receive_record(int fd, IlmMessage* msg, int timeout_ms) {
  pollfd pfd = {fd, POLLIN, 0};
  // A timeout (0) and a poll error (-1) both give -1. A datagram longer than the record is cut to
  // sizeof(*msg).
  if (poll(&pfd, 1, timeout_ms) != 1) return -1;
  return static_cast<int>(recv(fd, msg, sizeof(*msg), 0));
}

bttest::Datagram SimapWire::only_datagram() {
  // A marker sent after the request: datagrams keep their order on the
  // socket, so everything the request sent arrived before the marker.
  constexpr uint32_t kMarker = 0xFEED;
  bt_simap_send_msg(kMarker, nullptr, 0);
  auto marker_arrived = [this] {
    auto got = server_->received();
    return !got.empty() && got.back().msg_id() == kMarker;
  };
  // At most 1000 waits of 2 ms, about 2 seconds; after that, whatever has arrived is checked.
  for (int i = 0; i < 1000 && !marker_arrived(); ++i) usleep(2000);
  auto got = server_->received();
  EXPECT_EQ(2u, got.size()) << "one datagram, then the marker";
  // On a wrong count an empty Datagram is returned, so later byte checks fail instead of reading
  // past the end.
  return got.size() == 2 ? got[0] : bttest::Datagram{};
}

std::vector<uint8_t> slice(const bttest::Datagram& d, size_t from, size_t n) {
  std::vector<uint8_t> out;
  // Stops at the datagram's end, so a short datagram yields fewer than n bytes.
  for (size_t i = from; i < from + n && i < d.bytes.size(); ++i) out.push_back(d.bytes[i]);
  return out;
}

}  // namespace simaptest
