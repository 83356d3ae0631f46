// The service's lifecycle in a Java VM: record, sockets, event loop and
// wake-up, against a fake stack server that records what arrives.
#include <android/log.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "bip_jni.h"
#include "jvm_harness.h"

using bttest::AbstractNameHolder;
using bttest::FakeStackServer;
using bttest::LogCapture;
using namespace bipt;

namespace {

// Abstract socket name the service binds its server socket to; the tests send datagrams to it and
// probe whether it is still taken.
const char kBipName[] = "bt.ext.adp.bip.mr2";
// Four bytes the loop takes as its wake-up when they open a datagram; the tests send them alone or
// written over the head of a record.
const uint8_t kWakeup[] = {0x37, 0x47, 0x2E, 0x01};

// Gives true only when fcntl fails with EBADF, so an open descriptor or a negative number gives
// false; errno is read right after the failing call.
bool fd_closed(int fd) { return fd >= 0 && fcntl(fd, F_GETFD) == -1 && errno == EBADF; }

// Path of the socket that fd is connected to, used to check where apisock points; empty when
// getpeername fails.
std::string peer_path(int fd) {
  sockaddr_un addr;
  socklen_t len = sizeof(addr);
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return "";
  return addr.sun_path;
}

// Abstract name fd is bound to, written with "@" in place of the leading NUL byte.
std::string bound_name(int fd) {
  sockaddr_un addr;
  socklen_t len = sizeof(addr);
  // An unbound socket reports only the family, so len is at most sizeof(sa_family_t) and the name
  // is empty.
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || len <= sizeof(sa_family_t)) {
    return "";
  }
  // len counts the family, the NUL and the name; a socket bound to kBipName's 18 characters gives
  // len = sizeof(sa_family_t) + 19, so 18 bytes are copied from sun_path + 1.
  return "@" + std::string(addr.sun_path + 1, len - sizeof(sa_family_t) - 1);
}

// Succeeds only when no other socket holds kBipName, so a true result shows the service's server
// socket is closed.
bool name_is_free() { return AbstractNameHolder(kBipName).ok(); }

// True when len bytes at p can be read: the kernel copies them into a pipe or
// answers EFAULT, where reading an address that is not one would crash.
bool readable(const void* p, size_t len) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  // An unmapped p makes write fail with EFAULT instead of faulting; len must fit in the pipe's
  // buffer or the write would block.
  bool ok = write(fds[1], p, len) == static_cast<ssize_t>(len);
  close(fds[0]);
  close(fds[1]);
  return ok;
}

bool enable(jobject server) { return call_bool(server, "enableServiceNative", "()Z"); }
bool stop(jobject server) { return call_bool(server, "stopListenNative", "()Z"); }

// A server object with its record and its service enabled (libbipcore's
// calls recorded from there on), its loop started on a thread of its own
// (*listener); null when enabling failed.
jobject listening_server(jobject* listener) {
  jobject server = initialized_server();
  clear_core_calls();
  // Calls are cleared before enable, so the record holds exactly what enable and the loop cause.
  if (!enable(server)) return nullptr;
  *listener = start_listening(server);
  return server;
}

}  // namespace

