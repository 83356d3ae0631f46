// The imaging event loop against a plain select + recvfrom loop, both in one
// Java VM created here: datagrams already queued on the server socket (eight
// stack-server messages and the wake-up number, the most a local datagram
// queue holds by default), each message delivered to the Java onCallback of
// a BluetoothBipServer with a 3-string array. The deliverable is
// startListenNative with libbipcore's stand-in making the event; the
// reference makes the same three strings and the same upcall itself. Socket
// set-up is outside the timing; closing the socket is inside for both, as
// the loop closes its socket when it ends.
#include <jni.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bench_pairs.h"
#include "btplatform/cutils_sockets.h"
#include "ilm_message.h"
#include "java_vm.h"
#include "stack_server_address.h"

#ifndef BT_JAVA_DIR
#error "BT_JAVA_DIR names the folder of imaging_jni.jar"
#endif
#ifndef BT_LIB_DIR
#error "BT_LIB_DIR names the folder of libimaging_jni.so"
#endif

namespace {

// Messages per batch; both sides report items as iterations times this, and the wake-up datagram
// is not counted.
constexpr int kMessages = 8;
// Ends both loops. It is sent as a 4-byte datagram after the messages, and the reference
// recognises it through reserved0.
constexpr uint32_t kWakeUp = 0x012E4737;
constexpr char kServerClass[] = "com/korvane/bluetooth/bip/BluetoothBipServer";

// Set once by start_vm during setup; both benchmark functions call Java through g_env and
// g_server.
JavaVM* g_vm = nullptr;
JNIEnv* g_env = nullptr;
jobject g_server = nullptr;
jmethodID g_on_callback = nullptr;
jmethodID g_enable = nullptr;
jmethodID g_start = nullptr;
jmethodID g_disable = nullptr;
jclass g_string_class = nullptr;
int g_sender = -1;
bool g_ready = false;

// Clears a pending Java exception after printing it, so later JNI calls on g_env stay allowed, and
// reports the failure as false.
bool check(const char* what) {
  if (g_env->ExceptionCheck()) {
    g_env->ExceptionDescribe();
    g_env->ExceptionClear();
    fprintf(stderr, "%s failed\n", what);
    return false;
  }
  return true;
}

// An abstract-namespace address; the helper also sets len.
sockaddr_un abstract_address(const char* name, socklen_t* len) {
  sockaddr_un a;
  socket_make_sockaddr_un(name, ANDROID_SOCKET_NAMESPACE_ABSTRACT, &a, len);
  return a;
}

// Eight messages with ids 700.. and a 3-byte payload, then the wake-up number.
void queue_batch(const char* name) {
  socklen_t len;
  sockaddr_un to = abstract_address(name, &len);
  for (int i = 0; i < kMessages; ++i) {
    IlmMessage msg;
    // Only the bytes that are sent are cleared: header, local header and the 3 payload bytes.
    memset(&msg, 0, ILM_PAYLOAD_OFFSET + 3);
    msg.msg_id = 700 + static_cast<uint32_t>(i);
    // The local length is the local header plus 3, so a reader computing ilm_msg_len minus the
    // header size gets 3.
    ilm_set_local_header(&msg, ILM_LOCAL_HEADER_SIZE + 3);
    uint8_t* p = ilm_payload(&msg);
    p[0] = 1;
    p[1] = 2;
    p[2] = 3;
    if (sendto(g_sender, &msg, ILM_PAYLOAD_OFFSET + 3, 0, reinterpret_cast<sockaddr*>(&to), len) <
        0) {
      perror("sendto");
      exit(1);
    }
  }
  // Without this datagram neither loop ends: the reference waits in select with no timeout.
  if (sendto(g_sender, &kWakeUp, sizeof(kWakeUp), 0, reinterpret_cast<sockaddr*>(&to), len) < 0) {
    perror("sendto");
    exit(1);
  }
}

// Only startListenNative is timed. enableServiceNative comes first, because the batch can be
// queued only once a socket is bound at BT_BIP_SOCKET_NAME; disableServiceNative follows untimed.
void deliverable(benchmark::State& state) {
  if (!g_ready) {
    state.SkipWithError("no Java VM");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    if (!g_env->CallBooleanMethod(g_server, g_enable) || !check("enableServiceNative")) {
      state.SkipWithError("enableServiceNative failed");
      break;
    }
    queue_batch(BT_BIP_SOCKET_NAME);
    state.ResumeTiming();
    jboolean ok = g_env->CallBooleanMethod(g_server, g_start);
    state.PauseTiming();
    // Disabling comes before the check, so it happens whether or not the loop succeeded.
    g_env->CallVoidMethod(g_server, g_disable);
    if (!ok || !check("startListenNative")) {
      state.SkipWithError("the loop did not end on the wake-up number");
      break;
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
}

// Two lowercase digits per byte, high nibble first: {1,2,3} gives "010203".
std::string hex(const uint8_t* p, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  s.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    s.push_back(kDigits[p[i] >> 4]);
    s.push_back(kDigits[p[i] & 15]);
  }
  return s;
}

// A fresh socket is bound each iteration because the timed part ends by closing it, which frees
// "btbench.ref" for the next bind.
void reference(benchmark::State& state) {
  if (!g_ready) {
    state.SkipWithError("no Java VM");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    int sock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    socklen_t len;
    sockaddr_un own = abstract_address("btbench.ref", &len);
    if (sock < 0 || bind(sock, reinterpret_cast<sockaddr*>(&own), len) != 0) {
      state.SkipWithError("bind failed");
      break;
    }
    queue_batch("btbench.ref");
    state.ResumeTiming();
    IlmMessage msg;
    for (;;) {
      fd_set set;
      FD_ZERO(&set);
      FD_SET(sock, &set);
      // With no timeout, select returns 0 or less only on an error or interruption, and it is
      // retried.
      if (select(sock + 1, &set, nullptr, nullptr, nullptr) <= 0) continue;
      ssize_t n = recvfrom(sock, &msg, sizeof(msg), 0, nullptr, nullptr);
      // Datagrams shorter than 4 bytes are ignored.
      if (n < 4) continue;
      if (msg.reserved0 == kWakeUp) break;
      // 3 for every message from queue_batch.
      uint16_t payload = static_cast<uint16_t>(ilm_msg_len(&msg) - ILM_LOCAL_HEADER_SIZE);
      std::string a = std::to_string(msg.msg_id);
      std::string b = std::to_string(payload);
      std::string c = hex(ilm_payload(&msg), payload);
      // Each array and string local reference is deleted per message, so local references do not
      // pile up over the batch.
      jobjectArray arr = g_env->NewObjectArray(3, g_string_class, nullptr);
      const std::string* texts[] = {&a, &b, &c};
      for (int i = 0; i < 3; ++i) {
        jstring s = g_env->NewStringUTF(texts[i]->c_str());
        g_env->SetObjectArrayElement(arr, i, s);
        g_env->DeleteLocalRef(s);
      }
      // The first argument runs 0 to 7 across a batch; the two middle arguments are always 0.
      g_env->CallVoidMethod(g_server, g_on_callback, static_cast<jint>(msg.msg_id - 700), 0, 0,
                            arr);
      g_env->DeleteLocalRef(arr);
    }
    close(sock);
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
}

// Loads the library before the class's static native init is called, then makes one server object.
// The method IDs are looked up once; the final check also catches a failed lookup.
bool start_vm() {
  if (!create_java_vm({std::string("-Djava.class.path=") + BT_JAVA_DIR + "/imaging_jni.jar",
                       std::string("-Djava.library.path=") + BT_LIB_DIR, "-Xrs"},
                      &g_vm, &g_env)) {
    return false;
  }

  jclass system = g_env->FindClass("java/lang/System");
  jmethodID load = g_env->GetStaticMethodID(system, "load", "(Ljava/lang/String;)V");
  std::string library = std::string(BT_LIB_DIR) + "/libimaging_jni.so";
  g_env->CallStaticVoidMethod(system, load, g_env->NewStringUTF(library.c_str()));
  if (!check("System.load")) return false;

  jclass cls = g_env->FindClass(kServerClass);
  if (cls == nullptr || !check("FindClass")) return false;
  g_env->CallStaticVoidMethod(cls, g_env->GetStaticMethodID(cls, "classInitNative", "()V"));
  jobject obj = g_env->NewObject(cls, g_env->GetMethodID(cls, "<init>", "()V"));
  if (obj == nullptr || !check("new BluetoothBipServer")) return false;
  // Global references keep the server object and the String class valid across all later calls,
  // beyond the current local frame.
  g_server = g_env->NewGlobalRef(obj);
  g_env->CallVoidMethod(g_server, g_env->GetMethodID(cls, "initializeDataNative", "()V"));
  g_on_callback = g_env->GetMethodID(cls, "onCallback", "(III[Ljava/lang/String;)V");
  g_enable = g_env->GetMethodID(cls, "enableServiceNative", "()Z");
  g_start = g_env->GetMethodID(cls, "startListenNative", "()Z");
  g_disable = g_env->GetMethodID(cls, "disableServiceNative", "()V");
  g_string_class = static_cast<jclass>(g_env->NewGlobalRef(g_env->FindClass("java/lang/String")));
  return check("method IDs");
}

btbench::Setup g_setup([] {
  // Each run gets its own sysroot under the scratch directory, removed at exit.
  std::string root = btbench::scratch_dir();
  setenv("BT_SYSROOT", root.c_str(), 1);
  unsetenv("BT_BIPCORE_RECORD");
  if (!btbench::enter_private_netns()) {
    fprintf(stderr, "note: no private network namespace; the imaging name is shared\n");
  }
  // Something bound at the stack server's path, for apisock to connect to.
  std::string dir = root + "/dev/socket";
  // The socket directory is made under the sysroot before the bind below; a failed bind is only
  // reported.
  std::string cmd = "mkdir -p '" + dir + "'";
  if (system(cmd.c_str()) != 0) exit(1);
  int stack = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un a;
  socklen_t len = 0;
  if (!stack_server_address(&a, &len) || bind(stack, reinterpret_cast<sockaddr*>(&a), len) != 0) {
    perror("bind stack server");
  }
  // One unbound sender serves both sides' batches.
  g_sender = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  g_ready = start_vm();
  if (!g_ready) fprintf(stderr, "the Java VM could not be started: the loop is not measured\n");
  // No clock is given, so the pair is timed by the benchmark thread's CPU time.
  btbench::pair("imaging event loop, 3-string onCallback", btbench::Goal::kThroughputAtLeast, 0.90,
                deliverable, reference);
});

}  // namespace
