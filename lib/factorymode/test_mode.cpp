// Test mode control: ask whether the Bluetooth side is in its factory test
// mode, enter it or leave it, each with a fixed sequence of requests to the
// stack server on a socket of the call's own. Entering switches the server
// port, reconnects, writes the address file, powers on, writes the scan mode
// and sets test mode; leaving powers off, writes the factory address back
// and switches the port back.
#define LOG_TAG "ext_testmode"

#include <errno.h>
#include <poll.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <android-base/unique_fd.h>
#include <log/log.h>

#include "bt_addr_file.h"
#include "bt_export.h"
#include "bt_timed_io.h"
#include "btplatform/cutils_sockets.h"
#include "btplatform/sysroot.h"
#include "ext_interlayer.h"
#include "factorymode.h"
#include "ilm_message.h"
#include "stack_server.h"

namespace {

// Each request may take this long to leave (a stack server that stops
// reading) and its response this long to come.
constexpr unsigned kResponseTimeoutMs = 15000;
constexpr uint32_t kScanModeInquiryAndPage = 3;

// Wire sizes of the requests: the header alone; the header, the local-
// parameter area, the byte and one more byte; the header, the local-
// parameter area and a 32-bit value.
constexpr int kSizeNoPayload = 28;
constexpr int kSizeBytePayload = 34;
constexpr int kSizeWordPayload = 36;

// What a response must carry to be one: its identifier, and the status byte
// (payload byte 0) where the sequence reads it. The power-off confirmation is
// known by its identifier alone.
constexpr size_t kIdentifierEnd = offsetof(IlmMessage, msg_id) + sizeof(uint32_t);  // 8
constexpr size_t kStatusEnd = ilm_response_length(1);                               // 33

size_t response_size(uint32_t resp_id) {
  return resp_id == MSG_ID_BT_TESTMODE_POWEROFF_CNF ? kIdentifierEnd : kStatusEnd;
}

// A datagram socket bound to "bt.bttm.client", where the stack server sends
// its answers, close-on-exec; empty when it cannot be made.
android::base::unique_fd openSocket() {
  ALOGD("openSocket");
  android::base::unique_fd fd(socket_local_server_cloexec(
      BT_TESTMODE_SOCKET_NAME, ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_DGRAM));
  if (!fd.ok()) {
    int err = errno;
    ALOGE("openSocket failed : %s, errno=%d", strerror(err), err);
    return fd;
  }
  if (fchmod(fd.get(), 0777) < 0) {
    int err = errno;
    ALOGE("fchmod failed : %s, errno=%d\n", strerror(err), err);
  } else {
    ALOGD("fchmod success");
  }
  // Every send on the socket (libinterlayer's send_message) is bounded by
  // this limit, so a stack server that stops reading cannot hold the call.
  const struct timeval send_limit = {kResponseTimeoutMs / 1000, (kResponseTimeoutMs % 1000) * 1000};
  if (setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof(send_limit)) < 0) {
    int err = errno;
    ALOGE("openSocket failed : %s, errno=%d", strerror(err), err);
    fd.reset();
  }
  return fd;
}

// Receives one datagram into record with libinterlayer's timed receive and
// gives its length, or -1 when none came within the response time limit.
// The length is learnt before the receive takes the datagram: a peek that
// takes nothing, once the socket is readable (the socket is the call's own,
// so no other reader takes the datagram in between).
ssize_t receive_response(int fd, IlmMessage* record) {
  const int64_t deadline = bt_monotonic_ms() + kResponseTimeoutMs;
  bt_poll_within(fd, POLLIN, static_cast<int>(kResponseTimeoutMs), nullptr);
  // With MSG_TRUNC the result is the datagram's whole length, whatever the
  // buffer holds.
  char probe;
  ssize_t size =
      TEMP_FAILURE_RETRY(recv(fd, &probe, sizeof(probe), MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT));
  // Nothing waiting: the time has passed, and libinterlayer's receive, given
  // the last moment, reports it as such. A datagram that slips in at that
  // moment is taken but, its length unknown, not used.
  int left = bt_ms_left(deadline);
  if (recv_message_timeout(fd, record, left > 0 ? static_cast<unsigned>(left) : 1u) != 1) return -1;
  return size;
}