TEST(ServiceLifecycle, WholeServiceInOrder) {
  FakeStackServer stack;
  LogCapture log;
  jobject server = new_server();
  // Before initializeDataNative the field is 0, the value every method treats as "no record".
  EXPECT_EQ(0, get_int(server, "mNativeData"));
  call_void(server, "initializeDataNative", "()V");
  EXPECT_NE(0, get_int(server, "mNativeData")) << "a record is stored in mNativeData";

  clear_core_calls();
  // Snapshot of descriptors without close-on-exec; the same list after enable shows every socket
  // enable opened carries the flag.
  const std::vector<int> inheritable = bttest::inheritable_descriptors();
  ASSERT_TRUE(enable(server));
  EXPECT_EQ(inheritable, bttest::inheritable_descriptors()) << "programs the VM starts inherit no socket";
  // Both socket numbers come from the lines enable logs, since the test cannot otherwise see
  // inside the record.
  int apisock = logged_int(log, "nat->apisock==");
  int servsock = logged_int(log, "nat->servsock==");
  std::vector<CoreCall> set = core_calls("btzem_bip_set_jni_callback");
  ASSERT_EQ(1u, set.size());
  EXPECT_EQ(std::to_string(apisock), set[0].args.at(0)) << "apisock is handed to libbipcore";
  EXPECT_EQ(std::string(getenv("BT_SYSROOT")) + "/dev/socket/bt.int.adp.mr2", peer_path(apisock));
  EXPECT_EQ("@bt.ext.adp.bip.mr2", bound_name(servsock));
  EXPECT_FALSE(name_is_free());
  // Holds only on 32-bit builds; with 64-bit pointers mNativeData cannot hold an address and this
  // check is skipped.
  if (sizeof(void*) == sizeof(jint)) {
    // Where pointers are 32 bits wide, mNativeData is the record's own
    // address, not a handle: the record read through it holds both sockets.
    jint native_data = get_int(server, "mNativeData");
    const auto* nat = reinterpret_cast<const bipjni::BipNativeData*>(
        static_cast<uintptr_t>(static_cast<uint32_t>(native_data)));
    // Checked before dereferencing so that a value that is not an address fails this assertion
    // rather than crashing the process.
    ASSERT_TRUE(readable(nat, sizeof(*nat))) << "mNativeData " << native_data << " is no address";
    EXPECT_EQ(apisock, nat->apisock);
    EXPECT_EQ(servsock, nat->servsock.load());
  }

  // libbipcore's requests leave on apisock, which has no name of its own.
  EXPECT_TRUE(call_bool(server, "bipiEnableNative", "()Z"));
  // bipiEnableNative sends request 701 over apisock; an empty sender shows apisock was never bound
  // to a name.
  ASSERT_TRUE(stack.wait_for(1));
  EXPECT_EQ(701u, stack.received()[0].msg_id());
  EXPECT_EQ("", stack.received()[0].sender);

  jobject listener = start_listening(server);
  // Accepted ids run from 700 to 839; 699 and 840 sit just outside and must be logged and dropped.
  ASSERT_TRUE(stack.send_to_abstract(kBipName, bttest::make_record(700, {0x41, 0x42, 0x43})));
  ASSERT_TRUE(stack.send_to_abstract(kBipName, bttest::make_record(699, {})));
  ASSERT_TRUE(stack.send_to_abstract(kBipName, bttest::make_record(840, {})));
  ASSERT_TRUE(stack.send_to_abstract(kBipName, bttest::make_record(839, {0xFF})));
  ASSERT_TRUE(await_events(server, 2));
  // The event code is msg_id minus 700 (700 gives 0, 839 gives 139), followed by the id, the
  // payload length and its hex.
  EXPECT_EQ((std::vector<std::string>{"0 0 0 [700, 3, 414243] bip-listen",
                                      "139 0 0 [839, 1, ff] bip-listen"}),
            events(server));
  EXPECT_TRUE(logged(log, ANDROID_LOG_ERROR, "Unexpected message: 699"));
  EXPECT_TRUE(logged(log, ANDROID_LOG_ERROR, "Unexpected message: 840"));
  std::vector<CoreCall> handled = core_calls("btzem_bip_handle_message");
  ASSERT_EQ(2u, handled.size()) << "699 and 840 never reach libbipcore";
  EXPECT_EQ("700", handled[0].args.at(0));
  EXPECT_EQ("839", handled[1].args.at(0));

  // stopListenNative sends the wake-up to the server socket; the loop then returns true and closes
  // servsock itself.
  EXPECT_TRUE(stop(server));
  EXPECT_EQ(1, listen_result(listener)) << "the wake-up ends the loop with true";
  EXPECT_TRUE(logged(log, ANDROID_LOG_DEBUG, "receive magic number"));
  EXPECT_TRUE(logged(log, ANDROID_LOG_DEBUG, "closing bip server socket..."));
  EXPECT_TRUE(name_is_free()) << "the loop closed servsock";
  // With servsock closed there is no socket to wake, so a second stop reports false.
  EXPECT_FALSE(stop(server)) << "nothing left to wake";

  // apisock stays open after the loop ends; only disableServiceNative closes it.
  EXPECT_FALSE(fd_closed(apisock));
  call_void(server, "disableServiceNative", "()V");
  EXPECT_TRUE(logged(log, ANDROID_LOG_DEBUG, "closing apisock..."));
  EXPECT_TRUE(fd_closed(apisock));
  call_void(server, "cleanupDataNative", "()V");
  EXPECT_EQ(0, get_int(server, "mNativeData"));
}

