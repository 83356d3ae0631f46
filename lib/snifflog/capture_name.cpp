// The capture's file name: directory, base name and the local time of its
// creation, then the suffix of a later capture within the same second and
// the marker of a filtered capture.
#define LOG_TAG "BTSNIFF"

#include "capture_name.h"

#include <log/log.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace snifflog {

namespace {

constexpr const char* kFilteredMarker = ".filtered";
constexpr const char* kExtension = ".log";
// The six numbers of the local time without leading zeros: at least one
// digit each and two for the year, at most three for the year and two for
// the others.
constexpr size_t kStampMinDigits = 7;
constexpr size_t kStampMaxDigits = 13;
// A suffix number has no leading zero and fits an unsigned.
constexpr size_t kSequenceMaxDigits = 9;

size_t digits_at(const char* p) {
  size_t n = 0;
  while (p[n] >= '0' && p[n] <= '9') ++n;
  return n;
}

bool starts_with(const char* text, const char* prefix, const char** rest) {
  size_t n = strlen(prefix);
  if (strncmp(text, prefix, n) != 0) return false;
  *rest = text + n;
  return true;
}

const char* base_name_of(const char* name) {
  return name != nullptr && name[0] != '\0' ? name : kDefaultName;
}

bool is_default(const char* dir) { return dir == nullptr || dir[0] == '\0'; }

// "<dir>/<name>" as the capture's path starts, into prefix. Returns its
// length, or -1 (logged) when it does not fit.
int capture_prefix(const char* dir, const char* name, char* prefix, size_t prefix_size,
                   bool* is_default_dir) {
  *is_default_dir = is_default(dir);
  const char* base = base_name_of(name);
  int n;
  if (*is_default_dir) {
    n = snprintf(prefix, prefix_size, "%s%s", kDefaultDir, base);
  } else {
    // A caller's directory is used as given; one with a trailing slash gets
    // a doubled slash, which the file system accepts.
    n = snprintf(prefix, prefix_size, "%s/%s", dir, base);
  }
  if (n < 0 || static_cast<size_t>(n) >= prefix_size) {
    ALOGE("file path too long : dir=%zu, name=%zu bytes", *is_default_dir ? 0 : strlen(dir),
          strlen(base));
    return -1;
  }
  return n;
}

}  // namespace

int build_capture_path(const char* dir, const char* name, time_t when, const NameSuffix& suffix,
                       char* out, size_t out_size, bool* is_default_dir, int* needed) {
  out[0] = '\0';
  *needed = -1;
  char prefix[kPathMax];
  if (capture_prefix(dir, name, prefix, sizeof(prefix), is_default_dir) < 0) return -1;

  struct tm local;
  if (localtime_r(&when, &local) == nullptr) {
    ALOGE("localtime failed");
    return -1;
  }
  char sequence[16] = "";
  if (suffix.sequence > 0) snprintf(sequence, sizeof(sequence), "_%u", suffix.sequence);
  // Each number without leading zeros: 2026-12-07 21:54:33 gives 126117215433.
  int n = snprintf(out, out_size, "%s_log%d%d%d%d%d%d%s%s%s", prefix, local.tm_year, local.tm_mon,
                   local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, sequence,
                   suffix.filtered ? kFilteredMarker : "", kExtension);
  if (n < 0 || static_cast<size_t>(n) >= out_size) {
    *needed = n;
    out[0] = '\0';
    return -1;
  }
  return n;
}

size_t longest_capture_path(const char* dir, const char* name, bool filtered) {
  // The directory part as capture_prefix writes it.
  size_t prefix =
      (is_default(dir) ? strlen(kDefaultDir) : strlen(dir) + 1) + strlen(base_name_of(name));
  char sequence[16];
  int digits = snprintf(sequence, sizeof(sequence), "_%u", kMaxSequence);
  return prefix + strlen("_log") + kStampMaxDigits + static_cast<size_t>(digits) +
         (filtered ? strlen(kFilteredMarker) : 0) + strlen(kExtension);
}

bool parse_capture_name(const char* file_name, const char* base, CaptureNameInfo* info) {
  const char* p;
  if (!starts_with(file_name, base, &p) || !starts_with(p, "_log", &p)) return false;
  size_t stamp = digits_at(p);
  if (stamp < kStampMinDigits || stamp > kStampMaxDigits) return false;
  info->stamp = p;
  info->stamp_length = stamp;
  info->sequence = 0;
  p += stamp;
  if (*p == '_') {
    size_t seq = digits_at(p + 1);
    if (seq == 0 || seq > kSequenceMaxDigits || p[1] == '0') return false;
    info->sequence = static_cast<unsigned>(strtoul(p + 1, nullptr, 10));
    p += 1 + seq;
  }
  starts_with(p, kFilteredMarker, &p);
  return strcmp(p, kExtension) == 0;
}

}  // namespace snifflog
