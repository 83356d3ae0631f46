// The library's boundary with the Java VM: JNI_OnLoad registers the native
// methods of BluetoothBipServer, and bip_event_callback turns each event of
// libbipcore into one call of the Java method onCallback.
#include <stdint.h>

#include <memory>
#include <new>

#include "bip_jni.h"
#include "bt_export.h"
#include "imaging_jni.h"

namespace bipjni {

namespace {

// Name and signature as the Java class declares them; the function of the
// same name implements each.
#define BIP_NATIVE(name, signature) \
  { const_cast<char*>(#name), const_cast<char*>(signature), reinterpret_cast<void*>(name) }

const JNINativeMethod kMethods[] = {
    BIP_NATIVE(classInitNative, "()V"),
    BIP_NATIVE(initializeDataNative, "()V"),
    BIP_NATIVE(cleanupDataNative, "()V"),
    BIP_NATIVE(enableServiceNative, "()Z"),
    BIP_NATIVE(startListenNative, "()Z"),
    BIP_NATIVE(stopListenNative, "()Z"),
    BIP_NATIVE(disableServiceNative, "()V"),
    BIP_NATIVE(bipiEnableNative, "()Z"),
    BIP_NATIVE(bipiDisableNative, "()Z"),
    BIP_NATIVE(bipiDisconnectNative, "(Ljava/lang/String;)Z"),
    BIP_NATIVE(bipiGetCapabilityReqNative, "(Ljava/lang/String;)Z"),
    BIP_NATIVE(bipiPushImageNative, "(Ljava/lang/String;Lcom/korvane/bluetooth/bip/BipImage;)Z"),
    BIP_NATIVE(bipiPushThumbnailNative, "(Ljava/lang/String;Lcom/korvane/bluetooth/bip/BipImage;)Z"),
    BIP_NATIVE(bipAuthRspNative, "(Lcom/korvane/bluetooth/bip/AuthInfo;Z)Z"),
    BIP_NATIVE(biprEnableNative, "(Ljava/lang/String;)Z"),
    BIP_NATIVE(biprDisableNative, "()Z"),
    BIP_NATIVE(biprDisconnectNative, "()Z"),
    BIP_NATIVE(biprAuthorizeRspNative, "(I)Z"),
    BIP_NATIVE(biprGetCapabilityRspNative, "(ILcom/korvane/bluetooth/bip/Capability;)Z"),
    BIP_NATIVE(biprAccessRspNative, "(IILjava/lang/String;)Z"),
    BIP_NATIVE(biprObjRename, "(Ljava/lang/String;)V"),
};
static_assert(sizeof(kMethods) / sizeof(kMethods[0]) == 21, "21 native methods");

int registerNativeMethods(JNIEnv* env, const char* class_name, const JNINativeMethod* methods,
                          int count) {
  jclass clazz = env->FindClass(class_name);
  if (clazz == nullptr) {
    env->ExceptionClear();
    BIP_LOGE("unable to find class '%s'", class_name);
    return -1;
  }
  int rc = env->RegisterNatives(clazz, methods, count);
  env->DeleteLocalRef(clazz);
  if (rc < 0) {
    env->ExceptionClear();
    BIP_LOGE("failed for '%s'", class_name);
    return -1;
  }
  return 0;
}

// The event loop running on this thread, if any.
thread_local LoopEvents* t_loop_events = nullptr;

constexpr jchar kReplacement = 0xFFFD;

// Decodes the n bytes of text as UTF-8 into UTF-16 units in out (room for n
// units: no byte yields more than one unit, a four-byte sequence two) and
// returns the number of units. Each maximal part of an invalid sequence
// becomes one U+FFFD. What modified UTF-8 writes beyond UTF-8 keeps the
// meaning it has there: C0 80 is U+0000, and an encoded surrogate is that
// UTF-16 unit (so a pair of them is the character they stand for).
size_t utf8_to_utf16(const uint8_t* text, size_t n, jchar* out) {
  size_t units = 0;
  size_t i = 0;
  while (i < n) {
    const uint8_t lead = text[i];
    if (lead < 0x80) {
      out[units++] = lead;
      ++i;
      continue;
    }
    if (lead == 0xC0 && i + 1 < n && text[i + 1] == 0x80) {
      out[units++] = 0;
      i += 2;
      continue;
    }
    // Continuation bytes to come, and the range the first of them must lie
    // in (Unicode's table of well-formed sequences, ED A0..BF allowed).
    int more;
    uint32_t code;
    uint8_t low = 0x80;
    uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      more = 1;
      code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      more = 2;
      code = lead & 0x0F;
      if (lead == 0xE0) low = 0xA0;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      more = 3;
      code = lead & 0x07;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      out[units++] = kReplacement;
      ++i;
      continue;
    }
    size_t next = i + 1;
    int taken = 0;
    for (; taken < more && next < n && text[next] >= low && text[next] <= high; ++taken, ++next) {
      code = code << 6 | (text[next] & 0x3F);
      low = 0x80;
      high = 0xBF;
    }
    i = next;
    if (taken < more) {
      out[units++] = kReplacement;
    } else if (code >= 0x10000) {
      code -= 0x10000;
      out[units++] = static_cast<jchar>(0xD800 | code >> 10);
      out[units++] = static_cast<jchar>(0xDC00 | (code & 0x3FF));
    } else {
      out[units++] = static_cast<jchar>(code);
    }
  }
  return units;
}

// A Java string of a text that came from the remote device. NewStringUTF
// takes only modified UTF-8, and a VM that checks JNI aborts the process on
// anything else, so only plain ASCII goes that way; other text is decoded
// here and handed over as UTF-16, which every sequence of bytes yields.
jstring new_peer_string(JNIEnv* env, const char* text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text);
  size_t n = 0;
  uint8_t any_high = 0;
  for (; bytes[n] != 0; ++n) any_high |= bytes[n];
  if ((any_high & 0x80) == 0) return env->NewStringUTF(text);
  jchar local[256];
  std::unique_ptr<jchar[]> heap;
  jchar* units = local;
  if (n > sizeof(local) / sizeof(local[0])) {
    heap.reset(new (std::nothrow) jchar[n]);
    if (heap == nullptr) return nullptr;
    units = heap.get();
  }
  size_t count = utf8_to_utf16(bytes, n, units);
  if (count > static_cast<size_t>(INT32_MAX)) return nullptr;
  return env->NewString(units, static_cast<jsize>(count));
}

}  // namespace

LoopEvents::LoopEvents(JNIEnv* env) : env_(env), outer_(t_loop_events) { t_loop_events = this; }

LoopEvents::~LoopEvents() {
  if (server_ != nullptr) env_->DeleteLocalRef(server_);
  t_loop_events = outer_;
}

LoopEvents* LoopEvents::current() { return t_loop_events; }

jobject LoopEvents::server() {
  // The reference held keeps its object alive; it is given out only while
  // that object is still the server object.
  if (generation_ != server_object_generation()) {
    if (server_ != nullptr) env_->DeleteLocalRef(server_);
    server_ = server_object_local_ref(env_, &generation_);
  }
  return server_;
}

}  // namespace bipjni

