// The SIM access messages.
//
// The requests 2400 to 2404 and the SIM's answers 2428 to 2433 have no
// direct response. The emulator plays a stack server with one remote SIM
// access client instead: each request is followed by the indications that
// the next step of a session brings, sent to the adaptor's name
// "bt.ext.adp.simap.mr2" (whatever socket sent the request):
//
//   2400 activate            -> 2405 activate cnf (result 0), then the remote
//                               client asks for authorization: 2407
//   2402 auth rsp, accepted  -> 2409 connect ind (cid 1), 2423 SIM connect req
//   2402 auth rsp, refused   -> 2420 authorization timeout, channel closed
//   2428 SIM connect cnf     -> 2412 ATR sent, 2425 SIM APDU req (SELECT MF)
//   2430 SIM APDU cnf        -> 2413 APDU response sent, 2426 SIM disconnect req
//   2431 SIM disconnect cnf  -> 2411 disconnect ind (cid 1)
//   2404 disconnect req      -> 2410 disconnect cnf (result 0, cid 1), 2411
//   2429 SIM reset cnf       -> 2416 reset response sent
//   2432 SIM power-off cnf   -> 2415 power-off response sent
//   2403 status unavailable  -> 2417 card status sent (status 2, not accessible)
//   2401 deactivate          -> 2406 deactivate cnf (result 0)
//   2433 injected message    -> nothing
//
// "set simap.script 0" keeps the emulator silent on all of them (they are
// still printed and recorded); "set simap.remote 0" stops the authorization
// request that follows an activation. An auth response counts as accepted
// when its result byte is non-zero.
//
// The control command "simap <indication> [field=value ...]" sends any
// indication 2405 to 2427 (by name or number) with the given fields:
//   result cid lap uap nap status type len apdu=<hex>
// Fields the indication does not carry are refused; the address defaults to
// the sample remote device 13:71:DA:7D:1A:00, cid to 1, the rest to 0; len
// defaults to the number of apdu bytes.
#include <string.h>
#include <strings.h>

#include <map>
#include <string>
#include <vector>

#include "emu.h"
#include "server.h"
#include "simap_messages.h"

