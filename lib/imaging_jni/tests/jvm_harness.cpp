/*
 * Hosts one Java VM for the whole test process and wraps the JNI calls the tests make. A global
 * gtest environment creates the VM in a temporary sysroot, points BT_BIPCORE_RECORD at a file
 * inside it, and loads libimaging_jni once, keeping the log lines of that load. The JNI helpers
 * use the creating thread's JNIEnv, so they belong on that thread. Most of them route a pending
 * Java exception through check_exception, which fails the test and clears it. The server helpers
 * build a RecordingBipServer and read its events, while core_calls parses the record file line by
 * line into names and arguments.
 */
#include "jvm_harness.h"

#include <gtest/gtest.h>
#include <stdarg.h>
#include <stdlib.h>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include "java_vm.h"

namespace bipt {

namespace {

// A JNIEnv is valid only on the thread it belongs to, here the thread that created the VM.
JavaVM* g_vm = nullptr;
JNIEnv* g_env = nullptr;
// Set once in SetUp. core_calls and clear_core_calls read it.
std::string g_record_path;
std::vector<bttest::LogLine> g_load_log;

// The VM and the private sysroot live for the whole test process.
class JvmEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    root_ = std::make_unique<bttest::TempSysroot>();
    g_record_path = root_->path("/bipcore.calls");
    // The overwrite flag 1 replaces any inherited value, so records go to this process's private
    // file.
    setenv("BT_BIPCORE_RECORD", g_record_path.c_str(), 1);
    std::string java = bttest::build_path("java");
    std::string class_path =
        "-Djava.class.path=" + java + "/imaging_jni.jar:" + java + "/imaging_jni_tests.jar";
    std::vector<std::string> options = {class_path, "-Xmx64m", "-XX:+UseSerialGC",
                                        "-XX:TieredStopAtLevel=1", "-XX:-UsePerfData"};
    // If this fails, ASSERT_TRUE returns from SetUp, so load_library never runs without a VM.
    ASSERT_TRUE(create_java_vm(options, &g_vm, &g_env));
    // Loaded before any test captures the log (a capture does not nest).
    EXPECT_TRUE(load_library());
  }
  // Only the sysroot is removed here; the VM itself is not destroyed.
  void TearDown() override { root_.reset(); }

 private:
  std::unique_ptr<bttest::TempSysroot> root_;
};

// A static initializer registers the environment before the tests run. gtest takes ownership of
// the pointer.
const testing::Environment* const kJvmEnvironment =
    testing::AddGlobalTestEnvironment(new JvmEnvironment);

// While an exception is pending, later JNI calls are not allowed. Describing it prints it, and
// clearing it lets the test go on.
void check_exception(const char* what) {
  if (g_env->ExceptionCheck()) {
    g_env->ExceptionDescribe();
    g_env->ExceptionClear();
    ADD_FAILURE() << "Java exception in " << what;
  }
}

// The ID of a method or field of the object's class, looked up by `get`.
template <typename Id>
Id id_of(jobject obj, const char* name, const char* signature,
         Id (JNIEnv::*get)(jclass, const char*, const char*)) {
  // The IDs do not depend on this local class reference, so it is deleted right after the lookup.
  jclass cls = g_env->GetObjectClass(obj);
  Id id = (g_env->*get)(cls, name, signature);
  g_env->DeleteLocalRef(cls);
  // A missing member leaves an exception pending and a null ID. The failure is reported under the
  // member's name.
  check_exception(name);
  return id;
}

jmethodID method_of(jobject obj, const char* name, const char* signature) {
  return id_of(obj, name, signature, &JNIEnv::GetMethodID);
}

jfieldID field_of(jobject obj, const char* name, const char* signature) {
  return id_of(obj, name, signature, &JNIEnv::GetFieldID);
}

// Splits on any run of whitespace, so extra spaces give no empty words.
std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  std::string w;
  while (in >> w) words.push_back(w);
  return words;
}

}  // namespace

JavaVM* vm() { return g_vm; }
JNIEnv* env() { return g_env; }

std::string library_path() { return bttest::build_path("lib/libimaging_jni.so"); }

bool load_library() {
  // The flag is set only after a successful load, so a failed load is tried again on the next
  // call.
  static bool loaded = false;
  if (loaded) return true;
  // The capture lasts for the whole load, so JNI_OnLoad's lines land in g_load_log.
  bttest::LogCapture capture;
  jclass support = find_class("com/korvane/bluetooth/bip/testing/TestSupport");
  jmethodID load = g_env->GetStaticMethodID(support, "load", "(Ljava/lang/String;)V");
  g_env->CallStaticVoidMethod(support, load, jstr(library_path()));
  if (g_env->ExceptionCheck()) {
    g_env->ExceptionDescribe();
    g_env->ExceptionClear();
    return false;
  }
  g_load_log = capture.lines();
  loaded = true;
  return true;
}

