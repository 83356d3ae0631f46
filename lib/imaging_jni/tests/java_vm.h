// A Java VM created in the calling process, for the programs that host one
// (the imaging tests and the imaging benchmark).
#pragma once

#include <jni.h>

#include <string>
#include <vector>

// Creates the process's VM with the given options; false when it cannot.
inline bool create_java_vm(std::vector<std::string> options, JavaVM** vm, JNIEnv** env) {
  std::vector<JavaVMOption> vm_options;
  for (std::string& o : options) vm_options.push_back({&o[0], nullptr});
  JavaVMInitArgs args;
  args.version = JNI_VERSION_1_8;
  args.nOptions = static_cast<jint>(vm_options.size());
  args.options = vm_options.data();
  args.ignoreUnrecognized = JNI_FALSE;
  return JNI_CreateJavaVM(vm, reinterpret_cast<void**>(env), &args) == JNI_OK;
}