// With no stack server listening the connect fails with ENOENT, and the error path must close
// apisock before servsock is ever created.
TEST(ServiceLifecycle, EnableWithoutStackServerClosesWhatItOpened) {
  LogCapture log;
  jobject server = initialized_server();
  clear_core_calls();
  EXPECT_FALSE(enable(server));
  EXPECT_TRUE(logged(log, ANDROID_LOG_ERROR,
                     "connect to /dev/socket/bt.int.adp.mr2 failed : No such file or directory, errno=2"));
  EXPECT_TRUE(logged(log, ANDROID_LOG_ERROR, "-error_exit"));
  EXPECT_TRUE(fd_closed(logged_int(log, "nat->apisock==")));
  EXPECT_EQ(-1, logged_int(log, "nat->servsock==")) << "the server socket was never opened";
  EXPECT_TRUE(name_is_free());
  // The failure comes before libbipcore is told of the socket, so no core call is recorded.
  EXPECT_TRUE(core_calls().empty());

  // After a failed enable the loop has nothing to wait on.
  EXPECT_FALSE(call_bool(server, "startListenNative", "()Z"));
  EXPECT_TRUE(logged(log, ANDROID_LOG_ERROR, "no open server socket (servsock=-1). exit"));
  EXPECT_FALSE(stop(server));
  call_void(server, "cleanupDataNative", "()V");
}

TEST(ServiceLifecycle, RefusedCallbackClosesBothSockets) {
  FakeStackServer stack;
  jobject server = initialized_server();
  // Each refusal value makes libbipcore reject the callback; enable must then close both sockets
  // it had already opened.
  for (const char* refusal : {"0", "2"}) {
    LogCapture log;
    setenv("BT_BIPCORE_ACCEPT", refusal, 1);
    EXPECT_FALSE(enable(server)) << "libbipcore answered " << refusal;
    // Unset right after the call so that the later enable sees acceptance again.
    unsetenv("BT_BIPCORE_ACCEPT");
    EXPECT_TRUE(logged(log, ANDROID_LOG_ERROR, "set event callback fail"));
    EXPECT_TRUE(fd_closed(logged_int(log, "nat->apisock==")));
    EXPECT_TRUE(fd_closed(logged_int(log, "nat->servsock==")));
    EXPECT_TRUE(name_is_free());
  }
  // The refused attempts leave the record ready for a fresh enable on the same object.
  EXPECT_TRUE(enable(server)) << "a later enable starts afresh";
  call_void(server, "disableServiceNative", "()V");
  call_void(server, "cleanupDataNative", "()V");
}

TEST(ServiceLifecycle, FreshRecordTouchesNoDescriptor) {
  // Descriptor 0 belongs to the process, not to a fresh record's zeros.
  int pipe_fds[2];
  ASSERT_EQ(0, pipe(pipe_fds));
  int saved_stdin = dup(0);
  // A pipe becomes descriptor 0, so a record whose zeroed socket fields were taken as descriptors
  // would close or read this pipe.
  ASSERT_EQ(0, dup2(pipe_fds[0], 0));
  LogCapture log;
  jobject server = initialized_server();
  EXPECT_FALSE(call_bool(server, "startListenNative", "()Z"));
  // The loop refuses a servsock of 0 rather than waiting on descriptor 0.
  EXPECT_TRUE(logged(log, ANDROID_LOG_ERROR, "nat->servsock == 0. exit"));
  EXPECT_FALSE(stop(server));
  call_void(server, "disableServiceNative", "()V");
  EXPECT_FALSE(logged(log, ANDROID_LOG_DEBUG, "closing apisock..."));
  EXPECT_FALSE(fd_closed(0));
  EXPECT_EQ(1, write(pipe_fds[1], "x", 1));
  char c = 0;
  // Reading the byte back proves disable neither closed nor drained descriptor 0.
  EXPECT_EQ(1, read(0, &c, 1)) << "descriptor 0 still reads the pipe";
  call_void(server, "cleanupDataNative", "()V");
  // The process's own stdin is restored so later tests see it unchanged.
  dup2(saved_stdin, 0);
  close(saved_stdin);
  close(pipe_fds[0]);
  close(pipe_fds[1]);
}

TEST(ServiceLifecycle, SecondEnableKeepsTheRunningService) {
  FakeStackServer stack;
  LogCapture log;
  jobject listener = nullptr;
  jobject server = listening_server(&listener);
  ASSERT_NE(nullptr, server);
  // A second enable on a running service fails without replacing the sockets; libbipcore still saw
  // one callback registration.
  EXPECT_FALSE(enable(server));
  EXPECT_TRUE(logged_part(log, ANDROID_LOG_ERROR, "service already enabled"));
  EXPECT_EQ(1u, core_calls("btzem_bip_set_jni_callback").size());
  ASSERT_TRUE(stack.send_to_abstract(kBipName, bttest::make_record(700, {})));
  ASSERT_TRUE(await_events(server, 1)) << "the loop still receives";
  // Only one loop may run per record, so a second start fails while the first keeps listening.
  EXPECT_FALSE(call_bool(server, "startListenNative", "()Z")) << "one loop per record";
  EXPECT_TRUE(stop(server));
  EXPECT_EQ(1, listen_result(listener));
  call_void(server, "disableServiceNative", "()V");
  call_void(server, "cleanupDataNative", "()V");
}

