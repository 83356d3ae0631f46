// The imaging bridge's threads without a Java VM: a VM does not run under a
// race detector, so these tests hand the library a small table-driven JNI
// environment of their own and drive the same native paths: the event loop
// on one thread stopped by stopListenNative from another, events from
// threads the VM has never seen (attached and detached per event), a loop
// whose wait a signal interrupts, and stops while the server socket's queue
// is full (a soak: BT_SOAK_CYCLES=<n> for more cycles).
#include <android/log.h>
#include <gtest/gtest.h>
#include <jni.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "btplatform/cutils_sockets.h"
#include "imaging_jni.h"
#include "test_support.h"

namespace {

// ------------------------------------------------------------ the fake VM

struct FakeArray {
  std::vector<jobject> items;
};

struct Event {
  int code;
  std::vector<std::string> params;
  bool has_array;
};

thread_local bool t_attached = false;  // a Java thread, as the fake VM sees it

struct FakeVm {
  JNINativeInterface_ fns;
  JNIEnv env;
  JNIInvokeInterface_ vm_fns;
  JavaVM vm;

  std::mutex mu;
  std::map<std::string, void*> natives;
  std::vector<Event> events;
  std::atomic<jint> native_data{0};
  std::atomic<int> attaches{0};
  std::atomic<int> detaches{0};
  std::atomic<int> live_locals{0};
  std::vector<std::unique_ptr<std::string>> strings;
  std::vector<std::unique_ptr<FakeArray>> arrays;
};

FakeVm* g_fake = nullptr;
char g_server_object;
char g_class;
char g_string_class;
char g_field;
char g_method;

jobject as_object(void* p) { return static_cast<jobject>(p); }

// While the gate is closed, onCallback waits in it: the loop is then busy in
// a Java callback.
struct CallbackGate {
  std::mutex mu;
  std::condition_variable cv;
  bool closed = false;
  bool waiting = false;

  void pass() {
    std::unique_lock<std::mutex> lock(mu);
    waiting = true;
    cv.notify_all();
    cv.wait(lock, [this] { return !closed; });
    waiting = false;
  }
  void set_closed(bool on) {
    std::lock_guard<std::mutex> lock(mu);
    closed = on;
    cv.notify_all();
  }
  void await_waiter() {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [this] { return waiting; });
  }
};
CallbackGate g_gate;

// onCallback(int, int, int, String[]): records the code and the strings.
// C++ callers reach it through CallVoidMethod, which passes a va_list on.
void JNICALL call_void_method(JNIEnv*, jobject obj, jmethodID mid, va_list ap) {
  EXPECT_EQ(as_object(&g_server_object), obj);
  EXPECT_EQ(reinterpret_cast<jmethodID>(&g_method), mid);
  jint code = va_arg(ap, jint);
  va_arg(ap, jint);
  va_arg(ap, jint);
  jobjectArray array = va_arg(ap, jobjectArray);
  Event e{code, {}, array != nullptr};
  if (array != nullptr) {
    for (jobject item : reinterpret_cast<FakeArray*>(array)->items) {
      e.params.push_back(item != nullptr ? *reinterpret_cast<std::string*>(item) : "(null)");
    }
  }
  {
    std::lock_guard<std::mutex> lock(g_fake->mu);
    g_fake->events.push_back(e);
  }
  g_gate.pass();
}

