// The capture file: creation with its header, and records written straight
// to the descriptor without buffering.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <sys/time.h>
#include <unistd.h>

#include "btplatform/sysroot.h"
#include "btsnoop_format.h"
#include "snifflog.h"
#include "snifflog_internal.h"

namespace snifflog {

int g_hSnifferLogFile = -1;
int g_bSnifferEnabled = 0;

namespace {

// Microseconds since 2000-01-01 00:00:00 UTC of the wall clock.
int64_t microseconds_since_2000() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return (static_cast<int64_t>(tv.tv_sec) - kUnixTo2000Seconds) * 1000000 + tv.tv_usec;
}

}  // namespace

int dbgWrite(const void* data, size_t len) {
  if (g_hSnifferLogFile < 0) {
    SNIFF_LOGE("g_hSnifferLogFile is not opened");
    return -1;
  }
  const uint8_t* p = static_cast<const uint8_t*>(data);
  size_t done = 0;
  while (done < len) {
    ssize_t n = write(g_hSnifferLogFile, p + done, len - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int err = n < 0 ? errno : 0;
      SNIFF_LOGE("dbgWrite failed : nWritten=%d, err=%s, errno=%d", static_cast<int>(n),
                 strerror(err), err);
      break;
    }
    done += static_cast<size_t>(n);
  }
  return static_cast<int>(done);
}

int dbgFileCreate(const char* dir, const char* name) {
  char path[kPathMax];
  bool is_default_dir = false;
  if (build_capture_path(dir, name, path, sizeof(path), &is_default_dir) < 0) return -1;
  // The line shows the path as the system names it; only the fixed device
  // directory is resolved for the host, a caller's directory never is.
  SNIFF_LOGD("open file(%s)", path);
  char host_path[PATH_MAX];
  const char* open_path = path;
  if (is_default_dir) {
    if (bt_sysroot_path(path, host_path, sizeof(host_path)) == nullptr) {
      int err = errno;
      SNIFF_LOGD("Open file failed : errno=%d, %s", err, strerror(err));
      return -1;
    }
    open_path = host_path;
  }

  // An older capture of the same name (two captures within one second) is
  // cut, so the new one never carries the tail of the old.
  int fd;
  do {
    fd = open(open_path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0664);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    int err = errno;
    SNIFF_LOGD("Open file failed : errno=%d, %s", err, strerror(err));
    return -1;
  }
  g_hSnifferLogFile = fd;

  BtsnoopFileHeader header;
  memcpy(header.identification, "btsnoop", 8);
  put_be32(header.version, kBtsnoopVersion);
  put_be32(header.datalink, kDatalinkHciUart);
  if (dbgWrite(header.identification, sizeof(header.identification)) !=
      static_cast<int>(sizeof(header.identification))) {
    SNIFF_LOGD("write fileId failed");
    return -1;
  }
  if (dbgWrite(header.version, sizeof(header.version)) != static_cast<int>(sizeof(header.version))) {
    SNIFF_LOGD("write fileVer failed");
    return -1;
  }
  if (dbgWrite(header.datalink, sizeof(header.datalink)) !=
      static_cast<int>(sizeof(header.datalink))) {
    SNIFF_LOGD("write fileType failed");
    return -1;
  }
  return 0;
}

int dbgWriteRecord(int direction, const void* data, size_t data_len, uint32_t packet_len) {
  if (g_hSnifferLogFile < 0) return kRecordNoFile;

  BtsnoopRecordHeader header;
  put_be32(header.full_length, packet_len);
  put_be32(header.included_length, packet_len);
  put_be32(header.flags, direction == kDirReceived ? kFlagReceived : kFlagSent);
  put_be32(header.drops, 0);
  int64_t ts = microseconds_since_2000();
  put_be64(header.timestamp, static_cast<uint64_t>(ts) + kYear0To2000Us);
  const uint8_t* t = header.timestamp;
  SNIFF_LOGD("ts=%llu", static_cast<unsigned long long>(ts));
  SNIFF_LOGD("ucTemp[16~23]=%u, %u, %u, %u, %u, %u, %u, %u", t[0], t[1], t[2], t[3], t[4], t[5],
             t[6], t[7]);

  int n = dbgWrite(&header, sizeof(header));
  if (n < 0) {
    deinit();
    return kRecordNoFile;
  }
  if (static_cast<size_t>(n) < sizeof(header)) {
    // The rest of the record is skipped: its data after a cut header would
    // make every later record unreadable.
    take_back_record(static_cast<size_t>(n));
    return kRecordFailed;
  }
  n = dbgWrite(data, data_len);
  if (n < 0) {
    deinit();
    return kRecordNoFile;
  }
  if (static_cast<size_t>(n) < data_len) {
    take_back_record(sizeof(header) + static_cast<size_t>(n));
    return kRecordFailed;
  }
  return kRecordWritten;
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
    deinit();
    return false;
  }
  SNIFF_LOGE("cut record taken back : %zu bytes", written);
  return true;
}

void close_capture() {
  if (g_hSnifferLogFile >= 0) close(g_hSnifferLogFile);
  g_hSnifferLogFile = -1;
  g_bSnifferEnabled = 0;
}

}  // namespace snifflog
