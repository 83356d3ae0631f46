// Log sites of libsimaccess: one tag per concern, through the descriptor log
// call (XLOG_SITE: a static descriptor per site).
//
// Error lines of the transport open with "<function>@<line>:"; the line
// numbers are the fixed values that the device's log readers know, not lines
// of this source.
#pragma once

#include <android/log.h>

#include "xlog/xlog.h"

#define SIMAP_TAG_PORTING "BTSIMAP_PORTING"
#define SIMAP_TAG_EXT_API "BTSIMAP_EXT_API"
#define SIMAP_TAG_EXT_HDL "BTSIMAP_EXT_HDL"

// Transport (socket) lines; SIMAP_PORTING_ERR_AT opens the line with the
// function's name and the fixed line number.
#define SIMAP_PORTING_INFO(fmt, ...) \
  XLOG_SITE(SIMAP_TAG_PORTING, ANDROID_LOG_INFO, fmt, ##__VA_ARGS__)
#define SIMAP_PORTING_ERR(fmt, ...) \
  XLOG_SITE(SIMAP_TAG_PORTING, ANDROID_LOG_ERROR, fmt, ##__VA_ARGS__)
#define SIMAP_PORTING_ERR_AT(line, fmt, ...) \
  SIMAP_PORTING_ERR("%s@%d:" fmt, __func__, line, ##__VA_ARGS__)

// Request lines.
#define SIMAP_API_INFO(fmt, ...) XLOG_SITE(SIMAP_TAG_EXT_API, ANDROID_LOG_INFO, fmt, ##__VA_ARGS__)
#define SIMAP_API_ERR(fmt, ...) XLOG_SITE(SIMAP_TAG_EXT_API, ANDROID_LOG_ERROR, fmt, ##__VA_ARGS__)

// Dispatcher and handler lines.
#define SIMAP_HDL_INFO(fmt, ...) XLOG_SITE(SIMAP_TAG_EXT_HDL, ANDROID_LOG_INFO, fmt, ##__VA_ARGS__)
#define SIMAP_HDL_ERR(fmt, ...) XLOG_SITE(SIMAP_TAG_EXT_HDL, ANDROID_LOG_ERROR, fmt, ##__VA_ARGS__)
