/*
 * Reads the library's captures back for the tests. read_file loads a file's bytes, and
 * parse_capture splits them into the 16-byte file header and then records, each a 24-byte
 * big-endian header followed by included_length bytes of data. files_in, descriptor_of and
 * capture_file_name find captures on disk and among this process's open descriptors. now_us and
 * bytes_of supply times and packet bytes to compare against.
 */
#include "capture_test_util.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace snifftest {

std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint32_t be32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// Resets *out first; on failure it keeps the records parsed before the cut.
bool parse_capture(const std::vector<uint8_t>& bytes, Capture* out, std::string* why) {
  *out = Capture();
  if (bytes.size() < 16) {
    *why = "file shorter than its header: " + std::to_string(bytes.size());
    return false;
  }
  out->header.assign(bytes.begin(), bytes.begin() + 16);
  size_t pos = 16;
  while (pos < bytes.size()) {
    // Checks the bytes left before reading, so a file ending inside a record header fails instead
    // of reading past its end.
    if (bytes.size() - pos < 24) {
      *why = "record header cut at offset " + std::to_string(pos);
      return false;
    }
    Record r;
    const uint8_t* h = bytes.data() + pos;
    r.full_length = be32(h);
    r.included_length = be32(h + 4);
    r.flags = be32(h + 8);
    r.drops = be32(h + 12);
    // The 64-bit timestamp is two big-endian words: the high one at offset 16, the low one at 20.
    r.timestamp = (static_cast<uint64_t>(be32(h + 16)) << 32) | be32(h + 20);
    pos += 24;
    // Compared with the bytes left rather than pos + length, so a huge included_length cannot wrap
    // the sum.
    if (r.included_length > bytes.size() - pos) {
      *why = "record data cut at offset " + std::to_string(pos);
      return false;
    }
    r.data.assign(bytes.begin() + pos, bytes.begin() + pos + r.included_length);
    pos += r.included_length;
    out->records.push_back(r);
  }
  return true;
}

std::vector<std::string> files_in(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return names;
  while (dirent* e = readdir(d)) {
    struct stat st;
    // stat follows links; only regular files are kept, which drops "." and "..".
    if (stat((dir + "/" + e->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      names.push_back(e->d_name);
    }
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

int descriptor_of(const std::string& path) {
  // Only descriptors 0 to 1023 are scanned.
  for (int fd = 0; fd < 1024; ++fd) {
    char link[64];
    char target[PATH_MAX];
    snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
    // readlink does not terminate its result; one byte is kept for the terminator.
    ssize_t n = readlink(link, target, sizeof(target) - 1);
    if (n <= 0) continue;
    target[n] = '\0';
    if (path == target) return fd;
  }
  return -1;
}

std::string capture_file_name(const std::string& prefix, time_t when) {
  struct tm t;
  localtime_r(&when, &t);
  char numbers[80];
  // Fields are printed unpadded and as struct tm holds them: years since 1900, months from 0.
  snprintf(numbers, sizeof(numbers), "_log%d%d%d%d%d%d.log", t.tm_year, t.tm_mon, t.tm_mday,
           t.tm_hour, t.tm_min, t.tm_sec);
  return prefix + numbers;
}

int64_t now_us() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
}

std::vector<uint8_t> bytes_of(std::initializer_list<int> values) {
  std::vector<uint8_t> out;
  for (int v : values) out.push_back(static_cast<uint8_t>(v));
  return out;
}

}  // namespace snifftest
