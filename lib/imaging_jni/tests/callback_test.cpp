// Registration of the native methods and events from libbipcore to
// onCallback, on the loop's Java thread and on threads the VM does not know.
#include <android/log.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <thread>

#include "jvm_harness.h"
#include "log_form.h"

using bttest::FakeStackServer;
using bttest::LogCapture;
using namespace bipt;

namespace {

using EventCallback = void (*)(uint8_t, const char* const*, uint8_t);
using NewStringArray = jobjectArray (*)(JNIEnv*, const char* const*, int);
using OnLoad = jint (*)(JavaVM*, void*);

// A symbol of the library the VM loaded.
void* library_symbol(const char* name) {
  // load_library keeps a static flag, so this only makes sure the library is in the process.
  // RTLD_NOLOAD then returns a handle only for a library that is already loaded. The symbols
  // therefore come from the same copy whose natives the VM registered, and no second copy is ever
  // loaded.
  EXPECT_TRUE(load_library());
  void* handle = dlopen(library_path().c_str(), RTLD_NOW | RTLD_NOLOAD);
  EXPECT_NE(nullptr, handle);
  void* symbol = handle != nullptr ? dlsym(handle, name) : nullptr;
  // This dlclose only drops the reference that the dlopen above added. The VM's own load keeps the
  // library mapped, so the returned symbol stays usable.
  if (handle != nullptr) dlclose(handle);
  return symbol;
}

// Looks the entry point up by name on each call. The result is null when it is not exported, which
// the tests check before calling it.
EventCallback callback() { return reinterpret_cast<EventCallback>(library_symbol("bip_event_callback")); }

}  // namespace

TEST(Registration, LoadingRegistersTheMethodsAndLogsWithThePrefix) {
  // The load already happened in the global environment's SetUp, so this returns that cached
  // result.
  ASSERT_TRUE(load_library()) << "every one of the 21 names and signatures matched the class";
  std::vector<std::string> texts;
  for (const bttest::LogLine& l : load_log()) {
    if (l.tag == "JNI_BIP") texts.push_back(l.text);
  }
  // load_log holds only the lines caught during that single load. Exactly two JNI_BIP lines are
  // expected: the "+" entry and the "-" exit of JNI_OnLoad.
  ASSERT_EQ(2u, texts.size());
  EXPECT_TRUE(is_log_line(texts[0], "registration.cpp", "JNI_OnLoad", "+")) << texts[0];
  EXPECT_TRUE(is_log_line(texts[1], "registration.cpp", "JNI_OnLoad", "-")) << texts[1];

  // Calls JNI_OnLoad a second time with a null reserved pointer. It must still return the same
  // version value, so running registration again does not fail.
  auto on_load = reinterpret_cast<OnLoad>(library_symbol("JNI_OnLoad"));
  ASSERT_NE(nullptr, on_load);
  EXPECT_EQ(0x00010004, on_load(vm(), nullptr));
}

TEST(Registration, NewStringArrayKeepsOrderTextAndNullElements) {
  auto new_string_array = reinterpret_cast<NewStringArray>(library_symbol("newStringArray"));
  ASSERT_NE(nullptr, new_string_array);
  JNIEnv* e = env();
  // Covers three cases: a two-byte sequence, a null entry and an empty string. The pair C3 A9
  // becomes the single UTF-16 unit 0xE9, so the length below is 4, not 5.
  const char* strings[] = {"caf\xC3\xA9", nullptr, ""};
  jobjectArray array = new_string_array(e, strings, 3);
  ASSERT_NE(nullptr, array);
  ASSERT_EQ(3, e->GetArrayLength(array));
  auto first = static_cast<jstring>(e->GetObjectArrayElement(array, 0));
  const jchar* chars = e->GetStringChars(first, nullptr);
  EXPECT_EQ(4, e->GetStringLength(first));
  EXPECT_EQ(0xE9, chars[3]) << "modified UTF-8 decoded";
  e->ReleaseStringChars(first, chars);
  EXPECT_EQ(nullptr, e->GetObjectArrayElement(array, 1));
  EXPECT_EQ(0, e->GetStringLength(static_cast<jstring>(e->GetObjectArrayElement(array, 2))));
  // A null source array, or a negative count, yields no array at all.
  EXPECT_EQ(nullptr, new_string_array(e, nullptr, 2));
  EXPECT_EQ(nullptr, new_string_array(e, strings, -1));
}

