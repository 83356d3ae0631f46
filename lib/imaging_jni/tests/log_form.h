// The form of every line of libimaging_jni's log.
#pragma once

#include <string>

// True when text is "[<file>] <function>(<line>):<message>".
inline bool is_log_line(const std::string& text, const std::string& file, const std::string& function,
                        const std::string& message) {
  const std::string head = "[" + file + "] " + function + "(";
  const std::string tail = "):" + message;
  if (text.size() <= head.size() + tail.size() || text.compare(0, head.size(), head) != 0 ||
      text.compare(text.size() - tail.size(), tail.size(), tail) != 0) {
    return false;
  }
  for (size_t i = head.size(); i < text.size() - tail.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}