FakeVm* make_fake_vm() {
  auto* f = new FakeVm();
  memset(&f->fns, 0, sizeof(f->fns));
  memset(&f->vm_fns, 0, sizeof(f->vm_fns));
  f->env.functions = &f->fns;
  f->vm.functions = &f->vm_fns;

  f->vm_fns.GetEnv = [](JavaVM*, void** penv, jint) -> jint {
    if (!t_attached) return JNI_EDETACHED;
    *penv = &g_fake->env;
    return JNI_OK;
  };
  f->vm_fns.AttachCurrentThread = [](JavaVM*, void** penv, void*) -> jint {
    t_attached = true;
    ++g_fake->attaches;
    *penv = &g_fake->env;
    return JNI_OK;
  };
  f->vm_fns.DetachCurrentThread = [](JavaVM*) -> jint {
    t_attached = false;
    ++g_fake->detaches;
    return JNI_OK;
  };

  f->fns.GetJavaVM = [](JNIEnv*, JavaVM** vm) -> jint {
    *vm = &g_fake->vm;
    return JNI_OK;
  };
  f->fns.FindClass = [](JNIEnv*, const char* name) -> jclass {
    ++g_fake->live_locals;
    return static_cast<jclass>(
        as_object(strcmp(name, "java/lang/String") == 0 ? &g_string_class : &g_class));
  };
  f->fns.RegisterNatives = [](JNIEnv*, jclass, const JNINativeMethod* m, jint n) -> jint {
    std::lock_guard<std::mutex> lock(g_fake->mu);
    for (jint i = 0; i < n; ++i) g_fake->natives[m[i].name] = m[i].fnPtr;
    return 0;
  };
  f->fns.GetFieldID = [](JNIEnv*, jclass, const char*, const char*) -> jfieldID {
    return reinterpret_cast<jfieldID>(&g_field);
  };
  f->fns.GetMethodID = [](JNIEnv*, jclass, const char*, const char*) -> jmethodID {
    return reinterpret_cast<jmethodID>(&g_method);
  };
  f->fns.GetIntField = [](JNIEnv*, jobject, jfieldID) -> jint { return g_fake->native_data; };
  f->fns.SetIntField = [](JNIEnv*, jobject, jfieldID, jint v) { g_fake->native_data = v; };
  f->fns.NewGlobalRef = [](JNIEnv*, jobject o) -> jobject { return o; };
  f->fns.DeleteGlobalRef = [](JNIEnv*, jobject) {};
  f->fns.NewLocalRef = [](JNIEnv*, jobject o) -> jobject {
    ++g_fake->live_locals;
    return o;
  };
  // Strings and arrays belong to the fake until the test ends; a local
  // reference is only counted.
  f->fns.DeleteLocalRef = [](JNIEnv*, jobject o) {
    if (o != nullptr) --g_fake->live_locals;
  };
  f->fns.ExceptionCheck = [](JNIEnv*) -> jboolean { return JNI_FALSE; };
  f->fns.ExceptionClear = [](JNIEnv*) {};
  f->fns.ExceptionDescribe = [](JNIEnv*) {};
  f->fns.NewStringUTF = [](JNIEnv*, const char* text) -> jstring {
    ++g_fake->live_locals;
    std::lock_guard<std::mutex> lock(g_fake->mu);
    g_fake->strings.push_back(std::make_unique<std::string>(text));
    return reinterpret_cast<jstring>(g_fake->strings.back().get());
  };
  f->fns.NewObjectArray = [](JNIEnv*, jsize n, jclass, jobject) -> jobjectArray {
    ++g_fake->live_locals;
    std::lock_guard<std::mutex> lock(g_fake->mu);
    g_fake->arrays.push_back(std::make_unique<FakeArray>());
    g_fake->arrays.back()->items.assign(static_cast<size_t>(n), nullptr);
    return reinterpret_cast<jobjectArray>(g_fake->arrays.back().get());
  };
  f->fns.SetObjectArrayElement = [](JNIEnv*, jobjectArray a, jsize i, jobject v) {
    reinterpret_cast<FakeArray*>(a)->items.at(static_cast<size_t>(i)) = v;
  };
  f->fns.CallVoidMethodV = call_void_method;  // what C++'s CallVoidMethod calls
  return f;
}

using VoidNative = void (*)(JNIEnv*, jobject);
using BoolNative = jboolean (*)(JNIEnv*, jobject);

template <typename Fn>
Fn native(const char* name) {
  std::lock_guard<std::mutex> lock(g_fake->mu);
  return reinterpret_cast<Fn>(g_fake->natives.at(name));
}