const std::vector<bttest::LogLine>& load_log() { return g_load_log; }

jclass find_class(const char* name) {
  // Holds global references that are never deleted, so cached classes stay valid after any local
  // reference dies. A failed lookup is not cached and is tried again.
  static std::map<std::string, jclass> classes;
  auto it = classes.find(name);
  if (it != classes.end()) return it->second;
  jclass local = g_env->FindClass(name);
  check_exception(name);
  if (local == nullptr) return nullptr;
  jclass global = static_cast<jclass>(g_env->NewGlobalRef(local));
  g_env->DeleteLocalRef(local);
  classes[name] = global;
  return global;
}

jobject new_object(const char* class_name) {
  jclass cls = find_class(class_name);
  jmethodID ctor = g_env->GetMethodID(cls, "<init>", "()V");
  jobject obj = g_env->NewObject(cls, ctor);
  check_exception(class_name);
  return obj;
}

void set_string(jobject obj, const char* field, const char* value) {
  g_env->SetObjectField(obj, field_of(obj, field, "Ljava/lang/String;"),
                        value != nullptr ? jstr(value) : nullptr);
}

void set_int(jobject obj, const char* field, jint value) {
  g_env->SetIntField(obj, field_of(obj, field, "I"), value);
}

void set_boolean(jobject obj, const char* field, bool value) {
  g_env->SetBooleanField(obj, field_of(obj, field, "Z"), value ? JNI_TRUE : JNI_FALSE);
}

void set_object(jobject obj, const char* field, const char* signature, jobject value) {
  g_env->SetObjectField(obj, field_of(obj, field, signature), value);
}

jint get_int(jobject obj, const char* field) {
  return g_env->GetIntField(obj, field_of(obj, field, "I"));
}

// c_str() stops at the first zero byte, so text after an embedded NUL never reaches Java.
jstring jstr(const std::string& text) { return g_env->NewStringUTF(text.c_str()); }

bool call_bool(jobject obj, const char* name, const char* signature, ...) {
  va_list ap;
  va_start(ap, signature);
  // The variadic arguments go through the V variant as they are. Their types must match the
  // signature, which is why callers cast to jlong for J parameters.
  jboolean result = g_env->CallBooleanMethodV(obj, method_of(obj, name, signature), ap);
  va_end(ap);
  check_exception(name);
  return result == JNI_TRUE;
}

void call_void(jobject obj, const char* name, const char* signature, ...) {
  va_list ap;
  va_start(ap, signature);
  g_env->CallVoidMethodV(obj, method_of(obj, name, signature), ap);
  va_end(ap);
  check_exception(name);
}

int call_int(jobject obj, const char* name, const char* signature, ...) {
  va_list ap;
  va_start(ap, signature);
  jint result = g_env->CallIntMethodV(obj, method_of(obj, name, signature), ap);
  va_end(ap);
  check_exception(name);
  return result;
}

jobject new_server() {
  EXPECT_TRUE(load_library());
  jclass base = find_class("com/korvane/bluetooth/bip/BluetoothBipServer");
  // classInitNative runs again on the base class each time, before the object is made.
  g_env->CallStaticVoidMethod(base, g_env->GetStaticMethodID(base, "classInitNative", "()V"));
  check_exception("classInitNative");
  return new_object("com/korvane/bluetooth/bip/testing/RecordingBipServer");
}

jobject initialized_server() {
  jobject server = new_server();
  call_void(server, "initializeDataNative", "()V");
  return server;
}

std::vector<std::string> events(jobject server) {
  jmethodID id = method_of(server, "events", "()[Ljava/lang/String;");
  auto array = static_cast<jobjectArray>(g_env->CallObjectMethod(server, id));
  check_exception("events");
  std::vector<std::string> out;
  // A null array gives an empty vector. The length is read again on each pass.
  for (jsize i = 0; array != nullptr && i < g_env->GetArrayLength(array); ++i) {
    auto s = static_cast<jstring>(g_env->GetObjectArrayElement(array, i));
    const char* chars = g_env->GetStringUTFChars(s, nullptr);
    out.emplace_back(chars);
    g_env->ReleaseStringUTFChars(s, chars);
    g_env->DeleteLocalRef(s);
  }
  if (array != nullptr) g_env->DeleteLocalRef(array);
  return out;
}