// The call's socket, bound by openSocket, and its request record, released
// on every way out.
class Session {
 public:
  Session() : fd_(openSocket()) {}
  ~Session() { free(record_); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  int fd() const { return fd_.get(); }
  // Connects the socket to the stack server and allocates room for a whole
  // response record. Null when the socket could not be made (openSocket has
  // logged), or after the line connect_failure or an allocation line.
  IlmMessage* start(const char* connect_failure) {
    if (!fd_.ok()) return nullptr;
    if (switchServerPort(fd_.get(), 0) < 0) {
      ALOGE("%s", connect_failure);
      return nullptr;
    }
    record_ = static_cast<IlmMessage*>(calloc(1, sizeof(IlmMessage)));
    if (record_ == nullptr) ALOGE("Can not alloc mem for ilm message");
    return record_;
  }

 private:
  android::base::unique_fd fd_;
  IlmMessage* record_ = nullptr;
};

// Sends the request in record (size bytes, its header written) and, when
// resp_id is not 0, receives the response into the same record. 0 on
// success, -1 when the send or the wait failed, the response is shorter than
// its layout or has another identifier.
int send_req_to_bt(int fd, IlmMessage* record, uint32_t resp_id, int size) {
  if (send_message(fd, record, size) != 1) {
    ALOGE("send msg(%lu) failed", static_cast<unsigned long>(record->msg_id));
    return -1;
  }
  if (resp_id != 0) {
    // A datagram shorter than the response leaves the request's own bytes
    // in the record: it is no answer.
    if (!ilm_received_through(receive_response(fd, record), response_size(resp_id))) {
      ALOGE("wait %d failed", static_cast<int>(resp_id));
      return -1;
    }
    if (record->msg_id != resp_id) {
      ALOGE("received message %lu is not match resp=%d", static_cast<unsigned long>(record->msg_id),
            static_cast<int>(resp_id));
      return -1;
    }
  }
  ALOGD("send_req_to_bt success\n");
  return 0;
}

// One exchange of the sequence: the record cleared, the request msg_id of
// size bytes with its payload (payload_len bytes, none for a bare header),
// and its response resp_id awaited into the same record.
int request(int fd, IlmMessage* record, uint32_t msg_id, uint32_t resp_id,
            int size = kSizeNoPayload, const void* payload = nullptr, size_t payload_len = 0) {
  memset(record, 0, sizeof(*record));
  ilm_set_request_header(record, msg_id, static_cast<uint16_t>(size - kSizeNoPayload));
  if (payload_len != 0) memcpy(ilm_payload(record), payload, payload_len);
  return send_req_to_bt(fd, record, resp_id, size);
}

int request_byte(int fd, IlmMessage* record, uint32_t msg_id, uint32_t resp_id, uint8_t value) {
  return request(fd, record, msg_id, resp_id, kSizeBytePayload, &value, sizeof(value));
}

int request_word(int fd, IlmMessage* record, uint32_t msg_id, uint32_t resp_id, uint32_t value) {
  return request(fd, record, msg_id, resp_id, kSizeWordPayload, &value, sizeof(value));
}

// The response's status byte, payload byte 0.
uint8_t status_of(const IlmMessage* record) { return ilm_payload_const(record)[0]; }

int enter_test_mode(Session& session, IlmMessage* record, const unsigned char* address) {
  int fd = session.fd();
  if (request_byte(fd, record, MSG_ID_BT_TESTMODE_SWITCH_PORT_REQ,
                   MSG_ID_BT_TESTMODE_SWITCH_PORT_CNF, 1) < 0) {
    ALOGE("Switch server port failed");
    return -1;
  }
  if (status_of(record) == 0) {
    ALOGE("Switch port failed");
    return -1;
  }
  // The server has switched its port: connect again before any further
  // request.
  if (switchServerPort(fd, 0) < 0) {
    ALOGE("failed to connect to bt server");
    return -1;
  }
  // Power on only with the address in the file; the routine has logged.
  if (writeTmpAddr(address) != 1) return -1;
  if (request(fd, record, MSG_ID_BT_TESTMODE_POWERON_REQ, MSG_ID_BT_TESTMODE_POWERON_CNF) < 0 ||
      status_of(record) == 0) {
    ALOGE("Power on failed");
    return -1;
  }
  if (request_word(fd, record, MSG_ID_BT_TESTMODE_WRITE_SCAN_ENABLE_REQ,
                   MSG_ID_BT_TESTMODE_WRITE_SCAN_ENABLE_CNF, kScanModeInquiryAndPage) < 0) {
    ALOGE("send_req_to_bt()");
    return -1;
  }
  if (status_of(record) != 0) {
    ALOGE("write scanable mode failed : %d", status_of(record));
    return -1;
  }
  if (request_byte(fd, record, MSG_ID_BT_TESTMODE_SET_REQ, MSG_ID_BT_TESTMODE_SET_CNF, 1) < 0) {
    return -1;
  }
  return 1;
}

int leave_test_mode(Session& session, IlmMessage* record) {
  int fd = session.fd();
  if (request(fd, record, MSG_ID_BT_TESTMODE_POWEROFF_REQ, MSG_ID_BT_TESTMODE_POWEROFF_CNF) < 0) {
    return -1;
  }
  if (writeTmpAddr(nullptr) != 1) return -1;
  if (request_byte(fd, record, MSG_ID_BT_TESTMODE_SWITCH_PORT_REQ,
                   MSG_ID_BT_TESTMODE_SWITCH_PORT_CNF, 0) < 0) {
    return -1;
  }
  if (status_of(record) == 0) {
    ALOGE("Switch back port failed");
    return -1;
  }
  return 1;
}

}  // namespace

extern "C" BT_EXPORT int switchServerPort(int socketfd, int /*unused*/) {
  char path[sizeof(sockaddr_un::sun_path)];
  if (bt_sysroot_path(BT_STACK_SERVER_PATH, path, sizeof(path)) == nullptr) return -1;
  return socket_local_client_connect(socketfd, path, ANDROID_SOCKET_NAMESPACE_FILESYSTEM,
                                     SOCK_DGRAM);
}

extern "C" BT_EXPORT int queryTestMode(void) {
  Session session;
  IlmMessage* record = session.start("Failed to connect to BT server socket");
  if (record == nullptr) return -1;
  if (request_byte(session.fd(), record, MSG_ID_BT_TESTMODE_SET_REQ, MSG_ID_BT_TESTMODE_SET_CNF,
                   0) < 0) {
    ALOGE("Test command failed");
    return -1;
  }
  return status_of(record) != 0 ? 1 : 0;
}

extern "C" BT_EXPORT int enableTestMode(int enable, const unsigned char* address) {
  // A plain comparison: a failed query (-1) never matches a request to
  // enter (1) or leave (0), so the sequence is attempted.
  if (queryTestMode() == enable) {
    ALOGW("Test mode is already enabled/disabled");
    return 0;
  }
  Session session;
  IlmMessage* record = session.start("failed to connect to bt server");
  if (record == nullptr) return -1;
  return enable != 0 ? enter_test_mode(session, record, address)
                     : leave_test_mode(session, record);
}
