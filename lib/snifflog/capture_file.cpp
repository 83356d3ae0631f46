// The capture file: creation with its header, and records written straight
// to the descriptor without buffering.
#define LOG_TAG "BTSNIFF"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <log/log.h>
#include <stdio.h>
#include <string.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

#include <utility>

#include "btplatform/sysroot.h"
#include "btsnoop_format.h"
#include "capture.h"
#include "live_stream.h"
#include "record_filter.h"

namespace snifflog {

namespace {

using android::base::unique_fd;

// Microseconds since 2000-01-01 00:00:00 UTC of the wall clock.
int64_t microseconds_since_2000() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return (static_cast<int64_t>(tv.tv_sec) - kUnixTo2000Seconds) * 1000000 + tv.tv_usec;
}

// Sleeps until the wall clock's next second, and a little past it: time()
// reads a clock that moves on at the system's tick.
void sleep_to_next_second() {
  constexpr long kPastTheSecondNs = 20 * 1000 * 1000;
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  long ns = 1000000000L - now.tv_nsec + kPastTheSecondNs;
  struct timespec pause = {ns / 1000000000L, ns % 1000000000L};
  // nanosleep leaves what remains of the pause in pause.
  (void)TEMP_FAILURE_RETRY(nanosleep(&pause, &pause));
}

// Writes the parts (at most four) to fd whole, going on after partial
// writes and EINTR. Returns the number of bytes written, which a record
// that fails part way needs to be taken back; a failed write is logged.
size_t write_parts(int fd, const struct iovec* parts, int count) {
  struct iovec left[4];
  if (count > 4) count = 4;
  memcpy(left, parts, sizeof(left[0]) * static_cast<size_t>(count));
  struct iovec* next = left;
  size_t done = 0;
  while (count > 0) {
    if (next->iov_len == 0) {
      ++next;
      --count;
      continue;
    }
    ssize_t n = TEMP_FAILURE_RETRY(writev(fd, next, count));
    if (n <= 0) {
      int err = n < 0 ? errno : 0;
      ALOGE("dbgWrite failed : nWritten=%d, err=%s, errno=%d", static_cast<int>(n), strerror(err),
            err);
      break;
    }
    done += static_cast<size_t>(n);
    // Past the parts written whole, then into the one written in part.
    size_t skip = static_cast<size_t>(n);
    while (count > 0 && skip >= next->iov_len) {
      skip -= next->iov_len;
      ++next;
      --count;
    }
    if (count > 0) {
      next->iov_base = static_cast<uint8_t*>(next->iov_base) + skip;
      next->iov_len -= skip;
    }
  }
  return done;
}

// Writes the file header in its three pieces, each named by its log line.
bool write_file_header(int fd) {
  BtsnoopFileHeader header;
  fill_file_header(&header);
  const struct {
    const uint8_t* bytes;
    size_t size;
    const char* failed;
  } pieces[] = {{header.identification, sizeof(header.identification), "write fileId failed"},
                {header.version, sizeof(header.version), "write fileVer failed"},
                {header.datalink, sizeof(header.datalink), "write fileType failed"}};
  for (const auto& piece : pieces) {
    struct iovec part = {const_cast<uint8_t*>(piece.bytes), piece.size};
    if (write_parts(fd, &part, 1) != piece.size) {
      ALOGD("%s", piece.failed);
      return false;
    }
  }
  return true;
}

}  // namespace

