// The capture file: creation with its header, and records written straight
// to the descriptor without buffering.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/time.h>
#include <unistd.h>

#include "btplatform/sysroot.h"
#include "btsnoop_format.h"
#include "snifflog.h"
#include "snifflog_internal.h"

namespace snifflog {

std::mutex g_record_lock;
int g_hSnifferLogFile = -1;
int g_bSnifferEnabled = 0;
CaptureNaming g_naming;

namespace {

// Microseconds since 2000-01-01 00:00:00 UTC of the wall clock.
int64_t microseconds_since_2000() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return (static_cast<int64_t>(tv.tv_sec) - kUnixTo2000Seconds) * 1000000 + tv.tv_usec;
}

// Creates a capture file; a file already there, an earlier capture of the
// same name among them, is never opened: its name is taken.
int open_capture_file(const char* path) {
  int fd;
  do {
    fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0664);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Sleeps until the wall clock's next second, and a little past it: time()
// reads a clock that moves on at the system's tick.
void sleep_to_next_second() {
  constexpr long kPastTheSecondNs = 20 * 1000 * 1000;
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  long ns = 1000000000L - now.tv_nsec + kPastTheSecondNs;
  struct timespec pause = {ns / 1000000000L, ns % 1000000000L};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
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
      SNIFF_LOGD("%s", piece.failed);
      return false;
    }
  }
  return true;
}

