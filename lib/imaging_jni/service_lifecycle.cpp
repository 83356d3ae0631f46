// Lifecycle of the imaging service: the native record, the two sockets, the
// event loop that hands the stack server's messages to libbipcore, and the
// wake-up datagram that ends the loop (or the record's stop event, when the
// datagram finds no room).
//
// apisock is connected to the stack server and handed to libbipcore, which
// sends its requests on it; it is not bound, so every answer and indication
// arrives on servsock, bound to the abstract name "bt.ext.adp.bip.mr2".
#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <new>
#include <utility>

#include "bip_core.h"
#include "bip_jni.h"
#include "bt_local_socket.h"
#include "btplatform/cutils_sockets.h"
#include "ilm_tap.h"
#include "imaging_jni.h"
#include "stack_server.h"
#include "stack_server_address.h"

namespace bipjni {

namespace {

constexpr int kApiSendTimeoutSeconds = 5;
// The method whose event loop the helpers below run.
constexpr char kListen[] = "startListenNative";

void set_api_socket(BipNativeData* nat, android::base::unique_fd fd) {
  nat->apisock = fd.get();
  nat->api_socket = std::move(fd);
}

void close_api_socket(BipNativeData* nat) {
  nat->api_socket.reset();
  nat->apisock = -1;
}

// The server socket and its mirror, each touched under the record's
// server_mu.
void set_server_socket(BipNativeData* nat, android::base::unique_fd fd) {
  std::lock_guard<std::mutex> lock(nat->server_mu);
  nat->servsock = fd.get();
  nat->server_socket = std::move(fd);
}

bool server_socket_open(BipNativeData* nat) {
  std::lock_guard<std::mutex> lock(nat->server_mu);
  return nat->server_socket.ok();
}

void close_server_socket(BipNativeData* nat) {
  android::base::unique_fd closing;
  std::lock_guard<std::mutex> lock(nat->server_mu);
  closing = std::move(nat->server_socket);
  nat->servsock = -1;
}

// Connects sock to the stack server's filesystem-path socket. The address
// length counts the family, the path and its terminator.
bool connect_to_stack_server(int sock) {
  sockaddr_un addr;
  socklen_t len = 0;
  if (!stack_server_address(&addr, &len)) {
    BIP_LOGE("connect to %s failed : %s, errno=%d", BT_STACK_SERVER_PATH, strerror(errno), errno);
    return false;
  }
  if (connect(sock, reinterpret_cast<sockaddr*>(&addr), len) < 0) {
    BIP_LOGE("connect to %s failed : %s, errno=%d", BT_STACK_SERVER_PATH, strerror(errno), errno);
    return false;
  }
  return true;
}

// Makes the record's stop event on first use and empties it, so that a stop
// asked of an earlier service does not end the next loop.
bool prepare_stop_event(BipNativeData* nat) {
  if (!nat->stop_event.ok()) {
    nat->stop_event.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!nat->stop_event.ok()) {
      BIP_LOGE("create bip stop event failed : %s, errno=%d", strerror(errno), errno);
      return false;
    }
  }
  eventfd_t ignored;
  eventfd_read(nat->stop_event.get(), &ignored);
  return true;
}

// What one wait of the event loop found.
enum class Ready { kDatagram, kStop, kInterrupted, kFailed };

// Waits, without a time limit, for a datagram on servsock or for the
// record's stop event. The stop event is taken before any waiting datagram:
// a stack server that keeps the queue full must not hold the loop.
Ready wait_for_datagram(int servsock, int stop_event) {
  BIP_LOG_AS(kListen, ANDROID_LOG_DEBUG, "Start select : sockfd=%d", servsock);
  pollfd pfd[2] = {{servsock, POLLIN, 0}, {stop_event, POLLIN, 0}};
  int ready = poll(pfd, 2, -1);
  if (ready > 0 && (pfd[0].revents & POLLNVAL)) {
    ready = -1;
    errno = EBADF;
  }
  BIP_LOG_AS(kListen, ANDROID_LOG_DEBUG, "Return from select : soresckfd=%d", ready);
  if (ready <= 0) {
    int err = errno;
    BIP_LOG_AS(kListen, ANDROID_LOG_ERROR, "select failed: %s(%d)", strerror(err), err);
    return err == EINTR ? Ready::kInterrupted : Ready::kFailed;
  }
  if (pfd[1].revents & POLLIN) {
    eventfd_t ignored;
    eventfd_read(stop_event, &ignored);
    BIP_LOG_AS(kListen, ANDROID_LOG_DEBUG, "receive stop event");
    return Ready::kStop;
  }
  return Ready::kDatagram;
}

// The event loop's datagrams, received into one record. A datagram fills
// its prefix; what an earlier, longer one left behind it is cleared, so that
// libbipcore never reads a field (a bare header's msg_len, a payload) of
// another message.
class Datagrams {
 public:
  Datagrams() { memset(&buf_, 0, sizeof(buf_)); }

