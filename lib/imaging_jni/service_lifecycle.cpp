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

#include "bip_core.h"
#include "bip_jni.h"
#include "btplatform/cutils_sockets.h"
#include "imaging_jni.h"
#include "stack_server.h"
#include "stack_server_address.h"

namespace bipjni {

namespace {

constexpr int kApiSendTimeoutSeconds = 5;

void close_apisock(BipNativeData* nat) {
  if (!nat->apisock_open) return;
  close(nat->apisock);
  nat->apisock = -1;
  nat->apisock_open = false;
}

void close_servsock(BipNativeData* nat) {
  if (!nat->servsock_open) return;
  close(nat->servsock);
  nat->servsock = -1;
  nat->servsock_open = false;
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
  if (nat->apisock_open || nat->servsock_open) {
    // A second enable would lose the sockets in use (and the loop's one).
    BIP_LOGE("service already enabled: apisock=%d servsock=%d", nat->apisock,
             nat->servsock.load());
    return JNI_FALSE;
  }

  int rc;
  timeval timeout = {kApiSendTimeoutSeconds, 0};
  if (!prepare_stop_event(nat.get())) goto error_exit;
  nat->apisock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  BIP_LOGD("nat->apisock==%d", nat->apisock);
  if (nat->apisock < 0) {
    BIP_LOGE("create bpp api socket failed : %s, errno=%d", strerror(errno), errno);
    goto error_exit;
  }
  nat->apisock_open = true;
  if (setsockopt(nat->apisock, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout)) < 0) {
    BIP_LOGE("set apisock timeout fail");
  } else {
    BIP_LOGD("set apisock timeout success");
  }
  if (!connect_to_stack_server(nat->apisock)) goto error_exit;

  nat->servsock = socket_local_server_cloexec(BT_BIP_SOCKET_NAME, ANDROID_SOCKET_NAMESPACE_ABSTRACT,
                                              SOCK_DGRAM);
  BIP_LOGD("nat->servsock==%d", nat->servsock.load());
  if (nat->servsock < 0) {
    BIP_LOGE("create bip server socket failed : %s, errno=%d", strerror(errno), errno);
    goto error_exit;
  }
  nat->servsock_open = true;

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
  close_apisock(nat.get());
  nat->apisock = -1;
  close_servsock(nat.get());
  nat->servsock = -1;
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
  if (!nat->servsock_open) {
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

  // One record for every datagram. A datagram fills its prefix; what an
  // earlier, longer one left behind it is cleared, so that libbipcore never
  // reads a field (a bare header's msg_len, a payload) of another message.
  IlmMessage buf;
  memset(&buf, 0, sizeof(buf));
  size_t filled = 0;  // bytes of buf that datagrams wrote, not cleared since
  bool woken = false;
  LoopEvents events(env);
  for (;;) {
    BIP_LOGD("Start select : sockfd=%d", servsock);
    pollfd pfd[2] = {{servsock, POLLIN, 0}, {stop_event, POLLIN, 0}};
    int ready = poll(pfd, 2, -1);
    if (ready > 0 && (pfd[0].revents & POLLNVAL)) {
      ready = -1;
      errno = EBADF;
    }
    BIP_LOGD("Return from select : soresckfd=%d", ready);
    if (ready <= 0) {
      int err = errno;
      BIP_LOGE("select failed: %s(%d)", strerror(err), err);
      if (err == EINTR) continue;
      break;
    }
    if (pfd[1].revents & POLLIN) {
      // Before any waiting datagram: a stack server that keeps the queue
      // full must not hold the loop.
      eventfd_t ignored;
      eventfd_read(stop_event, &ignored);
      BIP_LOGD("receive stop event");
      woken = true;
      break;
    }
    ssize_t n = recvfrom(servsock, &buf, sizeof(buf), 0, nullptr, nullptr);
    const int recv_err = errno;  // before the log line below
    const size_t carried = n > 0 ? static_cast<size_t>(n) : 0;
    if (carried < filled) memset(reinterpret_cast<uint8_t*>(&buf) + carried, 0, filled - carried);
    filled = carried;
    BIP_LOGD("Recv BIP IND or CNF : %lu", static_cast<unsigned long>(buf.msg_id));
    if (n < 0) {
      if (recv_err != EAGAIN) BIP_LOGE("recvfrom failed : %s, %d", strerror(recv_err), recv_err);
      continue;
    }
    if (n >= static_cast<ssize_t>(sizeof(uint32_t)) && buf.reserved0 == BIP_WAKEUP_NUMBER) {
      BIP_LOGD("receive magic number");
      woken = true;
      break;
    }
    if (n < static_cast<ssize_t>(ILM_HEADER_SIZE)) {
      // Shorter than a record header: no message.
      BIP_LOGE("short datagram of %d bytes dropped", static_cast<int>(n));
      continue;
    }
    if (buf.msg_id - MSG_ID_BT_BIPI_GROUP_START <=
        static_cast<uint32_t>(MSG_ID_BT_BIPR_GROUP_END - MSG_ID_BT_BIPI_GROUP_START)) {
      btzem_bip_handle_message(&buf);
    } else {
      BIP_LOGE("Unexpected message: %lu", static_cast<unsigned long>(buf.msg_id));
    }
  }

  if (nat->servsock_open) {
    BIP_LOGD("closing bip server socket...");
    close_servsock(nat.get());
  }
  if (end_listening(nat.get())) {
    // It goes with this call's reference, unless another method still holds it.
    BIP_LOGD("the native record was cleaned up meanwhile: freed");
  }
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
  if (!nat->servsock_open) {
    BIP_LOGD("no open server socket (servsock=%d): nothing to wake", nat->servsock.load());
    return JNI_FALSE;
  }
  android::base::unique_fd magicsock(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  BIP_LOGD("magicsock==%d", magicsock.get());
  if (!magicsock.ok()) {
    BIP_LOGE("create bip magic socket failed : %s, errno=%d", strerror(errno), errno);
    return JNI_FALSE;
  }
  sockaddr_un addr;
  socklen_t len = 0;
  memset(&addr, 0, sizeof(addr));
  if (socket_make_sockaddr_un(BT_BIP_SOCKET_NAME, ANDROID_SOCKET_NAMESPACE_ABSTRACT, &addr, &len) <
      0) {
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
  if (nat->apisock_open) {
    BIP_LOGD("closing apisock...");
    close_apisock(nat.get());
  }
  BIP_LOGD("-");
}

}  // namespace bipjni