using namespace bipjni;

extern "C" BT_EXPORT jint JNI_OnLoad(JavaVM* vm, void*) {
  BIP_LOGD("+");
  JNIEnv* env = nullptr;
  if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_4) != JNI_OK) {
    BIP_LOGE("failed(%d)", -1);
    return -1;
  }
  if (registerNativeMethods(env, BIP_SERVER_CLASS, kMethods,
                            static_cast<int>(sizeof(kMethods) / sizeof(kMethods[0]))) < 0) {
    BIP_LOGE("failed(%d)", -1);
    return -1;
  }
  BIP_LOGD("-");
  return JNI_VERSION_1_4;
}

// A new String[] holding the strings (a null string stays a null element;
// any bytes make a valid string, see new_peer_string), or null when it
// cannot be built. Every local reference it made but the
// array is deleted on every path.
extern "C" BT_EXPORT jobjectArray newStringArray(JNIEnv* env, const char* const* strings, int count) {
  if (env == nullptr || count < 0 || (strings == nullptr && count > 0)) return nullptr;
  // The class held since classInitNative, or looked up for this call when
  // the library is used before it.
  jclass string_class = g_string_class;
  bool local_class = string_class == nullptr;
  if (local_class) string_class = env->FindClass("java/lang/String");
  if (string_class == nullptr) return nullptr;
  jobjectArray array = env->NewObjectArray(count, string_class, nullptr);
  if (local_class) env->DeleteLocalRef(string_class);
  if (array == nullptr) return nullptr;
  for (int i = 0; i < count; ++i) {
    if (strings[i] == nullptr) continue;
    jstring s = new_peer_string(env, strings[i]);
    if (s == nullptr) {
      env->DeleteLocalRef(array);
      return nullptr;
    }
    env->SetObjectArrayElement(array, i, s);
    env->DeleteLocalRef(s);
  }
  return array;
}

// One event of libbipcore to one onCallback(code, 0, 0, params) on the
// server object, on whatever thread libbipcore calls from. On the event
// loop's thread the loop's environment and reference serve (LoopEvents); a
// thread not attached to the VM is attached for the event and detached
// again. Events with no VM, no method or no server object (before
// initializeDataNative or after cleanupDataNative) are dropped without
// touching Java.
extern "C" BT_EXPORT void bip_event_callback(uint8_t event, const char* const* params,
                                             uint8_t count) {
  BIP_LOGD("+");
  JavaVM* vm = g_vm;
  jmethodID on_callback = g_method_on_callback;
  if (vm == nullptr || on_callback == nullptr) {
    BIP_LOGE("classInitNative has not run: event %d dropped", event);
    return;
  }
  LoopEvents* loop = LoopEvents::current();
  JNIEnv* env = loop != nullptr ? loop->env() : nullptr;
  bool attached = false;
  if (env == nullptr && vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_4) != JNI_OK) {
    BIP_LOGW("failed to get JNI environment, assuming native thread");
    if (vm->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr) != JNI_OK) {
      BIP_LOGE("failed to attach current thread");
      BIP_LOGE("event %d dropped", event);
      return;
    }
    attached = true;
  }

  jobject server = loop != nullptr ? loop->server() : server_object_local_ref(env);
  if (server == nullptr) {
    BIP_LOGE("no server object (not initialized or cleaned up): event %d dropped", event);
  } else {
    jobjectArray array = nullptr;
    if (params != nullptr) {
      BIP_LOGD("try to build non-null parameters: size[%d]", count);
      array = newStringArray(env, params, count);
      if (array == nullptr) {
        BIP_LOGE("can't new StringArray for callback parameters(size:%d)", count);
        clear_pending_exception(env, "newStringArray");
      }
    }
    env->CallVoidMethod(server, on_callback, static_cast<jint>(event), 0, 0, array);
    if (env->ExceptionCheck()) clear_pending_exception(env, "onCallback");
    if (array != nullptr) env->DeleteLocalRef(array);
    if (loop == nullptr) env->DeleteLocalRef(server);
  }

  if (attached) vm->DetachCurrentThread();
  BIP_LOGD("-");
}