TEST(EventCallback, ThreadUnknownToTheVmIsAttachedForOneEvent) {
  LogCapture log;
  jobject server = initialized_server();
  EventCallback cb = callback();
  ASSERT_NE(nullptr, cb);
  jint before = JNI_OK;
  jint after = JNI_OK;
  std::thread native([&] {
    JNIEnv* e = nullptr;
    // A plain std::thread is not attached to the VM, so GetEnv reports JNI_EDETACHED here. That
    // proves the callback starts from an unknown thread.
    before = vm()->GetEnv(reinterpret_cast<void**>(&e), JNI_VERSION_1_4);
    const char* params[] = {"a", "b"};
    // The callback has to attach this thread, deliver the event and detach it again before it
    // returns, which the second GetEnv checks.
    cb(7, params, 2);
    after = vm()->GetEnv(reinterpret_cast<void**>(&e), JNI_VERSION_1_4);
  });
  native.join();
  EXPECT_EQ(JNI_EDETACHED, before);
  EXPECT_EQ(JNI_EDETACHED, after) << "detached again";
  ASSERT_EQ(1u, events(server).size());
  // rfind(prefix, 0) == 0 is a starts-with test. The VM numbers the attached thread itself, so
  // only the "Thread-" part is compared.
  EXPECT_EQ(0u, events(server)[0].rfind("7 0 0 [a, b] Thread-", 0)) << events(server)[0];
  EXPECT_TRUE(logged(log, ANDROID_LOG_WARN, "failed to get JNI environment, assuming native thread"));
  // After cleanup, events for this server are dropped (see the last test), so this server's record
  // cannot catch events from later tests.
  call_void(server, "cleanupDataNative", "()V");
}

TEST(EventCallback, CodesAndParameterArrays) {
  LogCapture log;
  jobject server = initialized_server();
  EventCallback cb = callback();
  ASSERT_NE(nullptr, cb);
  const char* params[] = {"x", nullptr, "z"};
  // A null array with a count of 3 reaches Java as null, and no build of the parameters is tried.
  cb(255, nullptr, 3);
  EXPECT_FALSE(logged_part(log, ANDROID_LOG_DEBUG, "try to build non-null parameters"));
  // A zero count gives an empty array, "[]", even though params is not null.
  cb(1, params, 0);
  // The null middle element reaches Java as a null element.
  cb(2, params, 3);
  EXPECT_TRUE(logged(log, ANDROID_LOG_DEBUG, "try to build non-null parameters: size[3]"));
  // All three calls run on the test thread, which is already attached, so each event names "main".
  EXPECT_EQ((std::vector<std::string>{"255 0 0 null main", "1 0 0 [] main",
                                      "2 0 0 [x, null, z] main"}),
            events(server));
  JNIEnv* e = nullptr;
  EXPECT_EQ(JNI_OK, vm()->GetEnv(reinterpret_cast<void**>(&e), JNI_VERSION_1_4))
      << "a thread already attached stays attached";
  EXPECT_FALSE(logged_part(log, ANDROID_LOG_WARN, "failed to get JNI environment"));
  call_void(server, "cleanupDataNative", "()V");
}

TEST(EventCallback, ExceptionFromOnCallbackIsClearedAndTheLoopGoesOn) {
  FakeStackServer stack;
  LogCapture log;
  jobject server = initialized_server();
  // Makes the recording server's onCallback throw on each event from now on.
  set_boolean(server, "throwFromCallback", true);
  // Called straight from the test thread. The callback itself must describe and clear the
  // exception, or the harness's next JNI call would run with it still pending.
  callback()(3, nullptr, 0);
  EXPECT_FALSE(env()->ExceptionCheck()) << "nothing left pending on the calling thread";
  EXPECT_TRUE(logged(log, ANDROID_LOG_ERROR, "Java exception pending after onCallback: described and cleared"));

  ASSERT_TRUE(call_bool(server, "enableServiceNative", "()Z"));
  jobject listener = start_listening(server);
  // Each record sent to the abstract socket becomes one event on the listen loop's thread. The 3
  // awaited below counts the direct call above plus these two, and every one of them threw.
  ASSERT_TRUE(stack.send_to_abstract("bt.ext.adp.bip.mr2", bttest::make_record(701, {})));
  ASSERT_TRUE(stack.send_to_abstract("bt.ext.adp.bip.mr2", bttest::make_record(702, {})));
  ASSERT_TRUE(await_events(server, 3)) << "each event reaches Java although the one before threw";
  EXPECT_TRUE(call_bool(server, "stopListenNative", "()Z"));
  // listen_result reports 1 once stopListenNative has ended the loop.
  EXPECT_EQ(1, listen_result(listener));
  call_void(server, "disableServiceNative", "()V");
  call_void(server, "cleanupDataNative", "()V");
}

