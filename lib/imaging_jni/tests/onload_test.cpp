// Loading libimaging_jni into a Java VM that lacks BluetoothBipServer: the
// load fails and nothing is registered. A VM of its own, without the
// library's classes on its class path.
#include <android/log.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <jni.h>

#include "java_vm.h"
#include "log_form.h"
#include "test_support.h"

TEST(Registration, LoadWithoutTheServerClassFails) {
  JavaVM* vm = nullptr;
  JNIEnv* env = nullptr;
  ASSERT_TRUE(create_java_vm({"-Djava.class.path=" + bttest::build_path("java/imaging_jni_tests.jar"),
                              "-Xmx32m", "-XX:-UsePerfData"},
                             &vm, &env));

  // Held by the test as well, so that the VM's unloading after the refusal
  // leaves the library mapped: the VM still reads the library's name then.
  std::string library = bttest::build_path("lib/libimaging_jni.so");
  void* handle = dlopen(library.c_str(), RTLD_NOW);
  ASSERT_NE(nullptr, handle) << dlerror();

  bttest::LogCapture log;
  jclass support = env->FindClass("com/korvane/bluetooth/bip/testing/TestSupport");
  ASSERT_NE(nullptr, support);
  jstring path = env->NewStringUTF(library.c_str());
  env->CallStaticVoidMethod(support, env->GetStaticMethodID(support, "load", "(Ljava/lang/String;)V"), path);
  jthrowable error = env->ExceptionOccurred();
  env->ExceptionClear();
  ASSERT_NE(nullptr, error) << "the VM refuses the library";
  EXPECT_TRUE(env->IsInstanceOf(error, env->FindClass("java/lang/UnsatisfiedLinkError")));

  std::vector<bttest::LogLine> lines = log.with_tag("JNI_BIP");
  auto has = [&](int priority, const std::string& function, const std::string& message) {
    for (const bttest::LogLine& l : lines) {
      if (l.priority == priority && is_log_line(l.text, "registration.cpp", function, message)) return true;
    }
    return false;
  };
  EXPECT_TRUE(has(ANDROID_LOG_ERROR, "registerNativeMethods",
                  "unable to find class 'com/korvane/bluetooth/bip/BluetoothBipServer'"));
  EXPECT_TRUE(has(ANDROID_LOG_ERROR, "JNI_OnLoad", "failed(-1)"));
  EXPECT_FALSE(has(ANDROID_LOG_DEBUG, "JNI_OnLoad", "-"));

  auto on_load = reinterpret_cast<jint (*)(JavaVM*, void*)>(dlsym(handle, "JNI_OnLoad"));
  ASSERT_NE(nullptr, on_load);
  EXPECT_EQ(-1, on_load(vm, nullptr));
  EXPECT_FALSE(env->ExceptionCheck()) << "the failed lookup leaves no exception pending";
}
