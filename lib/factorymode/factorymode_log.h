// Log lines of libfactorymode: the Android log under the tag "ext_testmode".
#pragma once

#include <android/log.h>

#define TM_LOG_TAG "ext_testmode"

#define TM_LOGD(...) __android_log_print(ANDROID_LOG_DEBUG, TM_LOG_TAG, __VA_ARGS__)
#define TM_LOGW(...) __android_log_print(ANDROID_LOG_WARN, TM_LOG_TAG, __VA_ARGS__)
#define TM_LOGE(...) __android_log_print(ANDROID_LOG_ERROR, TM_LOG_TAG, __VA_ARGS__)
