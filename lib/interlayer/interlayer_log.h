// Log sites of libinterlayer: the platform's descriptor log call on buffer 0,
// with no tag. Error lines open with the logging function's exported name and
// the fixed line number the platform's log readers know it by ("%s@%d:"),
// then the unit prefix.
#pragma once

#include <android/log.h>

#include "xlog/xlog.h"

#define EXT_LOG_TAG ""

#define EXT_INFO(fmt, ...) XLOG_SITE(EXT_LOG_TAG, ANDROID_LOG_INFO, fmt, ##__VA_ARGS__)

// func and line are values: the exported function's name and its fixed line.
#define EXT_ERR_AT(func, line, fmt, ...) \
  XLOG_SITE(EXT_LOG_TAG, ANDROID_LOG_ERROR, "%s@%d:" fmt, func, line, ##__VA_ARGS__)