  // Receives the waiting datagram and hands a message of the imaging
  // profile to libbipcore. True when it was the wake-up number.
  bool dispatch(int servsock);

 private:
  void tap_received(size_t carried) const;

  IlmMessage buf_;
  size_t filled_ = 0;  // bytes of buf_ that datagrams wrote, not cleared since
};

// What the loop receives is mirrored to the stack-message tap, when one is
// on: the stack server's messages, and the wake-up (sent by this process's
// own stop) as "other". libbipcore's own requests leave on apisock, out of
// this library's sight.
void Datagrams::tap_received(size_t carried) const {
  if (!ilmtap::enabled()) return;
  bool wakeup = carried >= sizeof(uint32_t) && buf_.reserved0 == BIP_WAKEUP_NUMBER;
  ilmtap::mirror(wakeup ? ilmtap::kOther : ilmtap::kFromServer, "@" BT_BIP_SOCKET_NAME,
                 wakeup ? "" : BT_STACK_SERVER_PATH, &buf_, carried);
}

bool Datagrams::dispatch(int servsock) {
  ssize_t n = recvfrom(servsock, &buf_, sizeof(buf_), 0, nullptr, nullptr);
  const int recv_err = errno;  // before the log line below
  const size_t carried = n > 0 ? static_cast<size_t>(n) : 0;
  if (carried < filled_) memset(reinterpret_cast<uint8_t*>(&buf_) + carried, 0, filled_ - carried);
  filled_ = carried;
  if (n >= 0) tap_received(carried);
  BIP_LOG_AS(kListen, ANDROID_LOG_DEBUG, "Recv BIP IND or CNF : %lu",
             static_cast<unsigned long>(buf_.msg_id));
  if (n < 0) {
    if (recv_err != EAGAIN) {
      BIP_LOG_AS(kListen, ANDROID_LOG_ERROR, "recvfrom failed : %s, %d", strerror(recv_err),
                 recv_err);
    }
    return false;
  }
  if (n >= static_cast<ssize_t>(sizeof(uint32_t)) && buf_.reserved0 == BIP_WAKEUP_NUMBER) {
    BIP_LOG_AS(kListen, ANDROID_LOG_DEBUG, "receive magic number");
    return true;
  }
  if (n < static_cast<ssize_t>(ILM_HEADER_SIZE)) {
    // Shorter than a record header: no message.
    BIP_LOG_AS(kListen, ANDROID_LOG_ERROR, "short datagram of %d bytes dropped", static_cast<int>(n));
    return false;
  }
  if (buf_.msg_id - MSG_ID_BT_BIPI_GROUP_START <=
      static_cast<uint32_t>(MSG_ID_BT_BIPR_GROUP_END - MSG_ID_BT_BIPI_GROUP_START)) {
    btzem_bip_handle_message(&buf_);
  } else {
    BIP_LOG_AS(kListen, ANDROID_LOG_ERROR, "Unexpected message: %lu",
               static_cast<unsigned long>(buf_.msg_id));
  }
  return false;
}

// The loop's end: it closes servsock and gives the record up.
void end_loop(BipNativeData* nat) {
  if (server_socket_open(nat)) {
    BIP_LOG_AS(kListen, ANDROID_LOG_DEBUG, "closing bip server socket...");
    close_server_socket(nat);
  }
  if (end_listening(nat)) {
    // It goes with the loop's reference, unless another method still holds it.
    BIP_LOG_AS(kListen, ANDROID_LOG_DEBUG, "the native record was cleaned up meanwhile: freed");
  }
}

}  // namespace