// Keeps where the capture just opened lives, for the next one and for the
// removal of old ones.
void remember_capture(const char* dir, const char* name, const char* host_path, time_t when,
                      unsigned sequence) {
  // A rotation passes the kept texts themselves.
  if (dir != g_naming.dir) {
    snprintf(g_naming.dir, sizeof(g_naming.dir), "%s", dir != nullptr ? dir : "");
  }
  if (name != g_naming.name) {
    snprintf(g_naming.name, sizeof(g_naming.name), "%s", name != nullptr ? name : "");
  }
  const char* base = name != nullptr && name[0] != '\0' ? name : kDefaultName;
  const char* last = strrchr(base, '/');
  snprintf(g_naming.base, sizeof(g_naming.base), "%s", last != nullptr ? last + 1 : base);
  // The path always has a '/': the directory part ends with one.
  const char* slash = strrchr(host_path, '/');
  int dir_len = static_cast<int>(slash - host_path);
  snprintf(g_naming.host_dir, sizeof(g_naming.host_dir), "%.*s", dir_len > 0 ? dir_len : 1,
           host_path);
  snprintf(g_naming.file_name, sizeof(g_naming.file_name), "%s", slash + 1);
  g_naming.last_when = when;
  g_naming.last_sequence = sequence;
  g_naming.records = 0;
}

}  // namespace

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
    ssize_t n = writev(fd, next, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int err = n < 0 ? errno : 0;
      SNIFF_LOGE("dbgWrite failed : nWritten=%d, err=%s, errno=%d", static_cast<int>(n),
                 strerror(err), err);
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

int dbgWrite(const void* data, size_t len) {
  if (g_hSnifferLogFile < 0) {
    SNIFF_LOGE("g_hSnifferLogFile is not opened");
    return -1;
  }
  struct iovec part = {const_cast<void*>(data), len};
  return static_cast<int>(write_parts(g_hSnifferLogFile, &part, 1));
}

int start_capture(const char* dir, const char* name, bool fresh, int* left_open) {
  *left_open = -1;
  time_t when = time(nullptr);
  // Within the same second as the last capture the numbers go on from its
  // own, so a removed older name is never taken again.
  bool same_name = strcmp(g_naming.dir, dir != nullptr ? dir : "") == 0 &&
                   strcmp(g_naming.name, name != nullptr ? name : "") == 0;
  unsigned sequence =
      fresh && same_name && when == g_naming.last_when && g_naming.file_name[0] != '\0'
          ? g_naming.last_sequence + 1
          : 0;
  char path[kPathMax];
  char host_path[PATH_MAX];
  for (;; ++sequence) {
    bool is_default_dir = false;
    NameSuffix suffix = {sequence, g_settings.filtered};
    int needed;
    if (build_capture_path(dir, name, when, suffix, path, sizeof(path), &is_default_dir, &needed) <
        0) {
      // A numbered name that does not fit waits for the next second, whose
      // first name needs no number (said once, at init).
      if (needed >= 0 && sequence > 0) return kCaptureNextSecond;
      if (needed >= 0) SNIFF_LOGE("file path too long : %d bytes, at most %zu", needed, kPathMax - 1);
      return kCaptureFailed;
    }
    // Only the fixed device directory is resolved for the host, a caller's
    // directory never is.
    if (is_default_dir) {
      if (bt_sysroot_path(path, host_path, sizeof(host_path)) == nullptr) {
        int err = errno;
        SNIFF_LOGD("open file(%s)", path);
        SNIFF_LOGD("Open file failed : errno=%d, %s", err, strerror(err));
        return -1;
      }
    } else {
      snprintf(host_path, sizeof(host_path), "%s", path);
    }
    int fd = open_capture_file(host_path);
    int err = errno;
    if (fd < 0 && err == EEXIST && sequence < kMaxSequence) continue;
    // The line shows the path as the system names it.
    SNIFF_LOGD("open file(%s)", path);
    if (fd < 0) {
      SNIFF_LOGD("Open file failed : errno=%d, %s", err, strerror(err));
      return -1;
    }
    if (!write_file_header(fd)) {
      if (fresh) {
        // A file without its header is no capture: it goes again.
        close(fd);
        unlink(host_path);
      } else {
        *left_open = fd;
      }
      return -1;
    }
    remember_capture(dir, name, host_path, when, sequence);
    return fd;
  }
}

int dbgFileCreate(const char* dir, const char* name) {
  int left_open = -1;
  int fd = start_capture(dir, name, fresh_names(g_settings), &left_open);
  // The name of this second is taken and a numbered one does not fit: the
  // next second's name is free (a name that collides with an earlier time
  // of day may take one more).
  for (int tries = 0; fd == kCaptureNextSecond && tries < 2; ++tries) {
    sleep_to_next_second();
    fd = start_capture(dir, name, fresh_names(g_settings), &left_open);
  }
  if (fd == kCaptureNextSecond) {
    SNIFF_LOGD("Open file failed : errno=%d, %s", EEXIST, strerror(EEXIST));
  }
  // A capture whose header failed stays open for deinit to close.
  g_hSnifferLogFile = fd >= 0 ? fd : left_open;
  return fd >= 0 ? 0 : -1;
}

int dbgWriteRecord(int direction, const uint8_t* type, const void* data, size_t data_len,
                   uint32_t packet_len, size_t* data_written) {
  *data_written = 0;
  if (g_hSnifferLogFile < 0) return kRecordNoFile;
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
  if (__android_log_is_loggable(ANDROID_LOG_DEBUG, SNIFF_TAG, ANDROID_LOG_VERBOSE)) {
    const uint8_t* t = header.timestamp;
    SNIFF_LOGD("ts=%llu", static_cast<unsigned long long>(ts));
    SNIFF_LOGD("ucTemp[16~23]=%u, %u, %u, %u, %u, %u, %u, %u", t[0], t[1], t[2], t[3], t[4], t[5],
               t[6], t[7]);
  }

  // The packet's first bytes with its secrets and addresses taken out, when
  // the settings ask for it; the rest as the transport gave it.
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  MaskedHead head;
  if (!head.take(type, bytes, data_len, g_settings)) {
    SNIFF_LOGE("packet not logged : no memory to mask %zu bytes", data_len);
    return kRecordFailed;
  }
  const struct iovec parts[] = {{&header, sizeof(header)},
                                {const_cast<uint8_t*>(type), type_len},
                                {const_cast<uint8_t*>(head.bytes()), head.size()},
                                {const_cast<uint8_t*>(bytes) + head.size(),
                                 data_len - head.size()}};
  size_t total = sizeof(header) + type_len + data_len;
  size_t n = write_parts(g_hSnifferLogFile, parts, 4);
  if (n == total) {
    *data_written = data_len;
    ++g_naming.records;
    stream_record(parts, 4, total);
    return kRecordWritten;
  }
  // A cut record would make every later one unreadable: it is taken back,
  // or the capture closed when that cannot be done.
  size_t before_data = sizeof(header) + type_len;
  if (!take_back_record(n) && n > before_data) *data_written = n - before_data;
  return kRecordFailed;
}

bool take_back_record(size_t written) {
  if (written == 0) return true;
  off_t end = lseek(g_hSnifferLogFile, 0, SEEK_CUR);
  off_t start = end - static_cast<off_t>(written);
  if (end >= 0 && start < 0) errno = EINVAL;
  if (end < 0 || start < 0 || ftruncate(g_hSnifferLogFile, start) != 0 ||
      lseek(g_hSnifferLogFile, start, SEEK_SET) != start) {
    int err = errno;
    SNIFF_LOGE("cut record not taken back, capture closed : err=%s, errno=%d", strerror(err), err);
    deinit_locked();
    return false;
  }
  SNIFF_LOGE("cut record taken back : %zu bytes", written);
  return true;
}

void close_capture() {
  stream_stop();
  removal_stop();
  if (g_hSnifferLogFile >= 0) close(g_hSnifferLogFile);
  g_hSnifferLogFile = -1;
  g_bSnifferEnabled = 0;
  // The settings belong to the capture; the last name stays known, so a
  // capture within the same second is numbered on from it.
  g_settings = CaptureSettings{};
  g_naming.records = 0;
  g_naming.waiting = false;
}

void deinit_locked() {
  SNIFF_LOGE("deinit");
  close_capture();
}

}  // namespace snifflog
