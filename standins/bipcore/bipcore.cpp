// Host stand-in for the outside libbipcore.
//
// It keeps the event callback and apisock it is given and makes what it is
// handed observable:
// - each call is appended as one line to the file named by the environment
//   variable BT_BIPCORE_RECORD (when set): the operation's name, then each
//   argument, integers in decimal and records as lowercase hex of their
//   bytes ("-" for none);
// - each profile operation sends one request on apisock (bipcore_messages.h)
//   with its record as payload, so the stack server sees it.
// btzem_bip_set_jni_callback returns the value of BT_BIPCORE_ACCEPT (1 when
// unset); only 1 keeps the callback and socket.
// btzem_bip_handle_message turns every message into one event: code
// msg_id - 700, and three strings: the msg_id in decimal, the payload length
// (msg_len - 4) in decimal, and the payload as lowercase hex. The peer text
// message (838) gives instead the msg_id and then each text of its payload
// as its bytes came, the way a name or description of the remote device
// reaches the callback.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "bip_core.h"
#include "bipcore_messages.h"
#include "bt_export.h"

namespace {

std::atomic<BipEventCallback> g_callback{nullptr};
std::atomic<int> g_apisock{-1};

std::string hex(const void* data, size_t len) {
  if (len == 0) return "-";
  static const char kDigits[] = "0123456789abcdef";
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  std::string text;
  text.reserve(len * 2);
  for (size_t i = 0; i < len; ++i) {
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 0xF]);
  }
  return text;
}

// One line per call, written with a single append so that calls from
// several threads never interleave. The file is the one named when the
// library was first called: looking the variable up for every message would
// cost the event loop more than the message itself.
const char* record_path() {
  static const std::string path = [] {
    const char* value = getenv("BT_BIPCORE_RECORD");
    return std::string(value != nullptr ? value : "");
  }();
  return path.empty() ? nullptr : path.c_str();
}

void record(std::string line) {
  const char* path = record_path();
  if (path == nullptr) return;
  int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  line.push_back('\n');
  ssize_t ignored = write(fd, line.data(), line.size());
  (void)ignored;
  close(fd);
}

class Payload {
 public:
  Payload& bytes(const void* data, size_t len) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    data_.insert(data_.end(), p, p + len);
    return *this;
  }
  Payload& u32(int32_t v) { return bytes(&v, sizeof(v)); }
  Payload& zeros(size_t len) {
    data_.insert(data_.end(), len, 0);
    return *this;
  }
  const std::vector<uint8_t>& data() const { return data_; }

 private:
  std::vector<uint8_t> data_;
};

// One request record to the stack server on apisock: exactly the header and
// the local-parameter block.
void send_request(uint32_t msg_id, const Payload& payload = Payload()) {
  int sock = g_apisock.load();
  if (sock < 0 || payload.data().size() > ILM_MAX_PAYLOAD) return;
  IlmMessage msg;
  memset(&msg, 0, sizeof(msg));
  msg.msg_id = msg_id;
  msg.src_mod = MOD_EXTERNAL;
  msg.dest_mod = MOD_BT_STACK;
  uint16_t msg_len = static_cast<uint16_t>(ILM_LOCAL_HEADER_SIZE + payload.data().size());
  ilm_set_local_header(&msg, msg_len);
  if (!payload.data().empty()) memcpy(ilm_payload(&msg), payload.data().data(), payload.data().size());
  ssize_t ignored = send(sock, &msg, ILM_HEADER_SIZE + msg_len, MSG_NOSIGNAL);
  (void)ignored;
}

