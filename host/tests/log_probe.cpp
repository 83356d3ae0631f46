// Writes one line per priority under two tags, for the ANDROID_LOG_TAGS tests.
#include <android/log.h>

int main() {
  const char* tags[] = {"probe", "other"};
  for (const char* tag : tags) {
    __android_log_print(ANDROID_LOG_VERBOSE, tag, "%s V", tag);
    __android_log_print(ANDROID_LOG_DEBUG, tag, "%s D", tag);
    __android_log_print(ANDROID_LOG_INFO, tag, "%s I", tag);
    __android_log_print(ANDROID_LOG_WARN, tag, "%s W", tag);
    __android_log_print(ANDROID_LOG_ERROR, tag, "%s E", tag);
  }
  return 0;
}
