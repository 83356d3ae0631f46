// Host system properties: the value of a property is the content of the file
// <BT_SYSROOT>/data/property/<name>, with one trailing newline dropped. A
// missing file gives the default value.
#include <cutils/properties.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <android-base/unique_fd.h>

#include "btplatform/sysroot.h"

namespace {

int copy_value(char* value, const char* text, size_t len) {
  if (len > PROPERTY_VALUE_MAX - 1) len = PROPERTY_VALUE_MAX - 1;
  memcpy(value, text, len);
  value[len] = '\0';
  return static_cast<int>(len);
}

int use_default(char* value, const char* default_value) {
  if (default_value == nullptr) {
    value[0] = '\0';
    return 0;
  }
  return copy_value(value, default_value, strlen(default_value));
}

// The platform takes names longer than its old PROPERTY_KEY_MAX of 32
// (persist.bt.virtualsniff.max_packets has 35 characters); the host bounds
// them by what a file name holds.
constexpr size_t kNameMax = 255;

// Property names are dotted words; anything that could leave the property
// folder is refused.
bool valid_name(const char* key) {
  return key != nullptr && key[0] != '\0' && strchr(key, '/') == nullptr &&
         strcmp(key, ".") != 0 && strcmp(key, "..") != 0 && strlen(key) <= kNameMax;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int property_get(const char* key, char* value,
                                                                   const char* default_value) {
  if (value == nullptr) return -1;
  if (!valid_name(key)) return use_default(value, default_value);

  char device_path[64 + kNameMax];
  char path[4096];
  strcpy(device_path, "/data/property/");
  strcat(device_path, key);
  if (bt_sysroot_path(device_path, path, sizeof(path)) == nullptr) {
    return use_default(value, default_value);
  }

  android::base::unique_fd fd(TEMP_FAILURE_RETRY(open(path, O_RDONLY | O_CLOEXEC)));
  if (!fd.ok()) return use_default(value, default_value);

  // Up to one byte more than a value holds (a longer value is cut), or the
  // whole file when it is shorter.
  char text[PROPERTY_VALUE_MAX + 1];
  size_t got = 0;
  while (got < sizeof(text)) {
    ssize_t n = TEMP_FAILURE_RETRY(read(fd.get(), text + got, sizeof(text) - got));
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (got > 0 && text[got - 1] == '\n') --got;
  return copy_value(value, text, got);
}
