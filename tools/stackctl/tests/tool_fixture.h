// Runs the real stackctl and logmaskctl against a fake stack server that
// records the exact datagrams and answers as each test tells it.
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "test_support.h"

class ToolTest : public testing::Test {
 protected:
  // Answers: request id -> response record. Requests without one get none.
  std::map<uint32_t, std::vector<uint8_t>> answers;

  void SetUp() override {
    server_ = std::make_unique<bttest::FakeStackServer>([this](const bttest::Datagram& d) {
      auto it = answers.find(d.msg_id());
      return it == answers.end() ? std::vector<uint8_t>() : it->second;
    });
  }

  bttest::ProcessResult stackctl(const std::vector<std::string>& args) {
    return bttest::run_process(bttest::build_path("bin/stackctl"), args);
  }
  bttest::ProcessResult logmaskctl(const std::vector<std::string>& args) {
    return bttest::run_process(bttest::build_path("bin/logmaskctl"), args);
  }
  // What the server has received (the fake server lists every datagram a
  // program sent before it exited).
  std::vector<bttest::Datagram> received() { return server_->received(); }

  // A run that ended with status 0 after printing exactly out.
  static void expect_output(const bttest::ProcessResult& r, const std::string& out) {
    EXPECT_EQ(0, r.exit_status);
    EXPECT_EQ(out, r.out);
  }

  // The header every tool request carries.
  static void expect_request_header(const bttest::Datagram& d, uint32_t msg_id, size_t size,
                                    uint16_t msg_len) {
    ASSERT_EQ(size, d.bytes.size());
    EXPECT_EQ(msg_id, d.msg_id());
    EXPECT_EQ(2u, d.u32_at(12)) << "src_mod";
    EXPECT_EQ(0u, d.u32_at(16)) << "dest_mod";
    EXPECT_EQ(0u, d.u8_at(20)) << "reserved byte 20";
    EXPECT_EQ("@btlogmask", d.sender);
    if (size > 28) {
      EXPECT_EQ(1u, d.u8_at(28)) << "ref_count";
      EXPECT_EQ(0u, d.u8_at(29)) << "lp_reserved";
      EXPECT_EQ(msg_len, d.u16_at(30)) << "msg_len";
    }
  }

  // The one request a run sent, with the header every tool request carries.
  void expect_one_request(bttest::Datagram* sent, uint32_t msg_id, size_t size, uint16_t msg_len) {
    std::vector<bttest::Datagram> got = received();
    ASSERT_EQ(1u, got.size());
    *sent = got[0];
    expect_request_header(*sent, msg_id, size, msg_len);
  }

  // The one log-mask request of a run: u32 trace, u8 primitive, u8 prompt and
  // two padding bytes of 0.
  void expect_log_mask_request(uint32_t trace, uint8_t primitive, uint8_t prompt) {
    bttest::Datagram sent;
    ASSERT_NO_FATAL_FAILURE(expect_one_request(&sent, 33, 40, 12));
    EXPECT_EQ(trace, sent.u32_at(32));
    EXPECT_EQ(primitive, sent.u8_at(36));
    EXPECT_EQ(prompt, sent.u8_at(37));
    EXPECT_EQ(0u, sent.u16_at(38)) << "padding";
  }

  // A stackctl run that printed exactly out and sent one request of size
  // bytes whose payload, from record byte 32 to its end, is text and zeros.
  void expect_text_request(const std::vector<std::string>& args, const std::string& out,
                           uint32_t msg_id, size_t size, uint16_t msg_len, const std::string& text) {
    expect_output(stackctl(args), out);
    bttest::Datagram sent;
    ASSERT_NO_FATAL_FAILURE(expect_one_request(&sent, msg_id, size, msg_len));
    std::vector<uint8_t> field(sent.bytes.begin() + 32, sent.bytes.end());
    std::vector<uint8_t> want(size - 32, 0);
    memcpy(want.data(), text.data(), text.size());
    EXPECT_EQ(bttest::hex(want), bttest::hex(field));
  }

  bttest::TempSysroot root_;
  std::unique_ptr<bttest::FakeStackServer> server_;
};
