// stackemu: the bundled stand-in for the stack server.
//
// The emulator binds the stack server's socket, answers each request it has
// a table entry for, and prints one line per datagram. A message group adds
// itself with a table of Entry and one EMU_REGISTER line in its own file;
// nothing else changes.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ilm_message.h"

namespace emu {

class Context;

// The answer a handler builds. The emulator has already set msg_id to the
// entry's response identifier and cleared the payload; the handler writes the
// payload and its length (payload bytes, without the 4-byte local-parameter
// header). Clearing send keeps the emulator silent for this request.
struct Response {
  IlmMessage msg;
  uint16_t payload_len = 0;
  bool send = true;
  // Abstract name that receives the answer instead of the sender (the
  // imaging and SIM access answers go to the adaptor's own name).
  const char* deliver_to = nullptr;
};

using Handler = void (*)(Context& ctx, const IlmMessage& req, size_t req_len, Response& resp);

struct Entry {
  uint32_t req_id;
  uint32_t resp_id;  // 0: no response is sent
  // The request's name in the printed lines; its response is printed as this
  // name with "_CNF", unless a name table (EMU_REGISTER_NAMES) names it.
  const char* name;
  Handler handler;   // may be null: an answer with an empty payload
};

// Process-wide state that handlers may keep (test mode on or off, ...).
class Context {
 public:
  int get(const std::string& key, int fallback = 0) const;
  void set(const std::string& key, int value);

  // Sends one datagram to an abstract local name (the imaging and SIM access
  // sockets). Prints the readable line. Returns false when it could not.
  bool send_to_abstract(const std::string& name, const void* data, size_t len);

  int server_fd = -1;

 private:
  std::map<std::string, int> values_;
};

// Registers a table at load time.
struct Registrar {
  Registrar(const Entry* entries, size_t count);
};

const Entry* find_entry(uint32_t req_id);
const char* name_of(uint32_t msg_id);
// Every identifier the emulator has a name for, with its name, by identifier.
std::vector<std::pair<uint32_t, std::string>> all_names();

// Names for identifiers that are not requests (indications, and responses
// not named after their request).
struct NameEntry {
  uint32_t msg_id;
  const char* name;
};
struct NameRegistrar {
  NameRegistrar(const NameEntry* names, size_t count);
};

// Small helpers for handlers.
void put_u8(Response& r, size_t off, uint8_t v);
void put_u16(Response& r, size_t off, uint16_t v);
void put_u32(Response& r, size_t off, uint32_t v);
uint8_t req_u8(const IlmMessage& req, size_t off);
uint32_t req_u32(const IlmMessage& req, size_t off);

}  // namespace emu

#define EMU_CONCAT2(a, b) a##b
#define EMU_CONCAT(a, b) EMU_CONCAT2(a, b)
#define EMU_REGISTER(table) \
  static const emu::Registrar EMU_CONCAT(emu_registrar_, __LINE__)(table, sizeof(table) / sizeof(table[0]))
#define EMU_REGISTER_NAMES(table) \
  static const emu::NameRegistrar EMU_CONCAT(emu_names_, __LINE__)(table, sizeof(table) / sizeof(table[0]))
