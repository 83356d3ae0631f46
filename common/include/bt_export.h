// Symbol visibility for the system's shared libraries.
//
// Every library is built with hidden visibility; BT_EXPORT marks the plain
// C functions and globals that make up a library's interface.
#pragma once

#define BT_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
#define BT_EXTERN_C extern "C"
#else
#define BT_EXTERN_C
#endif
