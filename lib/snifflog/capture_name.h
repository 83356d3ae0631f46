// The capture's file name: built from the directory, the base name and the
// local time of its creation, and recognised again among a folder's files.
#pragma once

#include <stddef.h>
#include <time.h>

namespace snifflog {

constexpr const char* kDefaultDir = "/data/@btzem/";
constexpr const char* kDefaultName = "hci_sniffer_log";
// The capture's path as the system names it, terminator included.
constexpr size_t kPathMax = 256;

// What follows the local time in a capture's name.
struct NameSuffix {
  unsigned sequence;  // 0: none; n: "_n", the n+1st capture within one second
  bool filtered;      // ".filtered" before ".log"
};

// Later captures within one second are numbered up to this.
constexpr unsigned kMaxSequence = 9999;

// Builds "<dir>/<name>_log<local time of when>[_<n>][.filtered].log" into
// out. Returns the length, or -1 when the path does not fit (out is then
// empty; *needed has the length it would have had, or -1 when the local
// time failed). *is_default_dir tells whether the fixed device directory was
// used.
int build_capture_path(const char* dir, const char* name, time_t when, const NameSuffix& suffix,
                       char* out, size_t out_size, bool* is_default_dir, int* needed);

// The length of the longest path that captures of dir/name can have: the
// longest local time and the highest number.
size_t longest_capture_path(const char* dir, const char* name, bool filtered);

// What a file name tells when it is a capture of the given base name.
struct CaptureNameInfo {
  size_t stamp_length;  // digits of the local time
  const char* stamp;    // into the name
  unsigned sequence;
};

// True when file_name is one of this library's captures of the base name
// (filtered or not); only such files are ever removed.
bool parse_capture_name(const char* file_name, const char* base, CaptureNameInfo* info);

}  // namespace snifflog
