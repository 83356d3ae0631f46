// Bounded disk use: a capture holds at most max_packets records, and at
// most max_files captures of one name are kept. The old captures are removed
// by a thread of the library's own, one look at the folder a pass, so that
// a folder of thousands of captures never holds up the transport.
#define LOG_TAG "BTSNIFF"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <log/log.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "capture.h"
#include "library_thread.h"

namespace snifflog {

namespace {

struct OldCapture {
  int64_t mtime_ns;
  uint64_t stamp;  // the local time's digits as a number
  unsigned sequence;
  std::string name;
  decltype(stat::st_dev) dev;
  decltype(stat::st_ino) ino;
};

// Captures are written one after the other, so the last write tells their
// order; within one tick of the file system's clock the name does.
bool older(const OldCapture& a, const OldCapture& b) {
  if (a.mtime_ns != b.mtime_ns) return a.mtime_ns < b.mtime_ns;
  if (a.stamp != b.stamp) return a.stamp < b.stamp;
  return a.sequence < b.sequence;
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

}  // namespace

CaptureRemoval::Report CaptureRemoval::report_of(StatDev dev, StatIno ino) {
  for (size_t i = 0; i < reported_count_; ++i) {
    if (reported_[i].dev == dev && reported_[i].ino == ino) return Report::kKnown;
  }
  if (reported_count_ == kReportedMax) return Report::kUnnamed;
  reported_[reported_count_++] = {dev, ino};
  return Report::kNamed;
}

void CaptureRemoval::publish(const CaptureNaming& naming) {
  memcpy(host_dir_, naming.host_dir, sizeof(host_dir_));
  memcpy(base_, naming.base, sizeof(base_));
  memcpy(open_name_, naming.file_name, sizeof(open_name_));
}

// One pass: reads the folder once and removes the oldest captures until
// max_files remain with the open one. A capture that cannot be removed
// stays one of them, and the next oldest goes instead.
void CaptureRemoval::remove_old_captures() {
  char host_dir[PATH_MAX];
  char base[kPathMax];
  char open_name[kPathMax];
  size_t keep;
  {
    std::lock_guard<std::mutex> lock(mu_);
    memcpy(host_dir, host_dir_, sizeof(host_dir));
    memcpy(base, base_, sizeof(base));
    memcpy(open_name, open_name_, sizeof(open_name));
    // The open capture counts as one of them.
    keep = max_files_ - 1;
  }
  int dfd = open(host_dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* d = dfd >= 0 ? fdopendir(dfd) : nullptr;
  if (d == nullptr) {
    int err = errno;
    ALOGE("old captures not listed(%s) : err=%s, errno=%d", host_dir, strerror(err), err);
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
      std::lock_guard<std::mutex> lock(mu_);
      if (strcmp(c.name.c_str(), open_name_) == 0) continue;
    }
    int r = unlinkat(dirfd(d), c.name.c_str(), 0);
    int err = errno;
    if (r == 0) {
      ALOGD("old capture removed(%s)", c.name.c_str());
      ++removed;
      continue;
    }
    switch (report_of(c.dev, c.ino)) {
      case Report::kNamed:
        ALOGE("old capture not removed(%s) : err=%s, errno=%d", c.name.c_str(), strerror(err), err);
        break;
      case Report::kKnown:
        break;
      case Report::kUnnamed:
        ++unnamed;
        break;
    }
  }
  closedir(d);
  if (unnamed > 0 && unnamed != unnamed_said_) {
    ALOGE("old captures not removed : %zu more", unnamed);
  }
  unnamed_said_ = unnamed;
}

void* CaptureRemoval::main(void* self) {
  static_cast<CaptureRemoval*>(self)->run();
  return nullptr;
}

void CaptureRemoval::run() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    wake_.wait(lock, [this] { return pending_ || stopping_; });
    // A pass asked for before the stop is made: the folder is left as the
    // settings say.
    if (!pending_) break;
    pending_ = false;
    lock.unlock();
    remove_old_captures();
    lock.lock();
  }
}

void CaptureRemoval::ask_for_pass() {
  pending_ = true;
  wake_.notify_one();
}

void CaptureRemoval::request_pass() {
  bool threaded;
  {
    std::lock_guard<std::mutex> lock(mu_);
    threaded = running_;
    if (threaded) ask_for_pass();
  }
  // Without its thread the pass is made here.
  if (!threaded) remove_old_captures();
}

void CaptureRemoval::start(uint32_t max_files, const CaptureNaming& naming) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    max_files_ = max_files;
    pending_ = false;
    stopping_ = false;
    publish(naming);
    int rc = start_library_thread(&thread_, main, this);
    if (rc == 0) {
      running_ = true;
      ask_for_pass();
      return;
    }
    ALOGE(
        "old captures removed on the transport's thread : thread not started, err=%s, "
        "errno=%d",
        strerror(rc), rc);
  }
  remove_old_captures();
}

void CaptureRemoval::stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!running_) return;
    stopping_ = true;
    wake_.notify_one();
  }
  pthread_join(thread_, nullptr);
  std::lock_guard<std::mutex> lock(mu_);
  running_ = false;
}

// Starts the next capture when the open one holds max_packets records. When
// the next one cannot be made, the records go on into the open one.
void Capture::rotate_if_full() {
  if (settings_.max_packets == 0 || naming_.records < settings_.max_packets) return;
  // Waiting for the next second: one look at the clock a record.
  if (naming_.waiting && time(nullptr) == naming_.last_when) return;
  android::base::unique_fd next;
  int r =
      removal_.while_naming(naming_, [&] { return start(naming_.dir, naming_.name, true, &next); });
  naming_.waiting = r == kCaptureNextSecond;
  if (r == kCaptureNextSecond) return;
  if (r < 0) {
    // The open capture stays whole and takes the records until the next
    // try, another max_packets records on.
    ALOGE("next capture not started, %u more records go on in this one", settings_.max_packets);
    naming_.records = 0;
    return;
  }
  fd_ = std::move(next);
  if (settings_.max_files == 0) return;
  removal_.request_pass();
}

}  // namespace snifflog
