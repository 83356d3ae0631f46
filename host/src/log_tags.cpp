// Makes the host liblog honour ANDROID_LOG_TAGS as the platform's host tools
// do: "*:v" shows verbose and debug lines, "*:e" only errors, "BTSNIFF:d *:w"
// sets one tag apart. Without the variable the host default stays (info and
// above). Installed when the library is loaded, before any log line.
#include <android/log.h>
#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

struct TagRule {
  std::string tag;
  int priority;
};

std::vector<TagRule>* g_rules = nullptr;
int g_default_priority = ANDROID_LOG_INFO;

int priority_of(char c) {
  switch (tolower(static_cast<unsigned char>(c))) {
    case 'v': return ANDROID_LOG_VERBOSE;
    case 'd': return ANDROID_LOG_DEBUG;
    case 'i': return ANDROID_LOG_INFO;
    case 'w': return ANDROID_LOG_WARN;
    case 'e': return ANDROID_LOG_ERROR;
    case 'f': return ANDROID_LOG_FATAL;
    case 's': return ANDROID_LOG_SILENT;
    default: return -1;
  }
}

int priority_for(const char* tag) {
  if (g_rules != nullptr && tag != nullptr) {
    for (const TagRule& rule : *g_rules) {
      if (rule.tag == tag) return rule.priority;
    }
  }
  return g_default_priority;
}

void filtering_logger(const struct __android_logger_data* data, const char* message) {
  if (data->priority < priority_for(data->tag)) return;
  __android_log_stderr_logger(data, message);
}

__attribute__((constructor)) void install_log_tags() {
  const char* tags = getenv("ANDROID_LOG_TAGS");
  if (tags == nullptr || tags[0] == '\0') return;

  auto* rules = new std::vector<TagRule>();
  int lowest = ANDROID_LOG_SILENT;
  std::string text(tags);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find_first_of(" \t,", pos);
    if (end == std::string::npos) end = text.size();
    std::string word = text.substr(pos, end - pos);
    pos = end + 1;
    size_t colon = word.rfind(':');
    if (word.empty() || colon == std::string::npos || colon + 2 != word.size()) continue;
    int priority = priority_of(word[colon + 1]);
    if (priority < 0) continue;
    std::string tag = word.substr(0, colon);
    if (tag == "*") {
      g_default_priority = priority;
    } else {
      rules->push_back({tag, priority});
    }
    if (priority < lowest) lowest = priority;
  }
  if (g_default_priority < lowest) lowest = g_default_priority;
  g_rules = rules;
  // liblog drops lines below its minimum before any logger sees them; let the
  // most verbose rule through and filter per tag in the logger.
  __android_log_set_minimum_priority(lowest);
  __android_log_set_logger(filtering_logger);
}

}  // namespace