void classInitNative(JNIEnv* env, jclass clazz) {
  BIP_LOGD("+");
  if (env->GetJavaVM(&g_vm) != JNI_OK) {
    BIP_LOGE("GetJavaVM failed");
    g_vm = nullptr;
  }
  g_field_native_data = env->GetFieldID(clazz, "mNativeData", "I");
  if (g_field_native_data == nullptr) clear_pending_exception(env, "GetFieldID(mNativeData)");
  g_method_on_callback = env->GetMethodID(clazz, "onCallback", "(III[Ljava/lang/String;)V");
  if (g_method_on_callback == nullptr) clear_pending_exception(env, "GetMethodID(onCallback)");
  // Looked up once: each event builds a String[], and a class lookup costs
  // about as much as the rest of the event's Java call.
  if (g_string_class == nullptr) {
    jclass string_class = env->FindClass("java/lang/String");
    if (string_class != nullptr) {
      g_string_class = static_cast<jclass>(env->NewGlobalRef(string_class));
      env->DeleteLocalRef(string_class);
    } else {
      clear_pending_exception(env, "FindClass(java/lang/String)");
    }
  }
  BIP_LOGD("-");
}

void initializeDataNative(JNIEnv* env, jobject object) {
  BIP_LOGD("+");
  set_server_object(env, object);
  if (native_data_of(env, object) != nullptr) {
    // A record that may hold open sockets is kept rather than lost.
    BIP_LOGW("the object already has a native record: kept");
    BIP_LOGD("-");
    return;
  }
  BipNativeData* nat = new (std::nothrow) BipNativeData();
  if (nat == nullptr) {
    BIP_LOGE("out of memory!");
    return;
  }
  if (!attach_native_data(env, object, nat)) {
    delete nat;
    return;
  }
  BIP_LOGD("-");
}

void cleanupDataNative(JNIEnv* env, jobject object) {
  NativeDataRef nat = native_data_of(env, object);
  BIP_LOGD("+");
  clear_server_object(env);
  if (nat != nullptr) {
    release_native_data(env, object, nat);
  } else {
    BIP_LOGE("nat is null!");
  }
  BIP_LOGD("-");
}

jboolean enableServiceNative(JNIEnv* env, jobject object) {
  BIP_LOGD("+");
  NativeDataRef nat = native_data_of(env, object);
  if (nat == nullptr) {
    BIP_LOGE("nat is null");
    return JNI_FALSE;
  }
  if (nat->api_socket.ok() || server_socket_open(nat.get())) {
    // A second enable would lose the sockets in use (and the loop's one).
    BIP_LOGE("service already enabled: apisock=%d servsock=%d", nat->apisock,
             nat->servsock.load());
    return JNI_FALSE;
  }

  int rc;
  timeval timeout = {kApiSendTimeoutSeconds, 0};
  if (!prepare_stop_event(nat.get())) goto error_exit;
  set_api_socket(nat.get(), bt_local_socket(SOCK_DGRAM));
  BIP_LOGD("nat->apisock==%d", nat->apisock);
  if (!nat->api_socket.ok()) {
    BIP_LOGE("create bpp api socket failed : %s, errno=%d", strerror(errno), errno);
    goto error_exit;
  }
  if (setsockopt(nat->api_socket.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout)) < 0) {
    BIP_LOGE("set apisock timeout fail");
  } else {
    BIP_LOGD("set apisock timeout success");
  }
  if (!connect_to_stack_server(nat->api_socket.get())) goto error_exit;

  set_server_socket(nat.get(),
                    android::base::unique_fd(socket_local_server_cloexec(
                        BT_BIP_SOCKET_NAME, ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_DGRAM)));
  BIP_LOGD("nat->servsock==%d", nat->servsock.load());
  if (nat->servsock < 0) {
    BIP_LOGE("create bip server socket failed : %s, errno=%d", strerror(errno), errno);
    goto error_exit;
  }

  BIP_LOGD("set jni callback for external-adaptation");
  rc = btzem_bip_set_jni_callback(bip_event_callback, nat->apisock);
  if (rc != 1) {
    BIP_LOGE("set event callback fail");
    goto error_exit;
  }
  BIP_LOGD("-");
  return JNI_TRUE;

error_exit:
  // Only descriptors this call opened are closed (neither was open when it
  // began); both fields end at -1.
  close_api_socket(nat.get());
  close_server_socket(nat.get());
  BIP_LOGE("-error_exit");
  return JNI_FALSE;
}

