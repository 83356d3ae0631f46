// Bounded disk use: a capture holds at most max_packets records, and at
// most max_files captures of one name are kept. The old captures are removed
// by a thread of the library's own, one look at the folder a pass, so that
// a folder of thousands of captures never holds up the transport.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <string>
#include <vector>

#include "snifflog_internal.h"

namespace snifflog {

namespace {

// A file's device and inode numbers as struct stat holds them: on 32-bit
// Android they are 64 bits wide where dev_t and ino_t are 32.
using StatDev = decltype(stat::st_dev);
using StatIno = decltype(stat::st_ino);

struct OldCapture {
  int64_t mtime_ns;
  uint64_t stamp;  // the local time's digits as a number
  unsigned sequence;
  std::string name;
  StatDev dev;
  StatIno ino;
};

// Captures are written one after the other, so the last write tells their
// order; within one tick of the file system's clock the name does.
bool older(const OldCapture& a, const OldCapture& b) {
  if (a.mtime_ns != b.mtime_ns) return a.mtime_ns < b.mtime_ns;
  if (a.stamp != b.stamp) return a.stamp < b.stamp;
  return a.sequence < b.sequence;
}

// Files that could not be removed are named once each, up to this many; the
// ones beyond are counted, and the count is said when it changes.
struct FileId {
  StatDev dev;
  StatIno ino;
};
constexpr size_t kReportedMax = 16;
FileId g_reported[kReportedMax];
size_t g_reported_count = 0;
size_t g_unnamed_said = 0;

enum class Report { kNamed, kKnown, kUnnamed };

Report report_of(const OldCapture& c) {
  for (size_t i = 0; i < g_reported_count; ++i) {
    if (g_reported[i].dev == c.dev && g_reported[i].ino == c.ino) return Report::kKnown;
  }
  if (g_reported_count == kReportedMax) return Report::kUnnamed;
  g_reported[g_reported_count++] = {c.dev, c.ino};
  return Report::kNamed;
}

// What a pass needs to know of the open capture. The transport's thread sets
// it while it names a capture, holding mu, so the thread, which looks at it
// before each removal, never removes a capture that is just being started.
struct Removal {
  std::mutex mu;
  std::condition_variable wake;
  bool running = false;
  bool pending = false;
  bool stopping = false;
  pthread_t thread;
  uint32_t max_files = 0;
  char host_dir[PATH_MAX] = "";
  char base[kPathMax] = "";
  char open_name[kPathMax] = "";  // never removed, also once closed
};

Removal g_removal;

// Takes over where the open capture lives; mu held.
void publish_open_capture() {
  memcpy(g_removal.host_dir, g_naming.host_dir, sizeof(g_removal.host_dir));
  memcpy(g_removal.base, g_naming.base, sizeof(g_removal.base));
  memcpy(g_removal.open_name, g_naming.file_name, sizeof(g_removal.open_name));
}

// Every capture of the base name in the folder, oldest first, the one open
// when the pass began left out.
std::vector<OldCapture> list_old_captures(DIR* d, const char* base, const char* open_name) {
  std::vector<OldCapture> found;
  int dfd = dirfd(d);
  while (dirent* e = readdir(d)) {
    CaptureNameInfo info;
    if (!parse_capture_name(e->d_name, base, &info)) continue;
    if (strcmp(e->d_name, open_name) == 0) continue;
    struct stat st;
    // Only regular files: a link or folder of a capture's name is not one.
    if (fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    found.push_back({static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                     strtoull(std::string(info.stamp, info.stamp_length).c_str(), nullptr, 10),
                     info.sequence, e->d_name, st.st_dev, st.st_ino});
  }
  std::sort(found.begin(), found.end(), older);
  return found;
}

// One pass: reads the folder once and removes the oldest captures until
// max_files remain with the open one. A capture that cannot be removed
// stays one of them, and the next oldest goes instead.
void remove_old_captures() {
  char host_dir[PATH_MAX];
  char base[kPathMax];
  char open_name[kPathMax];
  size_t keep;
  {
    std::lock_guard<std::mutex> lock(g_removal.mu);
    memcpy(host_dir, g_removal.host_dir, sizeof(host_dir));
    memcpy(base, g_removal.base, sizeof(base));
    memcpy(open_name, g_removal.open_name, sizeof(open_name));
    // The open capture counts as one of them.
    keep = g_removal.max_files - 1;
  }
  int dfd = open(host_dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* d = dfd >= 0 ? fdopendir(dfd) : nullptr;
  if (d == nullptr) {
    int err = errno;
    SNIFF_LOGE("old captures not listed(%s) : err=%s, errno=%d", host_dir, strerror(err), err);
    if (dfd >= 0) close(dfd);
    return;
  }
  std::vector<OldCapture> old = list_old_captures(d, base, open_name);
  size_t excess = old.size() > keep ? old.size() - keep : 0;
  size_t removed = 0;
  size_t unnamed = 0;
  for (const OldCapture& c : old) {
    if (removed == excess) break;
    {
      // A rotation since the listing may have opened a capture that the
      // listing saw; one that names a capture now is waited for. A file not
      // open now never becomes the open capture: captures are new files.
      std::lock_guard<std::mutex> lock(g_removal.mu);
      if (strcmp(c.name.c_str(), g_removal.open_name) == 0) continue;
    }
    int r = unlinkat(dirfd(d), c.name.c_str(), 0);
    int err = errno;
    if (r == 0) {
      SNIFF_LOGD("old capture removed(%s)", c.name.c_str());
      ++removed;
      continue;
    }
    switch (report_of(c)) {
      case Report::kNamed:
        SNIFF_LOGE("old capture not removed(%s) : err=%s, errno=%d", c.name.c_str(), strerror(err),
                   err);
        break;
      case Report::kKnown:
        break;
      case Report::kUnnamed:
        ++unnamed;
        break;
    }
  }
  closedir(d);
  if (unnamed > 0 && unnamed != g_unnamed_said) {
    SNIFF_LOGE("old captures not removed : %zu more", unnamed);
  }
  g_unnamed_said = unnamed;
}

void* removal_main(void*) {
  std::unique_lock<std::mutex> lock(g_removal.mu);
  for (;;) {
    g_removal.wake.wait(lock, [] { return g_removal.pending || g_removal.stopping; });
    // A pass asked for before the stop is made: the folder is left as the
    // settings say.
    if (!g_removal.pending) break;
    g_removal.pending = false;
    lock.unlock();
    remove_old_captures();
    lock.lock();
  }
  return nullptr;
}

// Asks for a pass; mu held.
void ask_for_pass() {
  g_removal.pending = true;
  g_removal.wake.notify_one();
}

}  // namespace

void rotate_if_full() {
  if (g_settings.max_packets == 0 || g_naming.records < g_settings.max_packets) return;
  // Waiting for the next second: one look at the clock a record.
  if (g_naming.waiting && time(nullptr) == g_naming.last_when) return;
  int left_open = -1;
  int fd;
  {
    std::lock_guard<std::mutex> lock(g_removal.mu);
    fd = start_capture(g_naming.dir, g_naming.name, true, &left_open);
    if (fd >= 0) publish_open_capture();
  }
  g_naming.waiting = fd == kCaptureNextSecond;
  if (fd == kCaptureNextSecond) return;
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
  if (g_settings.max_files == 0) return;
  bool threaded;
  {
    std::lock_guard<std::mutex> lock(g_removal.mu);
    threaded = g_removal.running;
    if (threaded) ask_for_pass();
  }
  // Without its thread the pass is made here.
  if (!threaded) remove_old_captures();
}

void removal_start() {
  if (g_settings.max_files == 0) return;
  {
    std::lock_guard<std::mutex> lock(g_removal.mu);
    g_removal.max_files = g_settings.max_files;
    g_removal.pending = false;
    g_removal.stopping = false;
    publish_open_capture();
    int rc = start_library_thread(&g_removal.thread, removal_main);
    if (rc == 0) {
      g_removal.running = true;
      ask_for_pass();
      return;
    }
    SNIFF_LOGE("old captures removed on the transport's thread : thread not started, err=%s, "
               "errno=%d",
               strerror(rc), rc);
  }
  remove_old_captures();
}

void removal_stop() {
  {
    std::lock_guard<std::mutex> lock(g_removal.mu);
    if (!g_removal.running) return;
    g_removal.stopping = true;
    g_removal.wake.notify_one();
  }
  pthread_join(g_removal.thread, nullptr);
  std::lock_guard<std::mutex> lock(g_removal.mu);
  g_removal.running = false;
}

}  // namespace snifflog