TEST(ServiceLifecycle, LoopDropsShortDatagramsAndEndsOnAnyWakeup) {
  FakeStackServer stack;
  LogCapture log;
  jobject listener = nullptr;
  jobject server = listening_server(&listener);
  ASSERT_NE(nullptr, server);
  ASSERT_TRUE(stack.send_to_abstract(kBipName, bttest::make_record(705, {1})));
  // 5 bytes: no msg_id of its own, so the earlier one must not be replayed.
  ASSERT_TRUE(stack.send_to_abstract(kBipName, {1, 2, 3, 4, 5}));
  // A bare header has no local-parameter block: libbipcore must not find the
  // earlier message's length and payload behind it.
  std::vector<uint8_t> bare = bttest::make_record(706, {});
  // Keeps only the 28-byte header; the event then shows length 0 and an empty payload, not 705's
  // byte.
  bare.resize(28);
  ASSERT_TRUE(stack.send_to_abstract(kBipName, bare));
  // The wake-up number opening a longer record with an accepted msg_id.
  std::vector<uint8_t> wakeup_record = bttest::make_record(700, {9, 9});
  // The wake-up bytes replace the record's first four bytes, and the loop ends although msg_id 700
  // would be accepted.
  std::copy(kWakeup, kWakeup + 4, wakeup_record.begin());
  ASSERT_TRUE(stack.send_to_abstract(kBipName, wakeup_record));
  EXPECT_EQ(1, listen_result(listener));
  EXPECT_TRUE(logged(log, ANDROID_LOG_ERROR, "short datagram of 5 bytes dropped"));
  // Only 705 and 706 reach libbipcore: the 5-byte datagram is dropped and the wake-up record ends
  // the loop without an event.
  EXPECT_EQ(2u, core_calls("btzem_bip_handle_message").size());
  EXPECT_EQ((std::vector<std::string>{"5 0 0 [705, 1, 01] bip-listen", "6 0 0 [706, 0, ] bip-listen"}),
            events(server));
  call_void(server, "disableServiceNative", "()V");
  call_void(server, "cleanupDataNative", "()V");
}

TEST(ServiceLifecycle, MissingRecordInEveryMethod) {
  LogCapture log;
  jobject server = new_server();
  jobject auth = new_object("com/korvane/bluetooth/bip/AuthInfo");
  clear_core_calls();
  // Round 0 runs before any record exists, round 1 after one was created and freed; every method
  // must detect the missing record both times.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "before initializeDataNative" : "after cleanupDataNative");
    log.clear();
    EXPECT_FALSE(enable(server));
    EXPECT_TRUE(logged(log, ANDROID_LOG_ERROR, "nat is null"));
    EXPECT_FALSE(call_bool(server, "startListenNative", "()Z"));
    EXPECT_TRUE(logged(log, ANDROID_LOG_ERROR, "nat is NULL"));
    EXPECT_FALSE(stop(server));
    call_void(server, "disableServiceNative", "()V");
    EXPECT_TRUE(logged(log, ANDROID_LOG_ERROR, "null nat"));
    EXPECT_FALSE(call_bool(server, "bipAuthRspNative", "(Lcom/korvane/bluetooth/bip/AuthInfo;Z)Z",
                           auth, JNI_TRUE));
    EXPECT_TRUE(logged(log, ANDROID_LOG_ERROR, "[ERR] nat is null"));
    call_void(server, "cleanupDataNative", "()V");
    EXPECT_TRUE(logged(log, ANDROID_LOG_ERROR, "nat is null!"));
    EXPECT_TRUE(core_calls().empty());

    // Creates and frees a record, giving round 1 a zero mNativeData left by cleanup instead of
    // never set.
    call_void(server, "initializeDataNative", "()V");
    call_void(server, "cleanupDataNative", "()V");
  }
}

