// The native record behind mNativeData and the process-wide JNI handles.
//
// mNativeData is a Java int. Where pointers are 32 bits wide it holds the
// record's address; where they are wider it holds a 32-bit handle. Either
// way a small table maps the value to the record while the record is the
// object's, and 0 always means that there is no record.
//
// Each method holds the record it found until it returns: cleanupDataNative
// takes the record off the object and out of the table at once, and the
// record is freed when the last method that holds it (the event loop, a stop,
// the cleanup itself) returns.
#include <stdint.h>

#include <atomic>
#include <map>
#include <mutex>

#include "bip_jni.h"

namespace bipjni {

JavaVM* g_vm = nullptr;
jfieldID g_field_native_data = nullptr;
jmethodID g_method_on_callback = nullptr;
jclass g_string_class = nullptr;

namespace {

// Guards the handle table, the records' listening state and references, and
// the server object reference.
std::mutex g_mu;
jobject g_server_object = nullptr;
// Written under g_mu, each time g_server_object is.
std::atomic<uint32_t> g_server_generation{1};

void next_server_generation() {
  uint32_t next = g_server_generation.load(std::memory_order_relaxed) + 1;
  g_server_generation.store(next != 0 ? next : 1, std::memory_order_release);
}

// The records that methods can find, by the value of their handle: a value
// read from mNativeData is used only while its record is in the table, so a
// record cleaned up meanwhile (or its freed memory) is never taken.
std::map<jint, BipNativeData*> g_handles;

#if UINTPTR_MAX > 0xFFFFFFFFu
jint g_last_handle = 0;

jint handle_for(BipNativeData* nat) {
  for (int tries = 0; tries < 1024; ++tries) {
    g_last_handle = g_last_handle == INT32_MAX ? 1 : g_last_handle + 1;
    if (g_handles.emplace(g_last_handle, nat).second) return g_last_handle;
  }
  return 0;
}
#else
// The record's own address.
jint handle_for(BipNativeData* nat) {
  jint handle = static_cast<jint>(reinterpret_cast<intptr_t>(nat));
  return g_handles.emplace(handle, nat).second ? handle : 0;
}
#endif

BipNativeData* record_for(jint handle) {
  auto it = g_handles.find(handle);
  return it == g_handles.end() ? nullptr : it->second;
}

}  // namespace

NativeDataRef& NativeDataRef::operator=(NativeDataRef&& other) noexcept {
  if (this != &other) {
    reset();
    nat_ = other.nat_;
    other.nat_ = nullptr;
  }
  return *this;
}

void NativeDataRef::reset() {
  if (nat_ == nullptr) return;
  bool free_now;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    free_now = --nat_->refs == 0 && nat_->released;
  }
  if (free_now) delete nat_;
  nat_ = nullptr;
}

NativeDataRef native_data_of(JNIEnv* env, jobject object) {
  if (g_field_native_data == nullptr || object == nullptr) return NativeDataRef();
  jint handle = env->GetIntField(object, g_field_native_data);
  if (handle == 0) return NativeDataRef();
  std::lock_guard<std::mutex> lock(g_mu);
  BipNativeData* nat = record_for(handle);
  if (nat == nullptr) return NativeDataRef();
  ++nat->refs;
  return NativeDataRef(nat);
}

bool attach_native_data(JNIEnv* env, jobject object, BipNativeData* nat) {
  if (g_field_native_data == nullptr) {
    BIP_LOGE("classInitNative has not run: no field for the native record");
    return false;
  }
  jint handle;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    handle = handle_for(nat);
  }
  if (handle == 0) {
    BIP_LOGE("no free handle for the native record");
    return false;
  }
  env->SetIntField(object, g_field_native_data, handle);
  return true;
}

void release_native_data(JNIEnv* env, jobject object, const NativeDataRef& nat) {
  env->SetIntField(object, g_field_native_data, 0);
  bool listening;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    // The handle of this record, not whatever the field held: another
    // cleanup may have cleared it meanwhile.
    for (auto it = g_handles.begin(); it != g_handles.end(); ++it) {
      if (it->second == nat.get()) {
        g_handles.erase(it);
        break;
      }
    }
    nat->released = true;
    listening = nat->listening;
  }
  if (listening) BIP_LOGW("the event loop still runs: it frees the native record when it ends");
}

bool begin_listening(BipNativeData* nat) {
  std::lock_guard<std::mutex> lock(g_mu);
  if (nat->listening) return false;
  nat->listening = true;
  return true;
}

bool end_listening(BipNativeData* nat) {
  std::lock_guard<std::mutex> lock(g_mu);
  nat->listening = false;
  return nat->released;
}

void set_server_object(JNIEnv* env, jobject object) {
  jobject ref = env->NewGlobalRef(object);
  jobject earlier;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    earlier = g_server_object;
    g_server_object = ref;
    next_server_generation();
  }
  if (earlier != nullptr) {
    BIP_LOGW("a server object was already set: its reference is replaced");
    env->DeleteGlobalRef(earlier);
  }
}

void clear_server_object(JNIEnv* env) {
  jobject earlier;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    earlier = g_server_object;
    g_server_object = nullptr;
    next_server_generation();
  }
  if (earlier != nullptr) env->DeleteGlobalRef(earlier);
}

jobject server_object_local_ref(JNIEnv* env, uint32_t* generation) {
  // The local reference is made under the lock so that a concurrent
  // cleanupDataNative cannot delete the global one in between.
  std::lock_guard<std::mutex> lock(g_mu);
  if (generation != nullptr) *generation = g_server_generation.load(std::memory_order_relaxed);
  return g_server_object != nullptr ? env->NewLocalRef(g_server_object) : nullptr;
}

uint32_t server_object_generation() { return g_server_generation.load(std::memory_order_acquire); }

bool clear_pending_exception(JNIEnv* env, const char* what) {
  if (!env->ExceptionCheck()) return false;
  BIP_LOGE("Java exception pending after %s: described and cleared", what);
  env->ExceptionDescribe();
  env->ExceptionClear();
  return true;
}

}  // namespace bipjni
