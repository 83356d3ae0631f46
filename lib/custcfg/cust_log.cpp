// Where libcustcfg's lines go: the caller's callback, or the Android log.
#define LOG_TAG "[BT][CUST]"

#include <log/log.h>
#include <stdarg.h>
#include <stdio.h>

#include "bt_export.h"
#include "cust_cfg.h"
#include "cust_private.h"

BT_EXPORT CustLogFn g_log_callback = nullptr;

BT_EXPORT int cust_log(const char* text) {
  // The default callback answers with what the log call returned.
  return ALOG(LOG_DEBUG, LOG_TAG, "%s", text);
}

BT_EXPORT void debug_log(const char* format, ...) {
  char line[kCustLogLineSize];
  line[0] = '\0';
  va_list args;
  va_start(args, format);
  // Longer lines are cut; vsnprintf always terminates inside the buffer.
  vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  // Lookups may log before initCust has installed a callback.
  CustLogFn callback = g_log_callback != nullptr ? g_log_callback : cust_log;
  callback(line);
}