jboolean startListenNative(JNIEnv* env, jobject object) {
  BIP_LOGD("+");
  NativeDataRef nat = native_data_of(env, object);
  if (nat == nullptr) {
    BIP_LOGE("nat is NULL");
    return JNI_FALSE;
  }
  const int servsock = nat->servsock;
  const int stop_event = nat->stop_event.get();
  BIP_LOGD("servsock=%d", servsock);
  BIP_LOGD("MSG_ID_BT_BIPI_GROUP_START: %d,  MSG_ID_BT_BIPR_GROUP_END: %d",
           MSG_ID_BT_BIPI_GROUP_START, MSG_ID_BT_BIPR_GROUP_END);
  if (!server_socket_open(nat.get())) {
    if (servsock == 0) {
      BIP_LOGE("nat->servsock == 0. exit");
    } else {
      BIP_LOGE("no open server socket (servsock=%d). exit", servsock);
    }
    return JNI_FALSE;
  }
  if (!begin_listening(nat.get())) {
    BIP_LOGE("the event loop already runs on servsock %d. exit", servsock);
    return JNI_FALSE;
  }

  // Ends on the wake-up (true), either way it comes, or on a failed wait.
  bool woken = false;
  LoopEvents events(env);
  Datagrams datagrams;
  for (;;) {
    const Ready ready = wait_for_datagram(servsock, stop_event);
    if (ready == Ready::kInterrupted) continue;
    if (ready != Ready::kDatagram) {
      woken = ready == Ready::kStop;
      break;
    }
    if (datagrams.dispatch(servsock)) {
      woken = true;
      break;
    }
  }
  end_loop(nat.get());
  BIP_LOGD("-");
  return woken ? JNI_TRUE : JNI_FALSE;
}

jboolean stopListenNative(JNIEnv* env, jobject object) {
  BIP_LOGD("+");
  NativeDataRef nat = native_data_of(env, object);
  if (nat == nullptr) {
    BIP_LOGE("nat is null");
    return JNI_FALSE;
  }
  if (!server_socket_open(nat.get())) {
    BIP_LOGD("no open server socket (servsock=%d): nothing to wake", nat->servsock.load());
    return JNI_FALSE;
  }
  android::base::unique_fd magicsock = bt_local_socket(SOCK_DGRAM);
  BIP_LOGD("magicsock==%d", magicsock.get());
  if (!magicsock.ok()) {
    BIP_LOGE("create bip magic socket failed : %s, errno=%d", strerror(errno), errno);
    return JNI_FALSE;
  }
  sockaddr_un addr;
  socklen_t len = 0;
  if (!bt_abstract_address(BT_BIP_SOCKET_NAME, &addr, &len)) {
    BIP_LOGE("bsocket_make_sockaddr_un failed : %s, errno=%d", strerror(errno), errno);
    return JNI_FALSE;
  }
  if (connect(magicsock.get(), reinterpret_cast<sockaddr*>(&addr), len) < 0) {
    // An abstract name starts with a zero byte; show the name after it.
    BIP_LOGE("connect to %s failed : %s, errno=%d", addr.sun_path + 1, strerror(errno), errno);
    return JNI_FALSE;
  }
  // Never waits for room: the stack server can fill servsock's queue, and the
  // loop may be busy in a Java callback. A full queue is passed by the
  // record's stop event, which the loop also waits on.
  const uint32_t wakeup = BIP_WAKEUP_NUMBER;
  ssize_t sent = send(magicsock.get(), &wakeup, sizeof(wakeup), MSG_DONTWAIT);
  bool woken = sent >= 0;
  if (sent < 0 && errno == EAGAIN) {
    woken = eventfd_write(nat->stop_event.get(), 1) == 0;
    if (woken) {
      BIP_LOGW("bip server socket full: the loop is woken by its stop event");
    } else {
      BIP_LOGE("stop event failed : %s, errno=%d", strerror(errno), errno);
    }
  } else if (sent < 0) {
    BIP_LOGE("send msg fail : %s, %d", strerror(errno), errno);
  } else {
    BIP_LOGD("send msg success : %d", static_cast<int>(sent));
  }
  BIP_LOGD("-");
  return woken ? JNI_TRUE : JNI_FALSE;
}

void disableServiceNative(JNIEnv* env, jobject object) {
  BIP_LOGD("+");
  NativeDataRef nat = native_data_of(env, object);
  if (nat == nullptr) {
    BIP_LOGE("null nat");
    return;
  }
  if (nat->api_socket.ok()) {
    BIP_LOGD("closing apisock...");
    close_api_socket(nat.get());
  }
  BIP_LOGD("-");
}

}  // namespace bipjni