bool wait_until(const std::function<bool()>& done, int timeout_ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

size_t event_count() {
  std::lock_guard<std::mutex> lock(g_fake->mu);
  return g_fake->events.size();
}

void on_signal(int) {}

// Runs an action once, on the thread that writes the first log line holding
// `part`, before that thread goes on; and keeps the server socket that
// enableServiceNative reports.
struct LineHook {
  std::string part;
  std::function<void()> action;
  std::atomic<bool> fired{false};
  std::atomic<int> servsock{-1};
};
LineHook* g_hook = nullptr;

void hook_logger(const struct __android_logger_data*, const char* message) {
  LineHook* hook = g_hook;
  if (hook == nullptr) return;
  const char* sock = strstr(message, "nat->servsock==");
  if (sock != nullptr) hook->servsock = atoi(sock + strlen("nat->servsock=="));
  if (strstr(message, hook->part.c_str()) != nullptr && !hook->fired.exchange(true)) hook->action();
}

class ImagingWithoutVm : public testing::Test {
 protected:
  void SetUp() override {
    g_fake = make_fake_vm();
    t_attached = true;  // the test's own thread plays a Java thread
    server_ = std::make_unique<bttest::FakeStackServer>();
    ASSERT_EQ(JNI_VERSION_1_4, JNI_OnLoad(&g_fake->vm, nullptr));
    jclass cls = static_cast<jclass>(as_object(&g_class));
    reinterpret_cast<void (*)(JNIEnv*, jclass)>(native<void*>("classInitNative"))(env(), cls);
    native<VoidNative>("initializeDataNative")(env(), server());
    ASSERT_TRUE(native<BoolNative>("enableServiceNative")(env(), server()));
  }

  void TearDown() override {
    native<VoidNative>("disableServiceNative")(env(), server());
    native<VoidNative>("cleanupDataNative")(env(), server());
    server_.reset();
    t_attached = false;
    delete g_fake;
    g_fake = nullptr;
  }

  // The loop on a thread of its own, as the Java service runs it.
  void start_loop() {
    loop_ = std::thread([this] {
      t_attached = true;
      loop_result_ = native<BoolNative>("startListenNative")(env(), server()) == JNI_TRUE;
      loop_done_ = true;
    });
  }

  // Datagrams from the stack server's side to the imaging name.
  void send_messages(int count) {
    for (int i = 0; i < count; ++i) {
      uint32_t id = 700 + static_cast<uint32_t>(i % 140);
      ASSERT_TRUE(
          server_->send_to_abstract("bt.ext.adp.bip.mr2", bttest::make_record(id, {1, 2, 3})));
    }
  }

  // Fills the server socket's queue from a socket of the test's own, as a
  // stack server that sends faster than the loop reads; gives the count.
  int fill_server_socket() {
    sockaddr_un addr;
    socklen_t len = 0;
    memset(&addr, 0, sizeof(addr));
    socket_make_sockaddr_un("bt.ext.adp.bip.mr2", ANDROID_SOCKET_NAMESPACE_ABSTRACT, &addr, &len);
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    std::vector<uint8_t> record = bttest::make_record(700, {1});
    int sent = 0;
    while (sendto(fd, record.data(), record.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&addr),
                  len) > 0) {
      ++sent;
    }
    close(fd);
    return sent;
  }

  // Ends a loop started with start_loop; true when it returned true.
  bool join_loop() {
    loop_.join();
    loop_done_ = false;
    return loop_result_.exchange(false);
  }

  JNIEnv* env() { return &g_fake->env; }
  jobject server() { return as_object(&g_server_object); }

  bttest::TempSysroot root_;
  std::unique_ptr<bttest::FakeStackServer> server_;
  std::thread loop_;
  std::atomic<bool> loop_done_{false};
  std::atomic<bool> loop_result_{false};
};

}  // namespace

TEST_F(ImagingWithoutVm, StopFromAnotherThreadEndsTheLoopWhileEventsArriveFromUnattachedThreads) {
  g_fake->live_locals = 0;  // count the references of the events alone
  start_loop();
  send_messages(50);

  // Events from threads the VM has never seen, while the loop delivers its own.
  constexpr int kThreads = 4;
  constexpr int kEach = 25;
  std::vector<std::thread> natives;
  for (int t = 0; t < kThreads; ++t) {
    natives.emplace_back([t] {
      std::string n = std::to_string(t);
      const char* params[] = {"thread", n.c_str(), "event"};
      for (int i = 0; i < kEach; ++i) bip_event_callback(static_cast<uint8_t>(200 + t), params, 3);
    });
  }
  for (std::thread& t : natives) t.join();

  ASSERT_TRUE(wait_until([] { return event_count() == 50 + kThreads * kEach; }, 10000))
      << event_count() << " events";
  EXPECT_EQ(kThreads * kEach, g_fake->attaches.load());
  EXPECT_EQ(kThreads * kEach, g_fake->detaches.load()) << "each thread it attached is detached";

  EXPECT_FALSE(loop_done_) << "the loop runs until it is woken";
  EXPECT_TRUE(native<BoolNative>("stopListenNative")(env(), server()));
  loop_.join();
  EXPECT_TRUE(loop_result_) << "the loop ends on the wake-up number";
  EXPECT_FALSE(native<BoolNative>("stopListenNative")(env(), server()))
      << "nothing to wake once the loop closed its socket";

  std::lock_guard<std::mutex> lock(g_fake->mu);
  int from_threads = 0;
  for (const Event& e : g_fake->events) {
    ASSERT_TRUE(e.has_array);
    ASSERT_EQ(3u, e.params.size());
    if (e.code >= 200) {
      ++from_threads;
      EXPECT_EQ("thread", e.params[0]);
      EXPECT_EQ(std::to_string(e.code - 200), e.params[1]);
    } else {
      EXPECT_EQ(std::to_string(700 + e.code), e.params[0]) << "the stand-in's first string";
      EXPECT_EQ("3", e.params[1]);
      EXPECT_EQ("010203", e.params[2]);
    }
  }
  EXPECT_EQ(kThreads * kEach, from_threads);
  EXPECT_EQ(0, g_fake->live_locals.load()) << "every local reference is deleted";
}

