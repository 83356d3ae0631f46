// sim_service: a stand-in for the outside service that owns the SIM card and
// serves the SIM side of the SIM Access Profile through libsimaccess.
//
//   sim_service                 activate the service, answer the stack
//                               server's session, deactivate after the
//                               disconnection; exit 0 once deactivated
//   sim_service --listen MS     do not activate: print and answer whatever
//                               arrives until MS milliseconds pass quietly
//   --idle-ms MS                give up after MS quiet milliseconds (3000)
//
// It owns the receive loop, as the adaptor's callers do: it waits on the
// adaptor's socket, receives each datagram into a whole record and hands it
// to the dispatcher (a datagram shorter than its record is dropped); the
// event callback prints each event and answers the SIM requests with the
// confirmations.
#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "simaccess.h"
#include "simap_messages.h"

namespace {

// A sample SIM: its answer-to-reset and the answer to every APDU (success).
const uint8_t kAtr[] = {0x3B, 0x9E, 0x95, 0x80, 0x1F, 0xC3, 0x80, 0x31, 0xA0, 0x73,
                        0xBE, 0x21, 0x13, 0x67, 0x29, 0x02, 0x01, 0x01, 0x81, 0xCD, 0xB9};
const uint8_t kApduOk[] = {0x90, 0x00};
constexpr uint8_t kAuthAccept = 1;
constexpr uint16_t kResultOk = 0;

bool g_listen_only = false;
bool g_done = false;

std::string hex(const uint8_t* data, size_t len) {
  std::string text;
  char b[4];
  for (size_t i = 0; i < len; ++i) {
    snprintf(b, sizeof(b), i == 0 ? "%02x" : " %02x", data[i]);
    text += b;
  }
  return text;
}

// "13:71:DA:7D:1A:00": nap, uap, lap.
std::string address(const BtDeviceAddr& a) {
  char text[24];
  snprintf(text, sizeof(text), "%02X:%02X:%02X:%02X:%02X:%02X", (a.nap >> 8) & 0xFF, a.nap & 0xFF,
           a.uap, (a.lap >> 16) & 0xFF, (a.lap >> 8) & 0xFF, a.lap & 0xFF);
  return text;
}

// The data area of an event, copied into its layout (the pointer is only
// valid during the call and has no alignment promise).
template <typename T>
T area(const void* data, int size) {
  T out;
  memset(&out, 0, sizeof(out));
  if (data != nullptr && size > 0) {
    memcpy(&out, data, static_cast<size_t>(size) < sizeof(out) ? static_cast<size_t>(size) : sizeof(out));
  }
  return out;
}

int on_event(void*, int event, const void* data, int size) {
  printf("event %d (%d bytes): ", event, size);
  switch (event) {
    case SIMAP_EVENT_ACTIVATE_CNF:
      printf("service activated, result=%d\n", area<SimapResultIndData>(data, size).result);
      break;
    case SIMAP_EVENT_DEACTIVATE_CNF:
      printf("service deactivated, result=%d\n", area<SimapResultIndData>(data, size).result);
      g_done = true;
      break;
    case SIMAP_EVENT_AUTH_REQ:
      printf("authorization asked by %s: accepted\n",
             address(area<SimapAddressIndData>(data, size).addr).c_str());
      btzem_simap_auth_rsp(kAuthAccept);
      break;
    case SIMAP_EVENT_AUTH_REQ_TIMEOUT_RFCLOSE_IND:
      printf("authorization of %s timed out\n",
             address(area<SimapAddressIndData>(data, size).addr).c_str());
      break;
    case SIMAP_EVENT_CONNECT_IND: {
      auto rec = area<SimapConnectIndData>(data, size);
      printf("connected to %s, cid=%d\n", address(rec.addr).c_str(), rec.cid);
      break;
    }
    case SIMAP_EVENT_DISCONNECT_CNF: {
      auto rec = area<SimapDisconnectCnfData>(data, size);
      printf("disconnect confirmed, result=%d cid=%d\n", rec.result, rec.cid);
      break;
    }
    case SIMAP_EVENT_DISCONNECT_IND:
      printf("disconnected, cid=%d\n", area<SimapDisconnectIndData>(data, size).cid);
      if (!g_listen_only) {
        printf("  -> deactivating the service\n");
        btzem_simap_deactivate_req();
      }
      break;
    case SIMAP_EVENT_CARD_STATUS_IND_SENT_IND:
      printf("card status sent, status=%d\n", area<SimapCardStatusIndData>(data, size).status);
      break;
    case SIM_EVENT_CONNECT_REQ:
      printf("SIM connect asked: answering with the ATR %s\n", hex(kAtr, sizeof(kAtr)).c_str());
      btzem_sim_connect_cnf(kResultOk, 0, 0, sizeof(kAtr), kAtr);
      break;
    case SIM_EVENT_RESET_REQ: {
      auto rec = area<SimResetReqData>(data, size);
      printf("SIM reset asked, transport protocol %d: answering with the ATR\n",
             rec.transport_protocol_type);
      btzem_sim_reset_cnf(kResultOk, rec.transport_protocol_type, sizeof(kAtr), kAtr);
      break;
    }
    case SIM_EVENT_APDU_REQ: {
      auto rec = area<SimApduReqData>(data, size);
      size_t len = rec.apdu_req_len < sizeof(rec.apdu_req) ? rec.apdu_req_len : sizeof(rec.apdu_req);
      printf("APDU %s (transport protocol %d): answering %s\n", hex(rec.apdu_req, len).c_str(),
             rec.transport_protocol_type, hex(kApduOk, sizeof(kApduOk)).c_str());
      btzem_sim_apdu_cnf(kResultOk, sizeof(kApduOk), kApduOk);
      break;
    }
    case SIM_EVENT_DISCONNECT_REQ:
      printf("SIM disconnect asked: confirming\n");
      btzem_sim_disconnect_cnf(kResultOk);
      break;
    case SIM_EVENT_POWER_OFF_REQ:
      printf("SIM power-off asked: confirming\n");
      btzem_sim_power_off_cnf(kResultOk);
      break;
    case SIMAP_EVENT_ATR_RSP_SENT_IND: printf("ATR response sent\n"); break;
    case SIMAP_EVENT_APDU_RSP_SENT_IND: printf("APDU response sent\n"); break;
    case SIMAP_EVENT_SIM_ON_RSP_SENT_IND: printf("SIM on response sent\n"); break;
    case SIMAP_EVENT_SIM_OFF_RSP_SENT_IND: printf("SIM off response sent\n"); break;
    case SIMAP_EVENT_SIM_RESET_RSP_SENT_IND: printf("SIM reset response sent\n"); break;
    case SIMAP_EVENT_CARD_READER_STATUS_RSP_SENT_IND: printf("card reader status sent\n"); break;
    case SIMAP_EVENT_SET_TRANSPORT_PROTOCOL_RSP_SENT_IND:
      printf("transport protocol response sent\n");
      break;
    case SIMAP_EVENT_BT_RESET_IND: printf("the Bluetooth side was reset\n"); break;
    default: printf("unknown event\n"); break;
  }
  fflush(stdout);
  return 0;
}

bool parse_ms(const char* text, int* out) {
  char* end = nullptr;
  errno = 0;
  long v = strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v < 0 || v > 600000) return false;
  *out = static_cast<int>(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  int idle_ms = 3000;
  for (int i = 1; i < argc; ++i) {
    std::string opt = argv[i];
    if ((opt == "--listen" || opt == "--idle-ms") && i + 1 < argc && parse_ms(argv[i + 1], &idle_ms)) {
      if (opt == "--listen") g_listen_only = true;
      ++i;
      continue;
    }
    fprintf(stderr, "usage: sim_service [--listen MS] [--idle-ms MS]\n");
    return 2;
  }

  int fd = bt_simap_init_socket();
  if (fd < 0) {
    fprintf(stderr, "sim_service: the adaptor's socket could not be opened\n");
    bt_simap_deinit_socket();
    return 1;
  }
  printf("adaptor socket open, callback registered\n");
  btzem_simap_register_mmi_callback_req(on_event);
  if (!g_listen_only) {
    printf("activating the SIM access service\n");
    btzem_simap_activate_req();
  }

  int status = 0;
  while (!g_done) {
    pollfd pfd = {fd, POLLIN, 0};
    int ready = TEMP_FAILURE_RETRY(poll(&pfd, 1, idle_ms));
    if (ready < 0) {
      fprintf(stderr, "sim_service: poll: %s\n", strerror(errno));
      status = 1;
      break;
    }
    if (ready == 0) {
      if (!g_listen_only) {
        printf("nothing for %d ms: giving up\n", idle_ms);
        status = 1;
      }
      break;
    }
    IlmMessage msg;
    memset(&msg, 0, sizeof(msg));
    // poll said a datagram waits; the receive itself does not wait.
    ssize_t n = TEMP_FAILURE_RETRY(recv(fd, &msg, sizeof(msg), MSG_DONTWAIT));
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) continue;
      fprintf(stderr, "sim_service: recv: %s\n", strerror(errno));
      status = 1;
      break;
    }
    // The dispatcher sees only the record: a datagram shorter than the
    // header, or than the block its msg_len announces, is dropped here.
    size_t announced = ILM_HEADER_SIZE + ilm_msg_len(&msg);
    if (static_cast<size_t>(n) < ILM_HEADER_SIZE || static_cast<size_t>(n) < announced) {
      fprintf(stderr, "sim_service: datagram of %zd bytes shorter than its record (%zu): dropped\n",
              n, announced);
      continue;
    }
    btzem_simap_handle_message(&msg);
  }
  bt_simap_clear_socket_data();
  bt_simap_deinit_socket();
  printf("done\n");
  return status;
}