bool await_events(jobject server, int count, int timeout_ms) {
  // The signature "(IJ)Z" takes a long, so the timeout is widened to jlong before the variadic
  // call.
  return call_bool(server, "awaitEvents", "(IJ)Z", count, static_cast<jlong>(timeout_ms));
}

jobject start_listening(jobject server) {
  jclass cls = find_class("com/korvane/bluetooth/bip/testing/ListenThread");
  jmethodID ctor = g_env->GetMethodID(cls, "<init>", "(Lcom/korvane/bluetooth/bip/BluetoothBipServer;)V");
  jobject thread = g_env->NewObject(cls, ctor, server);
  check_exception("ListenThread");
  call_void(thread, "start", "()V");
  return thread;
}

int listen_result(jobject thread, int timeout_ms) {
  return call_int(thread, "awaitResult", "(J)I", static_cast<jlong>(timeout_ms));
}

std::vector<uint8_t> CoreCall::bytes(size_t i) const {
  std::vector<uint8_t> out;
  if (i >= args.size() || args[i] == "-") return out;
  // Reads two hex digits per byte, so "0aff" gives {0x0a, 0xff}. A trailing odd digit is ignored,
  // because p + 1 must stay below the size. "-" stands for no bytes.
  for (size_t p = 0; p + 1 < args[i].size(); p += 2) {
    out.push_back(static_cast<uint8_t>(std::stoul(args[i].substr(p, 2), nullptr, 16)));
  }
  return out;
}

std::vector<CoreCall> core_calls() {
  std::vector<CoreCall> calls;
  // A missing file reads as no lines, so the result is empty.
  std::ifstream in(g_record_path);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> words = split(line);
    if (words.empty()) continue;
    CoreCall call;
    call.name = words[0];
    call.args.assign(words.begin() + 1, words.end());
    calls.push_back(call);
  }
  return calls;
}

std::vector<CoreCall> core_calls(const std::string& name) {
  std::vector<CoreCall> out;
  for (const CoreCall& c : core_calls()) {
    if (c.name == name) out.push_back(c);
  }
  return out;
}

// The temporary stream truncates the file and closes it at the end of the statement.
void clear_core_calls() { std::ofstream(g_record_path, std::ios::trunc); }

int logged_int(const bttest::LogCapture& log, const std::string& prefix) {
  for (const bttest::LogLine& l : log.with_tag("JNI_BIP")) {
    size_t pos = l.text.find(prefix);
    // The first JNI_BIP line holding the prefix wins. atoi reads the digits right after it, and a
    // non-number there gives 0, not -1.
    if (pos != std::string::npos) return atoi(l.text.c_str() + pos + prefix.size());
  }
  return -1;
}

bool logged(const bttest::LogCapture& log, int priority, const std::string& text) {
  // Prepending "):" makes text match only the whole message after the "(line):" prefix. A line
  // ending in "):done" matches "done" but not "one".
  const std::string whole = "):" + text;
  for (const bttest::LogLine& l : log.with_tag("JNI_BIP")) {
    if (l.priority == priority && l.text.size() >= whole.size() &&
        l.text.compare(l.text.size() - whole.size(), whole.size(), whole) == 0) {
      return true;
    }
  }
  return false;
}

bool logged_part(const bttest::LogCapture& log, int priority, const std::string& part) {
  for (const bttest::LogLine& l : log.with_tag("JNI_BIP")) {
    if (l.priority == priority && l.text.find(part) != std::string::npos) return true;
  }
  return false;
}

bool await_log(const bttest::LogCapture& log, const std::string& part, int timeout_ms) {
  // Polls every 5 ms, so the default of 5000 checks about 1000 times. Unlike logged_part, it
  // accepts any priority.
  for (int waited = 0; waited < timeout_ms; waited += 5) {
    for (const bttest::LogLine& l : log.with_tag("JNI_BIP")) {
      if (l.text.find(part) != std::string::npos) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

Bytes& Bytes::str(size_t off, const std::string& text, size_t width) {
  // Writes at most width bytes, and the rest of the field keeps its earlier bytes (zero from
  // construction). at() throws when a write goes past the image.
  for (size_t i = 0; i < text.size() && i < width; ++i) data_.at(off + i) = static_cast<uint8_t>(text[i]);
  return *this;
}

Bytes& Bytes::u32(size_t off, uint32_t value) {
  // Writes little-endian: 0x01020304 becomes the bytes 04 03 02 01.
  for (size_t i = 0; i < 4; ++i) data_.at(off + i) = static_cast<uint8_t>(value >> (8 * i));
  return *this;
}

Bytes& Bytes::u8(size_t off, uint8_t value) {
  data_.at(off) = value;
  return *this;
}

}  // namespace bipt