TEST(EventCallback, EventsWithoutAServerObjectAreDropped) {
  LogCapture log;
  jobject server = initialized_server();
  // Cleanup comes before the callback, so the event finds no server object on the native side.
  call_void(server, "cleanupDataNative", "()V");
  const char* params[] = {"gone"};
  callback()(3, params, 1);
  EXPECT_TRUE(events(server).empty()) << "nothing reaches Java after cleanupDataNative";
  EXPECT_TRUE(logged_part(log, ANDROID_LOG_ERROR, "event 3 dropped"));
}

// Names and descriptions from the remote device reach Java as valid strings
// whatever their bytes (a VM that checks JNI aborts on text that is not
// modified UTF-8): UTF-8 comes through as its characters, four-byte
// sequences as surrogate pairs, and every invalid sequence as U+FFFD. The
// texts come from the stack server through the libbipcore stand-in's peer
// text message, the way a peer's text reaches the library.
TEST(EventCallback, PeerTextOfAnyBytesReachesJavaAsValidStrings) {
  struct Text {
    std::string sent;
    std::string java;  // as Java's modified UTF-8 shows it
  } texts[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xF0\x9F\x98\x80!", "\xED\xA0\xBD\xED\xB8\x80!"},    // U+1F600, a surrogate pair
      {"\xED\xA0\x80", "\xED\xA0\x80"},                      // a surrogate in modified UTF-8, as before
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},                    // a byte that starts nothing
      {"a\x80\x80" "b", "a\xEF\xBF\xBD\xEF\xBF\xBD" "b"},    // stray continuation bytes
      {"\xC3(", "\xEF\xBF\xBD("},                            // cut two-byte sequence
      {"x\xE2\x82", "x\xEF\xBF\xBD"},                        // cut three-byte sequence at the end
      {"\xC1\xBF", "\xEF\xBF\xBD\xEF\xBF\xBD"},              // overlong
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
      {"\xF8\x88\x80\x80\x80z", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDz"},
  };
  // Each text is sent followed by a zero byte, and no sent text holds a zero itself. The payload
  // splits back exactly at the table's entries.
  std::vector<uint8_t> payload;
  // The expected line lists 838, the number passed to make_record, as the first parameter. Then
  // comes each text in table order, and the line ends with the listen loop's thread name, because
  // the event arrives on that thread.
  std::string expected = "138 0 0 [838";
  for (const Text& t : texts) {
    payload.insert(payload.end(), t.sent.begin(), t.sent.end());
    payload.push_back(0);
    expected += ", " + t.java;
  }
  expected += "] bip-listen";

  FakeStackServer stack;
  jobject server = initialized_server();
  ASSERT_TRUE(call_bool(server, "enableServiceNative", "()Z"));
  jobject listener = start_listening(server);
  ASSERT_TRUE(stack.send_to_abstract("bt.ext.adp.bip.mr2", bttest::make_record(838, payload)));
  ASSERT_TRUE(await_events(server, 1));
  // events() reads the strings through GetStringUTFChars, which yields modified UTF-8. That is why
  // the expected texts use the java column.
  EXPECT_EQ(expected, events(server)[0]);
  EXPECT_TRUE(call_bool(server, "stopListenNative", "()Z"));
  EXPECT_EQ(1, listen_result(listener));
  call_void(server, "disableServiceNative", "()V");
  call_void(server, "cleanupDataNative", "()V");
}
