// Control commands of the emulator, the same words on the command line and
// on the control socket:
//   silent <req>                 never answer request <req>
//   answer <req>                 undo silent, reply-id and payload for <req>
//   reply-id <req> <id>          answer <req> with identifier <id>
//   status <req> <byte>          force response payload byte 0
//   payload <req> <off> <hex>    force response payload bytes from <off>
//   set <key> <value>            set emulator state (for example testmode 1)
//   send <name> <id> [<hex>]     send a record with payload <hex> to the
//                                abstract name <name>
//   send-raw <name> <hex>        send exactly these bytes to <name>
//   simap <ind> [<field>=<v>..]  send a SIM access indication with the given
//                                fields (see simap_messages.cpp)
//   reset                        drop every override
#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "emu.h"
#include "server.h"

namespace emu {

extern Context g_context;
std::string simap_command(const std::vector<std::string>& words);  // simap_messages.cpp

bool parse_u32(const std::string& text, uint32_t* out) {
  // strtoul(l) reads "-N" as its negation, which fits 32 bits on the 32-bit
  // ABI ("-1" would be 0xFFFFFFFF there): a sign is refused outright, and the
  // value is read in 64 bits on every ABI.
  if (text.empty() || text.find('-') != std::string::npos) return false;
  char* end = nullptr;
  errno = 0;
  unsigned long long v = strtoull(text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || v > 0xFFFFFFFFull) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

bool parse_hex(const std::string& text, std::vector<uint8_t>* out) {
  std::string digits;
  for (char c : text) {
    if (c == ' ' || c == ':' || c == '-' || c == ',') continue;
    if (!isxdigit(static_cast<unsigned char>(c))) return false;
    digits.push_back(c);
  }
  if (digits.size() % 2 != 0) return false;
  for (size_t i = 0; i < digits.size(); i += 2) {
    out->push_back(static_cast<uint8_t>(strtoul(digits.substr(i, 2).c_str(), nullptr, 16)));
  }
  return true;
}

std::string hex_bytes(const uint8_t* data, size_t len, size_t limit) {
  std::string text;
  char b[4];
  for (size_t i = 0; i < len && i < limit; ++i) {
    snprintf(b, sizeof(b), i == 0 ? "%02x" : " %02x", data[i]);
    text += b;
  }
  if (len > limit) text += " ...";
  return text;
}

namespace {

using Words = std::vector<std::string>;

std::string join_from(const Words& words, size_t first) {
  std::string text;
  for (size_t i = first; i < words.size(); ++i) text += words[i];
  return text;
}

// True when the command has exactly count words and its second is a number.
bool numbered(const Words& words, size_t count, uint32_t* req) {
  return words.size() == count && parse_u32(words[1], req);
}

// Each verb's work on its words: the reply, or "" when the words do not
// make the command.

std::string cmd_reset(Options& opts, const Words& words) {
  if (words.size() != 1) return "";
  opts.overrides.clear();
  return "ok";
}

std::string cmd_silent(Options& opts, const Words& words) {
  uint32_t req = 0;
  if (!numbered(words, 2, &req)) return "";
  opts.overrides[req].silent = true;
  return "ok";
}

std::string cmd_answer(Options& opts, const Words& words) {
  uint32_t req = 0;
  if (!numbered(words, 2, &req)) return "";
  opts.overrides.erase(req);
  return "ok";
}

std::string cmd_reply_id(Options& opts, const Words& words) {
  uint32_t req = 0;
  uint32_t id = 0;
  if (!numbered(words, 3, &req) || !parse_u32(words[2], &id)) return "";
  opts.overrides[req].reply_id = id;
  return "ok";
}

std::string cmd_status(Options& opts, const Words& words) {
  uint32_t req = 0;
  uint32_t value = 0;
  if (!numbered(words, 3, &req) || !parse_u32(words[2], &value) || value > 0xFF) return "";
  opts.overrides[req].payload[0] = static_cast<uint8_t>(value);
  return "ok";
}

std::string cmd_payload(Options& opts, const Words& words) {
  uint32_t req = 0;
  uint32_t offset = 0;
  if (words.size() < 4 || !parse_u32(words[1], &req) || !parse_u32(words[2], &offset)) return "";
  std::vector<uint8_t> bytes;
  // offset + size could wrap where size_t has 32 bits: compare without adding.
  if (!parse_hex(join_from(words, 3), &bytes) || offset > ILM_MAX_PAYLOAD ||
      bytes.size() > ILM_MAX_PAYLOAD - offset) {
    return "error: bad payload bytes";
  }
  for (size_t i = 0; i < bytes.size(); ++i) opts.overrides[req].payload[offset + i] = bytes[i];
  return "ok";
}

std::string cmd_set(Options&, const Words& words) {
  if (words.size() != 3) return "";
  char* end = nullptr;
  errno = 0;
  long long v = strtoll(words[2].c_str(), &end, 0);
  if (words[2].empty() || *end != '\0' || errno != 0 || v < INT_MIN || v > INT_MAX) {
    return "error: bad value";
  }
  g_context.set(words[1], static_cast<int>(v));
  return "ok";
}

std::string cmd_send(Options&, const Words& words) {
  uint32_t id = 0;
  if (words.size() < 3 || !parse_u32(words[2], &id)) return "";
  std::vector<uint8_t> bytes;
  if (!parse_hex(join_from(words, 3), &bytes) || bytes.size() > ILM_MAX_PAYLOAD) {
    return "error: bad payload bytes";
  }
  IlmMessage msg;
  memset(&msg, 0, sizeof(msg));
  msg.msg_id = id;
  msg.src_mod = MOD_BT_STACK;
  msg.dest_mod = MOD_EXTERNAL;
  uint16_t msg_len = static_cast<uint16_t>(ILM_LOCAL_HEADER_SIZE + bytes.size());
  ilm_set_local_header(&msg, msg_len);
  if (!bytes.empty()) memcpy(ilm_payload(&msg), bytes.data(), bytes.size());
  return g_context.send_to_abstract(words[1], &msg, ILM_HEADER_SIZE + msg_len)
             ? "ok"
             : "error: send failed";
}

std::string cmd_send_raw(Options&, const Words& words) {
  if (words.size() < 3) return "";
  std::vector<uint8_t> bytes;
  if (!parse_hex(join_from(words, 2), &bytes) || bytes.size() > 65000) return "error: bad bytes";
  return g_context.send_to_abstract(words[1], bytes.data(), bytes.size()) ? "ok"
                                                                          : "error: send failed";
}

std::string cmd_simap(Options&, const Words& words) { return simap_command(words); }

const struct {
  const char* name;
  std::string (*apply)(Options& opts, const Words& words);
} kVerbs[] = {
    {"reset", cmd_reset},
    {"silent", cmd_silent},
    {"answer", cmd_answer},
    {"reply-id", cmd_reply_id},
    {"status", cmd_status},
    {"payload", cmd_payload},
    {"set", cmd_set},
    {"send", cmd_send},
    {"send-raw", cmd_send_raw},
    {"simap", cmd_simap},
};

}  // namespace

std::string apply_command(Options& opts, const std::vector<std::string>& words) {
  if (words.empty()) return "error: empty command";
  for (const auto& verb : kVerbs) {
    if (words[0] != verb.name) continue;
    std::string reply = verb.apply(opts, words);
    if (!reply.empty()) return reply;
    break;
  }
  return "error: unknown or malformed command: " + words[0];
}

}  // namespace emu