TEST_F(ImagingWithoutVm, SignalsInterruptingTheWaitDoNotEndTheLoop) {
  struct sigaction sa;
  memset(&sa, 0, sizeof(sa));
  sa.sa_handler = on_signal;  // no SA_RESTART: the wait returns EINTR
  struct sigaction old;
  ASSERT_EQ(0, sigaction(SIGUSR1, &sa, &old));

  start_loop();
  send_messages(1);
  ASSERT_TRUE(wait_until([] { return event_count() == 1; }, 5000));
  for (int i = 0; i < 20; ++i) {
    pthread_kill(loop_.native_handle(), SIGUSR1);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_FALSE(loop_done_) << "an interrupted wait goes on waiting";
  send_messages(1);
  EXPECT_TRUE(wait_until([] { return event_count() == 2; }, 5000));

  EXPECT_TRUE(native<BoolNative>("stopListenNative")(env(), server()));
  loop_.join();
  EXPECT_TRUE(loop_result_);
  sigaction(SIGUSR1, &old, nullptr);
}

// cleanupDataNative on another thread while a method is between finding the
// record and using it (held at a line it logs after the look-up): the record
// lives until that method returns, which does its work in full. The loop is
// then ended by a wake-up datagram; the stop finds the server socket full
// and wakes through the record's stop event.
TEST_F(ImagingWithoutVm, CleanupWhileAMethodUsesTheRecordWaitsForThatMethod) {
  auto initialize = native<VoidNative>("initializeDataNative");
  auto enable = native<BoolNative>("enableServiceNative");
  auto cleanup = native<VoidNative>("cleanupDataNative");
  auto stop = native<BoolNative>("stopListenNative");
  __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
  __android_log_set_logger(hook_logger);
  struct Case {
    const char* method;
    const char* line;  // logged after the look-up
  } cases[] = {{"startListenNative", "servsock="}, {"stopListenNative", "magicsock=="}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    LineHook hook;
    hook.part = c.line;
    hook.action = [&] { std::thread([&] { cleanup(env(), server()); }).join(); };
    g_hook = &hook;
    if (g_fake->native_data == 0) {
      initialize(env(), server());
      ASSERT_TRUE(enable(env(), server()));
    }
    if (strcmp(c.method, "startListenNative") == 0) {
      start_loop();
      ASSERT_TRUE(wait_until([&] { return hook.fired.load(); }, 5000));
      const uint8_t wakeup[] = {0x37, 0x47, 0x2E, 0x01};
      ASSERT_TRUE(server_->send_to_abstract("bt.ext.adp.bip.mr2", std::vector<uint8_t>(wakeup, wakeup + 4)));
      EXPECT_TRUE(join_loop()) << "the loop ran on its record and ended on the wake-up";
    } else {
      ASSERT_GT(fill_server_socket(), 0);
      EXPECT_TRUE(stop(env(), server())) << "the stop event of its record was set";
      // Nobody listened: the server socket went with the record.
      close(hook.servsock);
    }
    EXPECT_TRUE(hook.fired.load());
    EXPECT_EQ(0, g_fake->native_data.load());
    g_hook = nullptr;
  }
  __android_log_set_logger(__android_log_stderr_logger);
}

// Soak: stopListenNative returns at once while the server socket's queue is
// full (the stack server filled it), both when nobody listens yet and while
// the loop is busy in a Java callback; the loop then ends with true. Each
// cycle leaves the threads and descriptors of the enabled service as they
// were.
TEST_F(ImagingWithoutVm, StopNeverWaitsForRoomInTheServerSocket) {
  auto stop = native<BoolNative>("stopListenNative");
  auto disable = native<VoidNative>("disableServiceNative");
  auto enable = native<BoolNative>("enableServiceNative");
  const int threads = bttest::running_threads();
  const int descriptors = bttest::open_descriptors();
  const int cycles = bttest::soak_cycles(20);
  for (int i = 0; i < cycles; ++i) {
    SCOPED_TRACE("cycle " + std::to_string(i));
    // Nobody listens: the wake-up waits for the loop that starts later.
    ASSERT_GT(fill_server_socket(), 0);
    EXPECT_TRUE(stop(env(), server()));
    start_loop();
    EXPECT_TRUE(join_loop());
    disable(env(), server());
    ASSERT_TRUE(enable(env(), server()));

    // The loop is in a Java callback while the queue fills up.
    g_gate.set_closed(true);
    start_loop();
    send_messages(1);
    g_gate.await_waiter();
    ASSERT_GT(fill_server_socket(), 0);
    EXPECT_TRUE(stop(env(), server()));
    g_gate.set_closed(false);
    EXPECT_TRUE(join_loop());
    disable(env(), server());
    ASSERT_TRUE(enable(env(), server()));

    ASSERT_EQ(threads, bttest::running_threads());
    ASSERT_EQ(descriptors, bttest::open_descriptors());
  }
}
