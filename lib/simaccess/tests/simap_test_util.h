// Shared helpers of the adaptor's tests: an event recorder for the callback,
// received records, and a fixture with a fake stack server and an open socket.
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "simaccess.h"
#include "simap_messages.h"
#include "test_support.h"

namespace simaptest {

// One raised event; bytes is a copy of the data taken during the call.
struct Event {
  int event;
  const void* data;
  int size;
  std::vector<uint8_t> bytes;
};

// The callback that records into events(); registered by EventRecorder.
std::vector<Event>& events();
int record_event(void* context, int event, const void* data, int size);

// Registers record_event for its life and clears what was recorded.
class EventRecorder {
 public:
  EventRecorder() {
    events().clear();
    btzem_simap_register_mmi_callback_req(record_event);
  }
  ~EventRecorder() { btzem_simap_register_mmi_callback_req(nullptr); }
};

// A zeroed record with msg_id.
IlmMessage record(uint32_t msg_id);

// Waits up to timeout_ms for one datagram on fd and receives it into a whole
// record; returns the datagram's length or -1.
int receive_record(int fd, IlmMessage* msg, int timeout_ms = 2000);

// The adaptor's socket open under a temporary sysroot, with a fake stack
// server that records what arrives.
class SimapWire : public testing::Test {
 protected:
  void SetUp() override {
    root_ = std::make_unique<bttest::TempSysroot>();
    server_ = std::make_unique<bttest::FakeStackServer>();
    fd_ = bt_simap_init_socket();
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override {
    bt_simap_deinit_socket();
    server_.reset();
    root_.reset();
  }
  // A fresh server with nothing received (the old one goes first: it
  // unlinks the path when it goes).
  void restart_server() {
    server_.reset();
    server_ = std::make_unique<bttest::FakeStackServer>();
  }
  // The one datagram that the last request sent (fails the test otherwise).
  bttest::Datagram only_datagram();

  std::unique_ptr<bttest::TempSysroot> root_;
  std::unique_ptr<bttest::FakeStackServer> server_;
  int fd_ = -1;
};

// Bytes [from, from + n) of a datagram.
std::vector<uint8_t> slice(const bttest::Datagram& d, size_t from, size_t n);

}  // namespace simaptest
