// Log lines of libdunppp. The framing code logs under its own tag; the
// network device code logs with no tag, as the device's network services do.
#pragma once

#include <android/log.h>

#define PPPBT_LOG_TAG "pppbtdunutils"

// Framing: info lines under the library's tag.
#define PPPBT_LOGI(...) __android_log_print(ANDROID_LOG_INFO, PPPBT_LOG_TAG, __VA_ARGS__)

// Whether the framing's info lines are written now: the test the log call
// itself makes first. The codec asks once per call and skips its lines'
// calls when they would be dropped, which on small packets cost more than
// the framing.
inline bool pppbt_info_logged() {
  return __android_log_is_loggable(ANDROID_LOG_INFO, PPPBT_LOG_TAG, ANDROID_LOG_VERBOSE) != 0;
}

// Network device and reader thread: lines with a null tag.
#define DUN_LOGI(...) __android_log_print(ANDROID_LOG_INFO, nullptr, __VA_ARGS__)
#define DUN_LOGW(...) __android_log_print(ANDROID_LOG_WARN, nullptr, __VA_ARGS__)
#define DUN_LOGE(...) __android_log_print(ANDROID_LOG_ERROR, nullptr, __VA_ARGS__)