namespace emu {

extern Context g_context;
std::string simap_command(const std::vector<std::string>& words);

namespace {

// The sample remote device 13:71:DA:7D:1A:00.
constexpr BtDeviceAddr kRemoteDevice = {0x7D1A00, 0xDA, 0, 0x1371};
constexpr uint8_t kSessionCid = 1;
constexpr uint8_t kCardNotAccessible = 2;
// SELECT of the master file, the first command a SIM access client sends.
constexpr uint8_t kSelectMasterFile[] = {0x00, 0xA4, 0x00, 0x04, 0x02, 0x3F, 0x00};

bool script_on(const Context& ctx) { return ctx.get("simap.script", 1) != 0; }

// Sends one indication to the adaptor. area is a whole data area (its local
// header is filled here) or null for a bare 28-byte header.
bool send_ind(Context& ctx, uint32_t msg_id, const void* area, size_t size) {
  IlmMessage msg;
  memset(&msg, 0, sizeof(msg));
  msg.msg_id = msg_id;
  msg.src_mod = MOD_BT_STACK;
  msg.dest_mod = MOD_EXTERNAL;
  if (area != nullptr && size >= ILM_LOCAL_HEADER_SIZE && size <= ILM_DATA_SIZE) {
    memcpy(msg.data, area, size);
  } else {
    size = 0;
  }
  ilm_set_local_header(&msg, static_cast<uint16_t>(size));
  return ctx.send_to_abstract(BT_SIMAP_SOCKET_NAME, &msg, ILM_HEADER_SIZE + size);
}

template <typename T>
bool send_area(Context& ctx, uint32_t msg_id, const T& area) {
  return send_ind(ctx, msg_id, &area, sizeof(area));
}

template <typename T>
T zeroed() {
  T area;
  memset(&area, 0, sizeof(area));
  return area;
}

void send_result(Context& ctx, uint32_t msg_id, uint8_t result) {
  auto area = zeroed<SimapResultIndData>();
  area.result = result;
  send_area(ctx, msg_id, area);
}

void send_address(Context& ctx, uint32_t msg_id) {
  auto area = zeroed<SimapAddressIndData>();
  area.addr = kRemoteDevice;
  send_area(ctx, msg_id, area);
}

void send_disconnect_ind(Context& ctx) {
  auto area = zeroed<SimapDisconnectIndData>();
  area.cid = kSessionCid;
  send_area(ctx, MSG_ID_BT_SIMAP_DISCONNECT_IND, area);
}

void activate(Context& ctx, const IlmMessage&) {
  send_result(ctx, MSG_ID_BT_SIMAP_ACTIVATE_CNF, 0);
  if (ctx.get("simap.remote", 1) != 0) send_address(ctx, MSG_ID_BT_SIMAP_AUTH_REQ);
}

void deactivate(Context& ctx, const IlmMessage&) {
  send_result(ctx, MSG_ID_BT_SIMAP_DEACTIVATE_CNF, 0);
}

void auth_rsp(Context& ctx, const IlmMessage& req) {
  if (simap_read_data<SimapByteReqData>(&req).value == 0) {
    send_address(ctx, MSG_ID_BT_SIMAP_AUTH_REQ_TIMEOUT_RFCLOSE_IND);
    return;
  }
  auto ind = zeroed<SimapConnectIndData>();
  ind.cid = kSessionCid;
  ind.addr = kRemoteDevice;
  send_area(ctx, MSG_ID_BT_SIMAP_CONNECT_IND, ind);
  send_ind(ctx, MSG_ID_BT_SIM_CONNECT_REQ, nullptr, 0);
}

void status_unavailable(Context& ctx, const IlmMessage&) {
  auto area = zeroed<SimapCardStatusIndData>();
  area.status = kCardNotAccessible;
  send_area(ctx, MSG_ID_BT_SIMAP_CARD_STATUS_IND_SENT_IND, area);
}

void disconnect(Context& ctx, const IlmMessage&) {
  auto cnf = zeroed<SimapDisconnectCnfData>();
  cnf.cid = kSessionCid;
  send_area(ctx, MSG_ID_BT_SIMAP_DISCONNECT_CNF, cnf);
  send_disconnect_ind(ctx);
}

void sim_connect_cnf(Context& ctx, const IlmMessage&) {
  send_ind(ctx, MSG_ID_BT_SIMAP_ATR_RSP_SENT_IND, nullptr, 0);
  auto req = zeroed<SimApduReqData>();
  req.apdu_req_len = sizeof(kSelectMasterFile);
  memcpy(req.apdu_req, kSelectMasterFile, sizeof(kSelectMasterFile));
  send_area(ctx, MSG_ID_BT_SIM_APDU_REQ, req);
}

void sim_reset_cnf(Context& ctx, const IlmMessage&) {
  send_ind(ctx, MSG_ID_BT_SIMAP_SIM_RESET_RSP_SENT_IND, nullptr, 0);
}

void sim_apdu_cnf(Context& ctx, const IlmMessage&) {
  send_ind(ctx, MSG_ID_BT_SIMAP_APDU_RSP_SENT_IND, nullptr, 0);
  send_ind(ctx, MSG_ID_BT_SIM_DISCONNECT_REQ, nullptr, 0);
}

void sim_disconnect_cnf(Context& ctx, const IlmMessage&) { send_disconnect_ind(ctx); }

void sim_power_off_cnf(Context& ctx, const IlmMessage&) {
  send_ind(ctx, MSG_ID_BT_SIMAP_SIM_OFF_RSP_SENT_IND, nullptr, 0);
}

// Every reaction sends its own indications, and only while the session
// script is on; the emulator's direct answer to the sender stays off.
using Reaction = void (*)(Context& ctx, const IlmMessage& req);

template <Reaction react>
void scripted(Context& ctx, const IlmMessage& req, size_t, Response& r) {
  r.send = false;
  if (script_on(ctx)) react(ctx, req);
}

// resp_id: the first indication of the reaction (the handler sends it).
const Entry kSimapRequests[] = {
    {MSG_ID_BT_SIMAP_ACTIVATE_REQ, MSG_ID_BT_SIMAP_ACTIVATE_CNF, "SIMAP_ACTIVATE_REQ",
     scripted<activate>},
    {MSG_ID_BT_SIMAP_DEACTIVATE_REQ, MSG_ID_BT_SIMAP_DEACTIVATE_CNF, "SIMAP_DEACTIVATE_REQ",
     scripted<deactivate>},
    {MSG_ID_BT_SIMAP_AUTH_RSP, MSG_ID_BT_SIMAP_CONNECT_IND, "SIMAP_AUTH_RSP", scripted<auth_rsp>},
    {MSG_ID_BT_SIMAP_SEND_STATUS_IND_WITH_UNAVAILABLE_REQ, MSG_ID_BT_SIMAP_CARD_STATUS_IND_SENT_IND,
     "SIMAP_SEND_STATUS_IND_WITH_UNAVAILABLE_REQ", scripted<status_unavailable>},
    {MSG_ID_BT_SIMAP_DISCONNECT_REQ, MSG_ID_BT_SIMAP_DISCONNECT_CNF, "SIMAP_DISCONNECT_REQ",
     scripted<disconnect>},
    {MSG_ID_BT_SIM_CONNECT_CNF, MSG_ID_BT_SIMAP_ATR_RSP_SENT_IND, "SIM_CONNECT_CNF",
     scripted<sim_connect_cnf>},
    {MSG_ID_BT_SIM_RESET_CNF, MSG_ID_BT_SIMAP_SIM_RESET_RSP_SENT_IND, "SIM_RESET_CNF",
     scripted<sim_reset_cnf>},
    {MSG_ID_BT_SIM_APDU_CNF, MSG_ID_BT_SIMAP_APDU_RSP_SENT_IND, "SIM_APDU_CNF",
     scripted<sim_apdu_cnf>},
    {MSG_ID_BT_SIM_DISCONNECT_CNF, MSG_ID_BT_SIMAP_DISCONNECT_IND, "SIM_DISCONNECT_CNF",
     scripted<sim_disconnect_cnf>},
    {MSG_ID_BT_SIM_POWER_OFF_CNF, MSG_ID_BT_SIMAP_SIM_OFF_RSP_SENT_IND, "SIM_POWER_OFF_CNF",
     scripted<sim_power_off_cnf>},
    {MSG_ID_BT_SIMAP_INJECT_MESSAGE_REQ, 0, "SIMAP_INJECT_MESSAGE_REQ", nullptr},
};
EMU_REGISTER(kSimapRequests);

const NameEntry kSimapIndications[] = {
    {2405, "ACTIVATE_CNF"}, {2406, "DEACTIVATE_CNF"}, {2407, "AUTH_REQ"},
    {2408, "SIMAP_2408"}, {2409, "CONNECT_IND"}, {2410, "DISCONNECT_CNF"},
    {2411, "DISCONNECT_IND"}, {2412, "ATR_RSP_SENT_IND"}, {2413, "APDU_RSP_SENT_IND"},
    {2414, "SIM_ON_RSP_SENT_IND"}, {2415, "SIM_OFF_RSP_SENT_IND"},
    {2416, "SIM_RESET_RSP_SENT_IND"}, {2417, "CARD_STATUS_IND_SENT_IND"},
    {2418, "CARD_READER_STATUS_RSP_SENT_IND"}, {2419, "SET_TRANSPORT_PROTOCOL_RSP_SENT_IND"},
    {2420, "AUTH_REQ_TIMEOUT_RFCLOSE_IND"}, {2421, "SIMAP_2421"}, {2422, "BT_RESET_IND"},
    {2423, "SIM_CONNECT_REQ"}, {2424, "SIM_RESET_REQ"}, {2425, "SIM_APDU_REQ"},
    {2426, "SIM_DISCONNECT_REQ"}, {2427, "SIM_POWER_OFF_REQ"},
};
EMU_REGISTER_NAMES(kSimapIndications);

// An indication by number (2405 to 2427) or by name; 0 when there is none.
uint32_t find_indication(const std::string& word) {
  uint32_t id = 0;
  bool numeric = parse_u32(word, &id);
  for (const NameEntry& ind : kSimapIndications) {
    if (numeric ? ind.msg_id == id : strcasecmp(ind.name, word.c_str()) == 0) return ind.msg_id;
  }
  return 0;
}

// The field=value words of one command; each field may be taken once.
class Fields {
 public:
  bool parse(const std::vector<std::string>& words, size_t first) {
    for (size_t i = first; i < words.size(); ++i) {
      size_t eq = words[i].find('=');
      if (eq == std::string::npos || eq == 0) {
        error_ = "bad field " + words[i] + " (want name=value)";
        return false;
      }
      values_[words[i].substr(0, eq)] = words[i].substr(eq + 1);
    }
    return true;
  }

