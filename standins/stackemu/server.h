// The emulator's server side: sockets, the receive loop, behaviour overrides
// and the control interface.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <map>
#include <string>
#include <vector>

namespace emu {

// How the emulator departs from its normal answer to one request.
struct Override {
  bool silent = false;
  uint32_t reply_id = 0;                 // 0: the table's response identifier
  std::map<size_t, uint8_t> payload;     // response payload bytes to force
};

struct Options {
  std::map<uint32_t, Override> overrides;
  std::string record_path;  // raw received datagrams, one hex line each
  std::string pcap_path;    // every datagram received and sent, as a capture ("-": stdout)
  bool write_devdb = true;
};

// Applies one control command ("silent 33", "status 45 1", ...) and returns
// the reply text ("ok" or "error: ...").
std::string apply_command(Options& opts, const std::vector<std::string>& words);

// Runs until SIGINT or SIGTERM. Returns the process exit status.
int run_server(Options& opts);

// Sends a control command to a running emulator and prints its reply.
int run_control_client(const std::vector<std::string>& words);

// Path of the control socket (under BT_SYSROOT).
std::string control_socket_path();

std::string hex_bytes(const uint8_t* data, size_t len, size_t limit);
bool parse_hex(const std::string& text, std::vector<uint8_t>* out);
bool parse_u32(const std::string& text, uint32_t* out);

}  // namespace emu
