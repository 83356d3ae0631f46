// libimaging_jni: the JNI library behind the Java class
// com.korvane.bluetooth.bip.BluetoothBipServer, on top of the outside imaging
// profile library libbipcore.
//
// The Java VM loads it and calls JNI_OnLoad (declared by jni.h), which
// registers the class's native methods. The other exports are the event
// callback that the library hands to libbipcore and the string-array builder
// that the callback uses.
#pragma once

#include <jni.h>
#include <stdint.h>

#include "bt_export.h"

#ifdef __cplusplus
extern "C" {
#endif

// One event of libbipcore: its code, its parameter strings (may be null;
// NUL-terminated, any bytes) and their count. Calls onCallback(code, 0, 0,
// String[] or null) on the server object, on whatever thread it is called
// from (attaching a thread the VM does not know for the call). Events before
// the service's object is set up or after its cleanup are dropped.
BT_EXPORT void bip_event_callback(uint8_t event, const char* const* params, uint8_t count);

// A new local String[] of `count` strings (a null string stays a null
// element; any bytes make a valid string), or null when it cannot be built.
BT_EXPORT jobjectArray newStringArray(JNIEnv* env, const char* const* strings, int count);

#ifdef __cplusplus
}
#endif
