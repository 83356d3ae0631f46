// Private header of libimaging_jni: log macros, the native record, the
// process-wide JNI handles and the native methods that the registration table
// names.
#pragma once

#include <android/log.h>
#include <jni.h>
#include <stdint.h>

#include <atomic>
#include <cstddef>
#include <mutex>

#include <android-base/unique_fd.h>

#include "xlog/xlog.h"

#define BIP_LOG_TAG "JNI_BIP"

// Every line goes through the descriptor log call, prefixed with the source
// file's name, the reporting function and the line.
#define BIP_LOG_AT(file, function, line, prio, fmt, ...) \
  XLOG_SITE(BIP_LOG_TAG, prio, "[%s] %s(%d):" fmt, file, function, line, ##__VA_ARGS__)
#define BIP_LOG(prio, fmt, ...) BIP_LOG_AT(__FILE_NAME__, __func__, __LINE__, prio, fmt, ##__VA_ARGS__)
#define BIP_LOGD(fmt, ...) BIP_LOG(ANDROID_LOG_DEBUG, fmt, ##__VA_ARGS__)
#define BIP_LOGW(fmt, ...) BIP_LOG(ANDROID_LOG_WARN, fmt, ##__VA_ARGS__)
#define BIP_LOGE(fmt, ...) BIP_LOG(ANDROID_LOG_ERROR, fmt, ##__VA_ARGS__)
// A line of the named native method, written by a helper of the same file
// that does part of the method's work: it reads as the method's own.
#define BIP_LOG_AS(function, prio, fmt, ...) \
  BIP_LOG_AT(__FILE_NAME__, function, __LINE__, prio, fmt, ##__VA_ARGS__)

// Messages from the stack server that belong to the imaging profile.
#define MSG_ID_BT_BIPI_GROUP_START 700
#define MSG_ID_BT_BIPR_GROUP_END 839

// Ends the event loop when it arrives as the first word of a datagram.
#define BIP_WAKEUP_NUMBER 0x012E4737u

#define BIP_SERVER_CLASS "com/korvane/bluetooth/bip/BluetoothBipServer"

namespace bipjni {

// The native record of the server object ("nat" in the log texts).
//
// Its two leading ints are the sockets' numbers where the record's layout
// has them (Java holds the record's address on the 32-bit target), 0 in a
// fresh record and -1 once closed. They mirror the owners that follow,
// written from them and never closed through: a fresh record's 0 is never
// taken for an open socket.
struct BipNativeData {
  int32_t apisock = 0;               // mirrors api_socket; handed to libbipcore
  std::atomic<int32_t> servsock{0};  // mirrors server_socket
  // Connected to the stack server; libbipcore sends its requests on it.
  android::base::unique_fd api_socket;
  // Bound to the imaging name, where the stack server's messages arrive.
  // The event loop closes it on its thread while a stop on another asks
  // whether it is open: held under server_mu (server_socket_open and its
  // siblings in service_lifecycle.cpp).
  std::mutex server_mu;
  android::base::unique_fd server_socket;
  // The loop's second way to be woken: stopListenNative signals it when
  // servsock's queue has no room for the wake-up number. Made by the first
  // enable, emptied by each, closed with the record.
  android::base::unique_fd stop_event;
  // Set while startListenNative runs its loop on this record.
  bool listening = false;
  // Set by cleanupDataNative; the record is freed when the last method
  // that found it returns (guarded, with refs, by the record lock).
  bool released = false;
  int refs = 0;
};
static_assert(offsetof(BipNativeData, apisock) == 0 && offsetof(BipNativeData, servsock) == 4,
              "the sockets' numbers lead the record");

// The record that a method found, held from the look-up to the end of the
// method: a cleanupDataNative meanwhile takes it off the object at once,
// and it is freed when its last holder lets it go.
class NativeDataRef {
 public:
  NativeDataRef() = default;
  ~NativeDataRef() { reset(); }
  NativeDataRef(NativeDataRef&& other) noexcept : nat_(other.nat_) { other.nat_ = nullptr; }
  NativeDataRef& operator=(NativeDataRef&& other) noexcept;
  NativeDataRef(const NativeDataRef&) = delete;
  NativeDataRef& operator=(const NativeDataRef&) = delete;

  BipNativeData* get() const { return nat_; }
  BipNativeData* operator->() const { return nat_; }
  bool operator==(std::nullptr_t) const { return nat_ == nullptr; }
  bool operator!=(std::nullptr_t) const { return nat_ != nullptr; }
  void reset();

 private:
  friend NativeDataRef native_data_of(JNIEnv* env, jobject object);
  explicit NativeDataRef(BipNativeData* counted) : nat_(counted) {}
  BipNativeData* nat_ = nullptr;
};

// Process-wide handles, written by classInitNative.
extern JavaVM* g_vm;
extern jfieldID g_field_native_data;
extern jmethodID g_method_on_callback;
// java.lang.String, held from classInitNative for the event parameter arrays.
extern jclass g_string_class;

// The record behind the object's mNativeData, held until the reference
// goes, or null (none, or classInitNative has not run).
NativeDataRef native_data_of(JNIEnv* env, jobject object);
// A new record stored in mNativeData. False when it could not be stored.
bool attach_native_data(JNIEnv* env, jobject object, BipNativeData* nat);
// Clears mNativeData and forgets the record's handle, so that no method
// finds it any more; it is freed when the last reference to it goes.
void release_native_data(JNIEnv* env, jobject object, const NativeDataRef& nat);
// Called by the event loop on its way out: true when the record was released
// meanwhile (it goes with the loop's reference).
bool end_listening(BipNativeData* nat);
// Marks the record as listened on; false when a loop already runs on it.
bool begin_listening(BipNativeData* nat);

// The server object that receives onCallback (a global reference kept from
// initializeDataNative to cleanupDataNative).
void set_server_object(JNIEnv* env, jobject object);
void clear_server_object(JNIEnv* env);
// A new local reference to the server object, or null when there is none;
// with generation, also the generation of the server object it refers to.
jobject server_object_local_ref(JNIEnv* env, uint32_t* generation = nullptr);
// Changes (and is never 0) whenever the server object is set or cleared.
uint32_t server_object_generation();

// While it lives on the event loop's thread, the events that libbipcore
// delivers on that thread reach Java through the loop's environment and one
// local reference to the server object, taken again only after the server
// object has changed. Events on other threads ask the VM for their
// environment and take a reference each.
class LoopEvents {
 public:
  explicit LoopEvents(JNIEnv* env);
  ~LoopEvents();
  LoopEvents(const LoopEvents&) = delete;
  LoopEvents& operator=(const LoopEvents&) = delete;

  // The loop running on the calling thread, or null.
  static LoopEvents* current();
  JNIEnv* env() const { return env_; }
  // The server object for one event (the loop's reference, not to be
  // deleted), or null when there is none.
  jobject server();

 private:
  JNIEnv* env_;
  jobject server_ = nullptr;
  uint32_t generation_ = 0;  // of server_; 0 before the first event
  LoopEvents* outer_;        // a loop this one runs inside, if any
};

// Where a native method reports from, for the lines that a helper shared by
// several methods writes on its behalf.
struct MethodSite {
  const char* file;
  const char* function;
  int line;
};
#define BIP_METHOD_SITE (::bipjni::MethodSite{__FILE_NAME__, __func__, __LINE__})
#define BIP_LOG_FOR(site, prio, fmt, ...) \
  BIP_LOG_AT((site).file, (site).function, (site).line, prio, fmt, ##__VA_ARGS__)

// Logs and clears a pending Java exception; true when there was one.
bool clear_pending_exception(JNIEnv* env, const char* what);

// Native methods, in the order of the registration table.
void classInitNative(JNIEnv* env, jclass clazz);
void initializeDataNative(JNIEnv* env, jobject object);
void cleanupDataNative(JNIEnv* env, jobject object);
jboolean enableServiceNative(JNIEnv* env, jobject object);
jboolean startListenNative(JNIEnv* env, jobject object);
jboolean stopListenNative(JNIEnv* env, jobject object);
void disableServiceNative(JNIEnv* env, jobject object);
jboolean bipiEnableNative(JNIEnv* env, jobject object);
jboolean bipiDisableNative(JNIEnv* env, jobject object);
jboolean bipiDisconnectNative(JNIEnv* env, jobject object, jstring address);
jboolean bipiGetCapabilityReqNative(JNIEnv* env, jobject object, jstring address);
jboolean bipiPushImageNative(JNIEnv* env, jobject object, jstring address, jobject image);
jboolean bipiPushThumbnailNative(JNIEnv* env, jobject object, jstring address, jobject image);
jboolean bipAuthRspNative(JNIEnv* env, jobject object, jobject auth_info, jboolean responder);
jboolean biprEnableNative(JNIEnv* env, jobject object, jstring root_path);
jboolean biprDisableNative(JNIEnv* env, jobject object);
jboolean biprDisconnectNative(JNIEnv* env, jobject object);
jboolean biprAuthorizeRspNative(JNIEnv* env, jobject object, jint response);
jboolean biprGetCapabilityRspNative(JNIEnv* env, jobject object, jint response, jobject capability);
jboolean biprAccessRspNative(JNIEnv* env, jobject object, jint response, jint access, jstring path);
void biprObjRename(JNIEnv* env, jobject object, jstring new_name);

}  // namespace bipjni