TEST(ServiceLifecycle, SecondInitializeReleasesTheEarlierObject) {
  JNIEnv* e = env();
  jobject first = initialized_server();
  jint handle = get_int(first, "mNativeData");
  call_void(first, "initializeDataNative", "()V");
  // initializeDataNative on an object that already has a record keeps that record and its handle.
  EXPECT_EQ(handle, get_int(first, "mNativeData")) << "the record of the same object is kept";

  // Initializing a second object replaces the global reference the library held to the first.
  jobject second = initialized_server();
  jclass weak_class = find_class("java/lang/ref/WeakReference");
  jobject weak = e->NewObject(weak_class, e->GetMethodID(weak_class, "<init>", "(Ljava/lang/Object;)V"),
                              first);
  // Once the local reference is deleted, only the weak reference is left to reach first if the
  // library released its global one.
  e->DeleteLocalRef(first);
  jclass support = find_class("com/korvane/bluetooth/bip/testing/TestSupport");
  jmethodID collected = e->GetStaticMethodID(support, "collected", "(Ljava/lang/ref/WeakReference;)Z");
  EXPECT_TRUE(e->CallStaticBooleanMethod(support, collected, weak))
      << "the earlier global reference was deleted";
  call_void(second, "cleanupDataNative", "()V");
}

TEST(ServiceLifecycle, CleanupWhileListeningLeavesTheLoopItsRecord) {
  FakeStackServer stack;
  LogCapture log;
  jobject listener = nullptr;
  jobject server = listening_server(&listener);
  ASSERT_NE(nullptr, server);
  ASSERT_TRUE(stack.send_to_abstract(kBipName, bttest::make_record(700, {})));
  ASSERT_TRUE(await_events(server, 1)) << "the loop runs";
  // Disable and cleanup run while the loop thread still waits on its socket.
  call_void(server, "disableServiceNative", "()V");
  call_void(server, "cleanupDataNative", "()V");
  EXPECT_EQ(0, get_int(server, "mNativeData"));
  // Cleanup set mNativeData to 0, so stop finds no record and reports false.
  EXPECT_FALSE(stop(server)) << "no record to stop through";

  // The loop's events reach no object after the cleanup, and the object
  // initialized next once it is there.
  ASSERT_TRUE(stack.send_to_abstract(kBipName, bttest::make_record(701, {})));
  // Record 701 gives event 1, which the loop logs as dropped because no object holds a record.
  EXPECT_TRUE(await_log(log, "event 1 dropped"));
  jobject next = initialized_server();
  ASSERT_TRUE(stack.send_to_abstract(kBipName, bttest::make_record(702, {})));
  ASSERT_TRUE(await_events(next, 1));
  // The next initialized object receives the running loop's events: 702 arrives as code 2.
  EXPECT_EQ(0u, events(next)[0].rfind("2 0 0 [702,", 0)) << events(next)[0];
  EXPECT_EQ(1u, events(server).size());

  // The bare wake-up ends the loop, which then frees the record cleanup left to it and closes
  // servsock.
  ASSERT_TRUE(stack.send_to_abstract(kBipName, std::vector<uint8_t>(kWakeup, kWakeup + 4)));
  EXPECT_EQ(1, listen_result(listener));
  EXPECT_TRUE(logged(log, ANDROID_LOG_DEBUG, "the native record was cleaned up meanwhile: freed"));
  EXPECT_TRUE(name_is_free());
  call_void(next, "cleanupDataNative", "()V");
}

TEST(ServiceLifecycle, EmulatorMessagesAndConfirmationsReachJava) {
  bttest::Emulator emulator;
  ASSERT_TRUE(emulator.ready());
  jobject listener = nullptr;
  jobject server = listening_server(&listener);
  ASSERT_NE(nullptr, server);
  ASSERT_TRUE(emulator.control("send bt.ext.adp.bip.mr2 700 414243"));
  ASSERT_TRUE(await_events(server, 1));
  // The enable request (701) makes the emulator answer with confirmation 702, delivered as event 2
  // with a 4-byte zero payload.
  EXPECT_TRUE(call_bool(server, "bipiEnableNative", "()Z"));
  ASSERT_TRUE(await_events(server, 2));
  EXPECT_EQ((std::vector<std::string>{"0 0 0 [700, 3, 414243] bip-listen",
                                      "2 0 0 [702, 4, 00000000] bip-listen"}),
            events(server));
  EXPECT_TRUE(stop(server));
  EXPECT_EQ(1, listen_result(listener));
  // The emulator's output, taken once the confirmation line shows, so both directions can be
  // checked in one text.
  std::string seen = emulator.output_with("-> @bt.ext.adp.bip.mr2 BIPI_ENABLE_CNF(702) 36 bytes");
  EXPECT_NE(std::string::npos, seen.find("<- (unbound) BIPI_ENABLE(701) 32 bytes")) << seen;
  EXPECT_NE(std::string::npos, seen.find("-> @bt.ext.adp.bip.mr2 BIPI_ENABLE_CNF(702) 36 bytes")) << seen;
  call_void(server, "disableServiceNative", "()V");
  call_void(server, "cleanupDataNative", "()V");
}