// Keeps where the capture just opened lives, for the next one and for the
// removal of old ones.
void Capture::remember(const char* dir, const char* name, const char* host_path, time_t when,
                       unsigned sequence) {
  // A rotation passes the kept texts themselves.
  if (dir != naming_.dir) {
    snprintf(naming_.dir, sizeof(naming_.dir), "%s", dir != nullptr ? dir : "");
  }
  if (name != naming_.name) {
    snprintf(naming_.name, sizeof(naming_.name), "%s", name != nullptr ? name : "");
  }
  const char* base = name != nullptr && name[0] != '\0' ? name : kDefaultName;
  const char* last = strrchr(base, '/');
  snprintf(naming_.base, sizeof(naming_.base), "%s", last != nullptr ? last + 1 : base);
  // The path always has a '/': the directory part ends with one.
  const char* slash = strrchr(host_path, '/');
  int dir_len = static_cast<int>(slash - host_path);
  snprintf(naming_.host_dir, sizeof(naming_.host_dir), "%.*s", dir_len > 0 ? dir_len : 1,
           host_path);
  snprintf(naming_.file_name, sizeof(naming_.file_name), "%s", slash + 1);
  naming_.last_when = when;
  naming_.last_sequence = sequence;
  naming_.records = 0;
}

// Starts a capture of dir/name at the present local time and writes its
// header, under a name not taken yet: an existing file is never opened
// again. fresh (the field settings): a name is never used twice within one
// second, and a capture whose header failed is removed again; otherwise it
// is left open in *fd for the caller to close. Returns 0 with the capture in
// *fd, kCaptureFailed or kCaptureNextSecond.
int Capture::start(const char* dir, const char* name, bool fresh, unique_fd* fd) {
  fd->reset();
  time_t when = time(nullptr);
  // Within the same second as the last capture the numbers go on from its
  // own, so a removed older name is never taken again.
  bool same_name = strcmp(naming_.dir, dir != nullptr ? dir : "") == 0 &&
                   strcmp(naming_.name, name != nullptr ? name : "") == 0;
  unsigned sequence =
      fresh && same_name && when == naming_.last_when && naming_.file_name[0] != '\0'
          ? naming_.last_sequence + 1
          : 0;
  char path[kPathMax];
  char host_path[PATH_MAX];
  for (;; ++sequence) {
    bool is_default_dir = false;
    NameSuffix suffix = {sequence, settings_.filtered};
    int needed;
    if (build_capture_path(dir, name, when, suffix, path, sizeof(path), &is_default_dir, &needed) <
        0) {
      // A numbered name that does not fit waits for the next second, whose
      // first name needs no number (said once, at init).
      if (needed >= 0 && sequence > 0) return kCaptureNextSecond;
      if (needed >= 0) ALOGE("file path too long : %d bytes, at most %zu", needed, kPathMax - 1);
      return kCaptureFailed;
    }
    // Only the fixed device directory is resolved for the host, a caller's
    // directory never is.
    if (is_default_dir) {
      if (bt_sysroot_path(path, host_path, sizeof(host_path)) == nullptr) {
        int err = errno;
        ALOGD("open file(%s)", path);
        ALOGD("Open file failed : errno=%d, %s", err, strerror(err));
        return kCaptureFailed;
      }
    } else {
      snprintf(host_path, sizeof(host_path), "%s", path);
    }
    // A file already there, an earlier capture of the same name among
    // them, is never opened: its name is taken.
    int opened = TEMP_FAILURE_RETRY(open(host_path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0664));
    int err = errno;
    fd->reset(opened);
    if (!fd->ok() && err == EEXIST && sequence < kMaxSequence) continue;
    // The line shows the path as the system names it.
    ALOGD("open file(%s)", path);
    if (!fd->ok()) {
      ALOGD("Open file failed : errno=%d, %s", err, strerror(err));
      return kCaptureFailed;
    }
    if (!write_file_header(fd->get())) {
      if (fresh) {
        // A file without its header is no capture: it goes again.
        fd->reset();
        unlink(host_path);
      }
      return kCaptureFailed;
    }
    remember(dir, name, host_path, when, sequence);
    return 0;
  }
}

int Capture::dbgFileCreate(const char* dir, const char* name) {
  unique_fd fd;
  int r = start(dir, name, fresh_names(settings_), &fd);
  // The name of this second is taken and a numbered one does not fit: the
  // next second's name is free (a name that collides with an earlier time
  // of day may take one more).
  for (int tries = 0; r == kCaptureNextSecond && tries < 2; ++tries) {
    sleep_to_next_second();
    r = start(dir, name, fresh_names(settings_), &fd);
  }
  if (r == kCaptureNextSecond) {
    ALOGD("Open file failed : errno=%d, %s", EEXIST, strerror(EEXIST));
  }
  // A capture whose header failed stays open for close() to close.
  fd_ = std::move(fd);
  return r == 0 ? 0 : -1;
}