// An operation whose only argument, if any, is one record: its line, then
// its request with the record as the payload.
void forward(const char* operation, uint32_t msg_id, const void* arg = nullptr, size_t len = 0) {
  record(arg != nullptr ? std::string(operation) + " " + hex(arg, len) : std::string(operation));
  send_request(msg_id, Payload().bytes(arg, len));
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

extern "C" {

BT_EXPORT int btzem_bip_set_jni_callback(BipEventCallback callback, int apisock) {
  const char* accept = getenv("BT_BIPCORE_ACCEPT");
  int result = accept != nullptr && *accept != '\0' ? atoi(accept) : 1;
  record("btzem_bip_set_jni_callback " + std::to_string(apisock) + " " + std::to_string(result));
  if (result == 1) {
    g_callback = callback;
    g_apisock = apisock;
  }
  return result;
}

BT_EXPORT void btzem_bip_handle_message(const IlmMessage* message) {
  if (message == nullptr) return;
  uint16_t msg_len = ilm_msg_len(message);
  size_t payload_len = msg_len > ILM_LOCAL_HEADER_SIZE ? msg_len - ILM_LOCAL_HEADER_SIZE : 0;
  if (payload_len > ILM_MAX_PAYLOAD) payload_len = ILM_MAX_PAYLOAD;
  std::string id = std::to_string(message->msg_id);
  std::string data = hex(ilm_payload_const(message), payload_len);
  // Every message of the event loop passes here: the line is built only when
  // it is kept.
  if (record_path() != nullptr) record("btzem_bip_handle_message " + id + " " + data);
  BipEventCallback callback = g_callback.load();
  if (callback == nullptr) return;
  if (message->msg_id == MSG_ID_BT_BIPR_PEER_TEXT_IND) {
    const char* bytes = reinterpret_cast<const char*>(ilm_payload_const(message));
    std::vector<std::string> texts;
    for (size_t at = 0; at < payload_len && texts.size() < UINT8_MAX - 1;) {
      size_t end = at;
      while (end < payload_len && bytes[end] != '\0') ++end;
      texts.emplace_back(bytes + at, end - at);
      at = end + 1;
    }
    std::vector<const char*> params = {id.c_str()};
    for (const std::string& t : texts) params.push_back(t.c_str());
    callback(static_cast<uint8_t>(message->msg_id - MSG_ID_BT_BIPI_GROUP_START), params.data(),
             static_cast<uint8_t>(params.size()));
    return;
  }
  std::string len = std::to_string(payload_len);
  if (payload_len == 0) data.clear();
  const char* params[] = {id.c_str(), len.c_str(), data.c_str()};
  callback(static_cast<uint8_t>(message->msg_id - MSG_ID_BT_BIPI_GROUP_START), params, 3);
}

BT_EXPORT void bip_initiator_enable(void) {
  forward("bip_initiator_enable", MSG_ID_BT_BIPI_ENABLE_REQ);
}

BT_EXPORT void bip_initiator_disable(void) {
  forward("bip_initiator_disable", MSG_ID_BT_BIPI_DISABLE_REQ);
}

BT_EXPORT void bip_initiator_getcapability_request(const BdAddr* addr) {
  forward("bip_initiator_getcapability_request", MSG_ID_BT_BIPI_GET_CAPABILITY_REQ, addr, sizeof(*addr));
}

BT_EXPORT void bip_initiator_disconnect(const BdAddr* addr) {
  forward("bip_initiator_disconnect", MSG_ID_BT_BIPI_DISCONNECT_REQ, addr, sizeof(*addr));
}

BT_EXPORT void bip_initiator_pushimage(const BdAddr* addr, const ImageObject* image) {
  record("bip_initiator_pushimage " + hex(addr, sizeof(*addr)) + " " + hex(image, sizeof(*image)));
  send_request(MSG_ID_BT_BIPI_PUSH_IMAGE_REQ,
               Payload().bytes(addr, sizeof(*addr)).zeros(2).bytes(image, sizeof(*image)));
}

BT_EXPORT void bip_initiator_pushthumbnail(const BdAddr* addr, const ImageObject* image) {
  record("bip_initiator_pushthumbnail " + hex(addr, sizeof(*addr)) + " " +
         hex(image, sizeof(*image)));
  send_request(MSG_ID_BT_BIPI_PUSH_THUMBNAIL_REQ,
               Payload().bytes(addr, sizeof(*addr)).zeros(2).bytes(image, sizeof(*image)));
}

BT_EXPORT void bip_initiator_auth_response(const AuthRecord* auth) {
  forward("bip_initiator_auth_response", MSG_ID_BT_BIPI_AUTH_RSP, auth, sizeof(*auth));
}

BT_EXPORT void bip_responder_enable(const char* root_path) {
  forward("bip_responder_enable", MSG_ID_BT_BIPR_ENABLE_REQ, root_path, BIP_PATH_BUFFER_SIZE);
}

BT_EXPORT void bip_responder_disable(void) {
  forward("bip_responder_disable", MSG_ID_BT_BIPR_DISABLE_REQ);
}

BT_EXPORT void bip_responder_disconnect(void) {
  forward("bip_responder_disconnect", MSG_ID_BT_BIPR_DISCONNECT_REQ);
}

BT_EXPORT void bip_responder_auth_response(const AuthRecord* auth) {
  forward("bip_responder_auth_response", MSG_ID_BT_BIPR_AUTH_RSP, auth, sizeof(*auth));
}

BT_EXPORT void bip_responder_authorize_response(int response) {
  record("bip_responder_authorize_response " + std::to_string(response));
  send_request(MSG_ID_BT_BIPR_AUTHORIZE_RSP, Payload().u32(response));
}

BT_EXPORT void bip_responder_getcapability_response(int response,
                                                    const CapabilityRecord* capability) {
  record("bip_responder_getcapability_response " + std::to_string(response) + " " +
         hex(capability, sizeof(*capability)));
  send_request(MSG_ID_BT_BIPR_GET_CAPABILITY_RSP,
               Payload().u32(response).bytes(capability, sizeof(*capability)));
}

BT_EXPORT void bip_responder_access_response(int response, int access, const char* path) {
  record("bip_responder_access_response " + std::to_string(response) + " " +
         std::to_string(access) + " " + hex(path, BIP_PATH_BUFFER_SIZE));
  send_request(MSG_ID_BT_BIPR_ACCESS_RSP,
               Payload().u32(response).u32(access).bytes(path, BIP_PATH_BUFFER_SIZE));
}

BT_EXPORT void bip_responder_obj_rename(const char* new_name) {
  forward("bip_responder_obj_rename", MSG_ID_BT_BIPR_OBJ_RENAME_RSP, new_name, BIP_PATH_BUFFER_SIZE);
}

// "12:34:56:78:9A:BC" (also with '-' or no separators) to its bytes in text
// order; text of any other form gives six zero bytes.
BT_EXPORT void bip_util_convert_string2array(const char* text, uint8_t* out) {
  uint8_t bytes[BIP_BDADDR_SIZE] = {0};
  size_t pos = 0;
  bool ok = text != nullptr;
  for (int i = 0; ok && i < BIP_BDADDR_SIZE; ++i) {
    if (i > 0 && (text[pos] == ':' || text[pos] == '-')) ++pos;
    int hi = hex_digit(text[pos]);
    int lo = hi < 0 ? -1 : hex_digit(text[pos + 1]);
    if (lo < 0) {
      ok = false;
      break;
    }
    bytes[i] = static_cast<uint8_t>(hi << 4 | lo);
    pos += 2;
  }
  if (!ok || text[pos] != '\0') memset(bytes, 0, sizeof(bytes));
  memcpy(out, bytes, sizeof(bytes));
}

BT_EXPORT void bip_util_reverse_array(uint8_t* out, const uint8_t* in) {
  for (int i = 0; i < BIP_BDADDR_SIZE; ++i) out[i] = in[BIP_BDADDR_SIZE - 1 - i];
}

}  // extern "C"
