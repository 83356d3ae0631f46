// Log lines of libdunppp. The framing code logs under its own tag; the
// network device code logs with no tag, as the device's network services do.
#pragma once

#include <android/log.h>

#define PPPBT_LOG_TAG "pppbtdunutils"

// Framing: info lines under the library's tag.
#define PPPBT_LOGI(...) __android_log_print(ANDROID_LOG_INFO, PPPBT_LOG_TAG, __VA_ARGS__)

// Network device and reader thread: lines with a null tag.
#define DUN_LOGI(...) __android_log_print(ANDROID_LOG_INFO, nullptr, __VA_ARGS__)
#define DUN_LOGW(...) __android_log_print(ANDROID_LOG_WARN, nullptr, __VA_ARGS__)
#define DUN_LOGE(...) __android_log_print(ANDROID_LOG_ERROR, nullptr, __VA_ARGS__)