int Capture::dbgWriteRecord(int direction, const uint8_t* type, const void* data, size_t data_len,
                            uint32_t packet_len, LiveStream* stream, size_t* data_written) {
  *data_written = 0;
  if (!fd_.ok()) return kRecordNoFile;
  rotate_if_full();

  size_t type_len = type != nullptr ? 1 : 0;
  BtsnoopRecordHeader header;
  put_be32(header.full_length, packet_len);
  put_be32(header.included_length, static_cast<uint32_t>(type_len + data_len));
  put_be32(header.flags, direction == kDirReceived ? kFlagReceived : kFlagSent);
  put_be32(header.drops, 0);
  int64_t ts = microseconds_since_2000();
  put_be64(header.timestamp, static_cast<uint64_t>(ts) + kYear0To2000Us);
  // The two debug lines of every record: asked once whether they are shown,
  // as each would ask (the answer in a record's call is the same).
  IF_ALOGD() {
    const uint8_t* t = header.timestamp;
    ALOGD("ts=%llu", static_cast<unsigned long long>(ts));
    ALOGD("ucTemp[16~23]=%u, %u, %u, %u, %u, %u, %u, %u", t[0], t[1], t[2], t[3], t[4], t[5], t[6],
          t[7]);
  }

  // The packet's first bytes with its secrets and addresses taken out, when
  // the settings ask for it; the rest as the transport gave it.
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  MaskedHead head;
  if (!head.take(type, bytes, data_len, settings_)) {
    ALOGE("packet not logged : no memory to mask %zu bytes", data_len);
    return kRecordFailed;
  }
  const struct iovec parts[] = {
      {&header, sizeof(header)},
      {const_cast<uint8_t*>(type), type_len},
      {const_cast<uint8_t*>(head.bytes()), head.size()},
      {const_cast<uint8_t*>(bytes) + head.size(), data_len - head.size()}};
  size_t total = sizeof(header) + type_len + data_len;
  size_t n = write_parts(fd_.get(), parts, 4);
  if (n == total) {
    *data_written = data_len;
    ++naming_.records;
    stream->record(parts, 4, total);
    return kRecordWritten;
  }
  // A cut record would make every later one unreadable: it is taken back,
  // or the capture is lost when that cannot be done.
  size_t before_data = sizeof(header) + type_len;
  if (take_back_record(n)) return kRecordFailed;
  if (n > before_data) *data_written = n - before_data;
  return kRecordCaptureLost;
}

// Removes the last written bytes of a record that could not be completed, so
// the capture ends on a whole record. Returns true when taken back.
bool Capture::take_back_record(size_t written) {
  if (written == 0) return true;
  off_t end = lseek(fd_.get(), 0, SEEK_CUR);
  off_t start = end - static_cast<off_t>(written);
  if (end >= 0 && start < 0) errno = EINVAL;
  if (end < 0 || start < 0 || ftruncate(fd_.get(), start) != 0 ||
      lseek(fd_.get(), start, SEEK_SET) != start) {
    int err = errno;
    ALOGE("cut record not taken back, capture closed : err=%s, errno=%d", strerror(err), err);
    return false;
  }
  ALOGE("cut record taken back : %zu bytes", written);
  return true;
}

void Capture::start_removal() {
  if (settings_.max_files == 0) return;
  removal_.start(settings_.max_files, naming_);
}

void Capture::close() {
  removal_.stop();
  fd_.reset();
  // The settings belong to the capture; the last name stays known, so a
  // capture within the same second is numbered on from it.
  settings_ = CaptureSettings{};
  naming_.records = 0;
  naming_.waiting = false;
}

}  // namespace snifflog
