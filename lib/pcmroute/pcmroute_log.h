// Log lines of libpcmroute: the Android log under the tag "btpcm".
#pragma once

#include <android/log.h>

#define PCM_LOG_TAG "btpcm"

#define PCM_LOGD(...) __android_log_print(ANDROID_LOG_DEBUG, PCM_LOG_TAG, __VA_ARGS__)
#define PCM_LOGE(...) __android_log_print(ANDROID_LOG_ERROR, PCM_LOG_TAG, __VA_ARGS__)
