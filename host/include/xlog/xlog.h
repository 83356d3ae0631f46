// The platform's descriptor log call.
//
// A log site owns one static descriptor {tag, format, priority}; the call
// formats the values with the descriptor's format and writes the text to the
// Android log under the descriptor's tag and priority. On the host this is a
// small layer over liblog (an empty tag stays empty).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

struct xlog_record {
  const char* tag_str;
  const char* fmt_str;
  int prio;
};

// bufid 0 is the main log buffer. Returns the result of the log write.
int __xlog_buf_printf(int bufid, const struct xlog_record* rec, ...);

#ifdef __cplusplus
}
#endif

// One log site: a static descriptor and the call. The dead printf lets the
// compiler check the values against the format.
#define XLOG_SITE(tag, prio, fmt, ...)                                   \
  do {                                                                   \
    static const struct xlog_record xlog_site_rec_ = {tag, fmt, prio};   \
    if (0) __builtin_printf(fmt, ##__VA_ARGS__);                         \
    __xlog_buf_printf(0, &xlog_site_rec_, ##__VA_ARGS__);                \
  } while (0)
