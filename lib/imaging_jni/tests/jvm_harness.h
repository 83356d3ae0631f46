// A Java VM inside the test process, with the library's Java classes and the
// test's helper classes on its class path, and small JNI helpers to build the
// Java side's objects and call the server's methods.
//
// The VM is created once per process (before the first test) with a private
// BT_SYSROOT and BT_BIPCORE_RECORD pointing at a file in it, where the
// libbipcore stand-in appends every call it receives.
#pragma once

#include <jni.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace bipt {

JavaVM* vm();
// The environment of the thread that created the VM (the test's thread).
JNIEnv* env();
// Loads libimaging_jni once; the log lines of its loading stay available.
bool load_library();
const std::vector<bttest::LogLine>& load_log();
std::string library_path();

// A global reference to a class of the library or the test helpers.
jclass find_class(const char* name);
// A new object of the class through its no-argument constructor.
jobject new_object(const char* class_name);

void set_string(jobject obj, const char* field, const char* value);  // null for a null String
void set_int(jobject obj, const char* field, jint value);
void set_boolean(jobject obj, const char* field, bool value);
void set_object(jobject obj, const char* field, const char* signature, jobject value);
jint get_int(jobject obj, const char* field);
jstring jstr(const std::string& text);

// Calls a method of obj (a Java exception fails the test and is cleared).
bool call_bool(jobject obj, const char* name, const char* signature, ...);
void call_void(jobject obj, const char* name, const char* signature, ...);
int call_int(jobject obj, const char* name, const char* signature, ...);

// A RecordingBipServer, classInitNative already run; and its recorded events.
jobject new_server();
// The same with initializeDataNative run too: the object has its native record.
jobject initialized_server();
std::vector<std::string> events(jobject server);
bool await_events(jobject server, int count, int timeout_ms = 5000);
// Starts a ListenThread running startListenNative on the server.
jobject start_listening(jobject server);
// 1 or 0 for the loop's result, -1 when it still runs after timeout_ms.
int listen_result(jobject thread, int timeout_ms = 5000);

// One call that the libbipcore stand-in received.
struct CoreCall {
  std::string name;
  std::vector<std::string> args;
  std::vector<uint8_t> bytes(size_t i) const;  // argument i as hex bytes
};
// The calls recorded since the last clear_core_calls().
std::vector<CoreCall> core_calls();
std::vector<CoreCall> core_calls(const std::string& name);
void clear_core_calls();

// The integer that a log line "<prefix><number>" carries, or -1.
int logged_int(const bttest::LogCapture& log, const std::string& prefix);
// True when a line with tag JNI_BIP and this priority ends with text (a
// whole message after the "[file] function(line):" prefix), or holds part.
bool logged(const bttest::LogCapture& log, int priority, const std::string& text);
bool logged_part(const bttest::LogCapture& log, int priority, const std::string& part);
// Waits until a JNI_BIP line holds part; false after timeout_ms.
bool await_log(const bttest::LogCapture& log, const std::string& part, int timeout_ms = 5000);

// A byte image of a native record, for exact comparisons.
class Bytes {
 public:
  explicit Bytes(size_t size) : data_(size, 0) {}
  Bytes& str(size_t off, const std::string& text, size_t width);
  Bytes& u32(size_t off, uint32_t value);
  Bytes& u8(size_t off, uint8_t value);
  const std::vector<uint8_t>& data() const { return data_; }

 private:
  std::vector<uint8_t> data_;
};

}  // namespace bipt
