// The sniffer log's interface: switched by the system property, one record
// per HCI packet. One object holds the capture and its live stream; the
// exported functions take its record lock and hand over to it.
#define LOG_TAG "BTSNIFF"

#include "snifflog.h"

#include <android-base/no_destructor.h>
#include <cutils/properties.h>
#include <log/log.h>
#include <stdint.h>
#include <string.h>

#include <mutex>

#include "bt_export.h"
#include "capture.h"
#include "live_stream.h"
#include "record_filter.h"

namespace snifflog {

namespace {

constexpr const char* kSniffProperty = "persist.bt.virtualsniff";
// The longest packet an HCI transport carries, its H4 type byte included:
// an ACL packet with its 4-byte header and 65535 bytes of data.
constexpr size_t kLongestPacket = 1 + 4 + 65535;

// Bytes that are not there, or a packet longer than any HCI transport
// carries (extra: the type byte given apart from the data).
bool refuse_packet(const char* who, const void* data, int len, int extra) {
  if (len >= 0 && static_cast<size_t>(len) + static_cast<size_t>(extra) <= kLongestPacket &&
      (data != nullptr || len == 0)) {
    return false;
  }
  ALOGE("%s refused : data=%s, len=%d", who, data != nullptr ? "set" : "NULL", len);
  return true;
}

// Numbered names (a later capture within one second, or a name an earlier
// time of day already took) must fit the path buffer as well as the first:
// said once, at init, when the longest of them does not.
void check_longest_name(const char* dir, const char* name, bool filtered) {
  size_t longest = longest_capture_path(dir, name, filtered);
  if (longest >= kPathMax) {
    ALOGE(
        "file path too long for numbered captures : %zu bytes, at most %zu; a capture "
        "waits for the next second instead",
        longest, kPathMax - 1);
  }
}

// The library's state: the capture, its live stream and whether logging is
// on, behind the record lock. The transport sends on one thread and
// receives on another; the lock is held for the whole of each call, so each
// record goes whole and in its turn into the capture and to the stream.
class SniffLog {
 public:
  int init(const char* dir, const char* name);
  void deinit();
  int writePacket(const void* data, int len);
  int readPacket(int type, const void* data, int len);
  bool skip_stream_positions(uint64_t bytes);

 private:
  void close_capture();
  void deinit_locked();
  int write_record(int direction, const uint8_t* type, const void* data, size_t data_len,
                   uint32_t packet_len, size_t* data_written);

  std::mutex record_lock_;
  // On after an init that created the capture, off after deinit.
  bool enabled_ = false;
  Capture capture_;
  LiveStream stream_;
};

// Closes the capture (if open) and its live stream, and turns logging off,
// without a log line.
void SniffLog::close_capture() {
  stream_.stop();
  capture_.close();
  enabled_ = false;
}

void SniffLog::deinit_locked() {
  ALOGE("deinit");
  close_capture();
}

int SniffLog::init(const char* dir, const char* name) {
  std::lock_guard<std::mutex> lock(record_lock_);
  char value[PROPERTY_VALUE_MAX];
  memset(value, 0, sizeof(value));
  int len = property_get(kSniffProperty, value, "0");
  ALOGD("persist.bt.virtualsniff : len=%d, %s", len, value);
  ALOGD("[VS] init(%s, %s)\n", dir != nullptr ? dir : "NULL", name != nullptr ? name : "NULL");
  if (len <= 0 || value[0] == '0') return 0;

  // A capture still open is finished before the next one starts, so its
  // descriptor is not lost. With the property off it goes on as it was.
  if (capture_.is_open()) {
    ALOGD("close previous file(fd=%d)", capture_.fd());
    close_capture();
  }
  if (!capture_.read_settings()) {
    deinit_locked();
    return -1;
  }
  if (capture_.dbgFileCreate(dir, name) < 0) {
    ALOGE("dbgFileCreate failed");
    deinit_locked();
    return -1;
  }
  check_longest_name(dir, name, capture_.settings().filtered);
  capture_.start_removal();
  stream_.start();
  enabled_ = true;
  return 0;
}

void SniffLog::deinit() {
  std::lock_guard<std::mutex> lock(record_lock_);
  deinit_locked();
}

// One record into the capture and to the stream. A capture that a cut
// record left unreadable is closed with its stream, as deinit does.
int SniffLog::write_record(int direction, const uint8_t* type, const void* data, size_t data_len,
                           uint32_t packet_len, size_t* data_written) {
  int r =
      capture_.dbgWriteRecord(direction, type, data, data_len, packet_len, &stream_, data_written);
  if (r != kRecordCaptureLost) return r;
  deinit_locked();
  return kRecordFailed;
}

int SniffLog::writePacket(const void* data, int len) {
  std::lock_guard<std::mutex> lock(record_lock_);
  if (!enabled_) return -1;
  if (refuse_packet("writePacket", data, len, 0)) return -1;
  const uint8_t* packet = static_cast<const uint8_t*>(data);
  size_t kept = static_cast<size_t>(len);
  if (capture_.settings().filtered && len > 0) {
    kept = 1 + filtered_body_length(packet[0], packet + 1, kept - 1);
  }
  size_t written = 0;
  int r = write_record(kDirSent, nullptr, data, kept, static_cast<uint32_t>(len), &written);
  // A failed write has been logged and the capture kept whole; the packet
  // itself is no failure of the caller's.
  return r == kRecordNoFile ? -1 : 0;
}

int SniffLog::readPacket(int type, const void* data, int len) {
  std::lock_guard<std::mutex> lock(record_lock_);
  if (!enabled_) return -1;
  if (refuse_packet("readPacket", data, len, 1)) return -1;
  // The record's data are the H4 packet type and then the packet.
  uint8_t h4_type = static_cast<uint8_t>(type & 0xff);
  size_t kept = static_cast<size_t>(len);
  if (capture_.settings().filtered) {
    kept = filtered_body_length(h4_type, static_cast<const uint8_t*>(data), kept);
  }
  size_t written = 0;
  int r =
      write_record(kDirReceived, &h4_type, data, kept, static_cast<uint32_t>(len) + 1, &written);
  if (r == kRecordNoFile) return -1;
  // A packet cut on purpose by the filtered mode went out as that mode
  // writes it.
  if (r == kRecordWritten) return len;
  // Nothing of a failed record stays, unless it could not be taken back.
  return static_cast<int>(written);
}

bool SniffLog::skip_stream_positions(uint64_t bytes) {
  std::lock_guard<std::mutex> lock(record_lock_);
  return stream_.skip_positions(bytes);
}

// One for the process, from the library's load to the process's end: a
// thread of the transport may still log while the process exits, so it is
// never destroyed.
SniffLog& sniff_log() {
  static android::base::NoDestructor<SniffLog> log;
  return *log;
}

}  // namespace

bool skip_stream_positions_for_test(uint64_t bytes) {
  return sniff_log().skip_stream_positions(bytes);
}

}  // namespace snifflog

BT_EXTERN_C BT_EXPORT int init(const char* dir, const char* name) {
  return snifflog::sniff_log().init(dir, name);
}

BT_EXTERN_C BT_EXPORT void deinit(void) { snifflog::sniff_log().deinit(); }

BT_EXTERN_C BT_EXPORT int writePacket(const void* data, int len) {
  return snifflog::sniff_log().writePacket(data, len);
}

BT_EXTERN_C BT_EXPORT int readPacket(int type, const void* data, int len) {
  return snifflog::sniff_log().readPacket(type, data, len);
}
