// The emulator's message table, filled at load time by each group's file.
#include <string.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "emu.h"

namespace emu {
namespace {

// A function-local static is constructed on first call, so a Registrar running during another
// file's static initialization always finds the map ready.
std::map<uint32_t, const Entry*>& entries() {
  static std::map<uint32_t, const Entry*> table;
  return table;
}

// Requests' names and those of the name tables.
std::map<uint32_t, const char*>& names() {
  static std::map<uint32_t, const char*> table;
  return table;
}

// Responses named after their requests; the names above come first.
std::map<uint32_t, std::string>& response_names() {
  static std::map<uint32_t, std::string> table;
  return table;
}

}  // namespace

Registrar::Registrar(const Entry* table, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const Entry& entry = table[i];
    // Only the Entry's address is kept, so each table must outlive the registry; a later table
    // with the same req_id replaces the earlier entry.
    entries()[entry.req_id] = &entry;
    names()[entry.req_id] = entry.name;
    // A resp_id of 0 means no response and so gets no name; otherwise, for example, "SET_PCM"
    // names its response "SET_PCM_CNF".
    if (entry.resp_id != 0) response_names()[entry.resp_id] = std::string(entry.name) + "_CNF";
  }
}

NameRegistrar::NameRegistrar(const NameEntry* table, size_t count) {
  for (size_t i = 0; i < count; ++i) names()[table[i].msg_id] = table[i].name;
}

const Entry* find_entry(uint32_t req_id) {
  auto it = entries().find(req_id);
  return it == entries().end() ? nullptr : it->second;
}

std::vector<std::pair<uint32_t, std::string>> all_names() {
  // Response names go in first, then names() overwrites any shared id, so a request or name-table
  // name wins; the map keeps the result sorted by id.
  std::map<uint32_t, std::string> all(response_names().begin(), response_names().end());
  for (const auto& [id, name] : names()) all[id] = name;
  return {all.begin(), all.end()};
}

const char* name_of(uint32_t msg_id) {
  auto it = names().find(msg_id);
  if (it != names().end()) return it->second;
  auto response = response_names().find(msg_id);
  // Unknown identifiers print as "?".
  return response == response_names().end() ? "?" : response->second.c_str();
}

int Context::get(const std::string& key, int fallback) const {
  auto it = values_.find(key);
  // An unset key yields fallback.
  return it == values_.end() ? fallback : it->second;
}

void Context::set(const std::string& key, int value) { values_[key] = value; }

void put_u8(Response& r, size_t off, uint8_t v) { ilm_payload(&r.msg)[off] = v; }
void put_u16(Response& r, size_t off, uint16_t v) { memcpy(ilm_payload(&r.msg) + off, &v, 2); }
// memcpy allows any offset, unaligned included, and stores the value in host byte order.
void put_u32(Response& r, size_t off, uint32_t v) { memcpy(ilm_payload(&r.msg) + off, &v, 4); }
uint8_t req_u8(const IlmMessage& req, size_t off) { return ilm_payload_const(&req)[off]; }
uint32_t req_u32(const IlmMessage& req, size_t off) {
  uint32_t v;
  memcpy(&v, ilm_payload_const(&req) + off, 4);
  return v;
}

}  // namespace emu
