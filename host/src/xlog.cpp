// Host build of the platform's descriptor log call: format with the
// descriptor's format, write through liblog with its tag and priority.
#include "xlog/xlog.h"

#include <android/log.h>
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>

namespace {
// Longest text the Android log takes in one entry.
constexpr size_t kMaxLogText = 4068;
}  // namespace

extern "C" __attribute__((visibility("default"))) int __xlog_buf_printf(
    int bufid, const struct xlog_record* rec, ...) {
  if (rec == nullptr || rec->fmt_str == nullptr) return -1;
  const char* tag = rec->tag_str != nullptr ? rec->tag_str : "";
  // A line below the log's threshold would be dropped after formatting; drop
  // it before, as __android_log_print does: the event loop logs several
  // debug lines per message.
  if (!__android_log_is_loggable(rec->prio, tag, ANDROID_LOG_VERBOSE)) return -EPERM;
  char text[kMaxLogText];
  va_list ap;
  va_start(ap, rec);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  vsnprintf(text, sizeof(text), rec->fmt_str, ap);
#pragma GCC diagnostic pop
  va_end(ap);
  return __android_log_buf_write(bufid, rec->prio, tag, text);
}
