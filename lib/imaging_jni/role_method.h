// The body that the methods of both roles share.
#pragma once

#include <jni.h>

#include "bip_jni.h"

namespace bipjni {

// "+" on entry; then `call`, which turns the Java arguments into native
// values and makes the method's one call into libbipcore, or returns false
// (after its own log line) when an argument was incomplete and nothing was
// sent; "-" on exit. The lines are the method's own (BIP_METHOD_SITE).
template <typename Call>
jboolean role_method(const MethodSite& method, Call&& call) {
  BIP_LOG_FOR(method, ANDROID_LOG_DEBUG, "+");
  if (!call()) return JNI_FALSE;
  BIP_LOG_FOR(method, ANDROID_LOG_DEBUG, "-");
  return JNI_TRUE;
}

// A method whose call into libbipcore takes no argument.
inline jboolean role_method(const MethodSite& method, void (*call)()) {
  return role_method(method, [call] {
    call();
    return true;
  });
}

}  // namespace bipjni
