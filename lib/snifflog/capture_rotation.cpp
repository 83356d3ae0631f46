// Bounded disk use: a capture holds at most max_packets records, and at
// most max_files captures of one name are kept.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "snifflog_internal.h"

namespace snifflog {

namespace {

// The oldest captures looked at in one pass over the directory; a
// directory with more to remove is read again.
constexpr size_t kRemovalBatch = 64;

// A file's device and inode numbers as struct stat holds them: on 32-bit
// Android they are 64 bits wide where dev_t and ino_t are 32.
using StatDev = decltype(stat::st_dev);
using StatIno = decltype(stat::st_ino);

struct OldCapture {
  int64_t mtime_ns;
  std::string stamp;
  unsigned sequence;
  std::string name;
  StatDev dev;
  StatIno ino;
};

// Captures are written one after the other, so the last write tells their
// order; within one tick of the file system's clock the name does.
bool older(const OldCapture& a, const OldCapture& b) {
  if (a.mtime_ns != b.mtime_ns) return a.mtime_ns < b.mtime_ns;
  if (a.stamp != b.stamp) {
    if (a.stamp.size() != b.stamp.size()) return a.stamp.size() < b.stamp.size();
    return a.stamp < b.stamp;
  }
  return a.sequence < b.sequence;
}

// Files that could not be removed are reported once each.
struct FileId {
  StatDev dev;
  StatIno ino;
};
constexpr size_t kReportedMax = 16;
FileId g_reported[kReportedMax];
size_t g_reported_count = 0;

bool first_report(const OldCapture& c) {
  size_t known = std::min(g_reported_count, kReportedMax);
  for (size_t i = 0; i < known; ++i) {
    if (g_reported[i].dev == c.dev && g_reported[i].ino == c.ino) return false;
  }
  g_reported[g_reported_count++ % kReportedMax] = {c.dev, c.ino};
  return true;
}

// One pass: the kRemovalBatch oldest captures beside the open one, oldest
// first, and how many there are in all.
size_t list_old_captures(DIR* d, std::vector<OldCapture>* oldest) {
  size_t others = 0;
  int dfd = dirfd(d);
  while (dirent* e = readdir(d)) {
    CaptureNameInfo info;
    if (!parse_capture_name(e->d_name, g_naming.base, &info)) continue;
    if (strcmp(e->d_name, g_naming.file_name) == 0) continue;
    struct stat st;
    // Only regular files: a link or folder of a capture's name is not one.
    if (fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    ++others;
    OldCapture c = {static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                    std::string(info.stamp, info.stamp_length),
                    info.sequence,
                    e->d_name,
                    st.st_dev,
                    st.st_ino};
    if (oldest->size() == kRemovalBatch && !older(c, oldest->back())) continue;
    oldest->insert(std::upper_bound(oldest->begin(), oldest->end(), c, older), std::move(c));
    if (oldest->size() > kRemovalBatch) oldest->pop_back();
  }
  return others;
}

}  // namespace

void rotate_if_full() {
  if (g_settings.max_packets == 0 || g_naming.records < g_settings.max_packets) return;
  int left_open = -1;
  int fd = start_capture(g_naming.dir, g_naming.name, true, &left_open);
  if (fd < 0) {
    // The open capture stays whole and takes the records until the next
    // try, another max_packets records on.
    SNIFF_LOGE("next capture not started, %u more records go on in this one",
               g_settings.max_packets);
    g_naming.records = 0;
    return;
  }
  close(g_hSnifferLogFile);
  g_hSnifferLogFile = fd;
  remove_old_captures();
}

void remove_old_captures() {
  if (g_settings.max_files == 0) return;
  // The open capture counts as one of them.
  size_t keep = g_settings.max_files - 1;
  for (;;) {
    int dfd = open(g_naming.host_dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* d = dfd >= 0 ? fdopendir(dfd) : nullptr;
    if (d == nullptr) {
      int err = errno;
      SNIFF_LOGE("old captures not listed(%s) : err=%s, errno=%d", g_naming.host_dir, strerror(err),
                 err);
      if (dfd >= 0) close(dfd);
      return;
    }
    std::vector<OldCapture> oldest;
    size_t others = list_old_captures(d, &oldest);
    size_t excess = others > keep ? others - keep : 0;
    size_t removed = 0;
    for (const OldCapture& c : oldest) {
      if (removed == excess) break;
      if (unlinkat(dirfd(d), c.name.c_str(), 0) == 0) {
        SNIFF_LOGD("old capture removed(%s)", c.name.c_str());
        ++removed;
      } else if (first_report(c)) {
        int err = errno;
        SNIFF_LOGE("old capture not removed(%s) : err=%s, errno=%d", c.name.c_str(), strerror(err),
                   err);
      }
    }
    closedir(d);
    // Done, or nothing more can go, or every capture was looked at.
    if (removed == excess || removed == 0 || oldest.size() < kRemovalBatch) return;
  }
}

}  // namespace snifflog