  // A number field no larger than max, or fallback when absent.
  uint32_t number(const char* name, uint32_t fallback, uint32_t max) {
    auto it = values_.find(name);
    if (it == values_.end()) return fallback;
    uint32_t v = 0;
    if (!parse_u32(it->second, &v) || v > max) {
      if (error_.empty()) error_ = std::string("bad value for ") + name + ": " + it->second;
    }
    values_.erase(it);
    return v;
  }

  std::vector<uint8_t> bytes(const char* name) {
    std::vector<uint8_t> out;
    auto it = values_.find(name);
    if (it == values_.end()) return out;
    if (!parse_hex(it->second, &out) && error_.empty()) error_ = std::string("bad hex for ") + name;
    values_.erase(it);
    return out;
  }

  // The error, or a field the indication does not carry.
  std::string finish() {
    if (!error_.empty()) return error_;
    if (!values_.empty()) return "field " + values_.begin()->first + " not carried by this indication";
    return "";
  }

 private:
  std::map<std::string, std::string> values_;
  std::string error_;
};

BtDeviceAddr address_fields(Fields& f) {
  BtDeviceAddr addr = kRemoteDevice;
  addr.lap = f.number("lap", kRemoteDevice.lap, 0xFFFFFF);
  addr.uap = static_cast<uint8_t>(f.number("uap", kRemoteDevice.uap, 0xFF));
  addr.nap = static_cast<uint16_t>(f.number("nap", kRemoteDevice.nap, 0xFFFF));
  return addr;
}

// The data area of indication msg_id from the command's fields; none for the
// indications that carry no data (a bare header is sent). "" or what is
// wrong with a field.
std::string indication_area(uint32_t msg_id, Fields& f, std::vector<uint8_t>* area) {
  auto fill = [area](const auto& rec) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&rec);
    area->assign(p, p + sizeof(rec));
  };
  switch (msg_id) {
    case MSG_ID_BT_SIMAP_ACTIVATE_CNF:
    case MSG_ID_BT_SIMAP_DEACTIVATE_CNF: {
      auto rec = zeroed<SimapResultIndData>();
      rec.result = static_cast<uint8_t>(f.number("result", 0, 0xFF));
      fill(rec);
      break;
    }
    case MSG_ID_BT_SIMAP_AUTH_REQ:
    case MSG_ID_BT_SIMAP_AUTH_REQ_TIMEOUT_RFCLOSE_IND: {
      auto rec = zeroed<SimapAddressIndData>();
      rec.addr = address_fields(f);
      fill(rec);
      break;
    }
    case MSG_ID_BT_SIMAP_CONNECT_IND: {
      auto rec = zeroed<SimapConnectIndData>();
      rec.cid = static_cast<uint8_t>(f.number("cid", kSessionCid, 0xFF));
      rec.addr = address_fields(f);
      fill(rec);
      break;
    }
    case MSG_ID_BT_SIMAP_DISCONNECT_CNF: {
      auto rec = zeroed<SimapDisconnectCnfData>();
      rec.result = static_cast<uint8_t>(f.number("result", 0, 0xFF));
      rec.cid = static_cast<uint8_t>(f.number("cid", kSessionCid, 0xFF));
      fill(rec);
      break;
    }
    case MSG_ID_BT_SIMAP_DISCONNECT_IND: {
      auto rec = zeroed<SimapDisconnectIndData>();
      rec.cid = static_cast<uint8_t>(f.number("cid", kSessionCid, 0xFF));
      fill(rec);
      break;
    }
    case MSG_ID_BT_SIMAP_CARD_STATUS_IND_SENT_IND: {
      auto rec = zeroed<SimapCardStatusIndData>();
      rec.status = static_cast<uint8_t>(f.number("status", 0, 0xFF));
      fill(rec);
      break;
    }
    case MSG_ID_BT_SIM_RESET_REQ: {
      auto rec = zeroed<SimResetReqData>();
      rec.transport_protocol_type = static_cast<uint8_t>(f.number("type", 0, 0xFF));
      fill(rec);
      break;
    }
    case MSG_ID_BT_SIM_APDU_REQ: {
      auto rec = zeroed<SimApduReqData>();
      rec.transport_protocol_type = static_cast<uint8_t>(f.number("type", 0, 0xFF));
      std::vector<uint8_t> apdu = f.bytes("apdu");
      if (apdu.size() > sizeof(rec.apdu_req)) return "apdu longer than 262 bytes";
      if (!apdu.empty()) memcpy(rec.apdu_req, apdu.data(), apdu.size());
      rec.apdu_req_len = static_cast<uint16_t>(f.number("len", static_cast<uint32_t>(apdu.size()), 0xFFFF));
      fill(rec);
      break;
    }
    default:  // the indications without data: a bare header
      break;
  }
  return "";
}

}  // namespace

std::string simap_command(const std::vector<std::string>& words) {
  if (words.size() < 2) return "error: usage: simap <indication> [field=value ...]";
  uint32_t msg_id = find_indication(words[1]);
  if (msg_id == 0) return "error: no SIM access indication " + words[1];
  Fields f;
  if (!f.parse(words, 2)) return "error: " + f.finish();

  std::vector<uint8_t> area;
  std::string problem = indication_area(msg_id, f, &area);
  if (problem.empty()) problem = f.finish();
  if (!problem.empty()) return "error: " + problem;
  bool sent = area.empty() ? send_ind(g_context, msg_id, nullptr, 0)
                           : send_ind(g_context, msg_id, area.data(), area.size());
  return sent ? "ok" : "error: send failed";
}

}  // namespace emu
