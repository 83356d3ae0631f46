// The sniffer log's interface: switched by the system property, one record
// per HCI packet.
#include "snifflog.h"

#include <cutils/properties.h>
#include <limits.h>
#include <stdint.h>
#include <string.h>

#include "bt_export.h"
#include "snifflog_internal.h"

using snifflog::g_bSnifferEnabled;
using snifflog::g_hSnifferLogFile;

namespace {

constexpr const char* kSniffProperty = "persist.bt.virtualsniff";

// Bytes that are not there, or a packet longer than any HCI transport
// carries (extra: the type byte given apart from the data).
bool refuse_packet(const char* who, const void* data, int len, int extra) {
  if (len >= 0 && static_cast<size_t>(len) + static_cast<size_t>(extra) <= snifflog::kLongestPacket &&
      (data != nullptr || len == 0)) {
    return false;
  }
  SNIFF_LOGE("%s refused : data=%s, len=%d", who, data != nullptr ? "set" : "NULL", len);
  return true;
}

// Numbered names (a later capture within one second, or a name an earlier
// time of day already took) must fit the path buffer as well as the first:
// said once, at init, when the longest of them does not.
void check_longest_name(const char* dir, const char* name) {
  size_t longest = snifflog::longest_capture_path(dir, name, snifflog::g_settings.filtered);
  if (longest >= snifflog::kPathMax) {
    SNIFF_LOGE("file path too long for numbered captures : %zu bytes, at most %zu; a capture "
               "waits for the next second instead",
               longest, snifflog::kPathMax - 1);
  }
}

}  // namespace

BT_EXTERN_C BT_EXPORT int init(const char* dir, const char* name) {
  std::lock_guard<std::mutex> lock(snifflog::g_record_lock);
  char value[PROPERTY_VALUE_MAX];
  memset(value, 0, sizeof(value));
  int len = property_get(kSniffProperty, value, "0");
  SNIFF_LOGD("persist.bt.virtualsniff : len=%d, %s", len, value);
  SNIFF_LOGD("[VS] init(%s, %s)\n", dir != nullptr ? dir : "NULL", name != nullptr ? name : "NULL");
  if (len <= 0 || value[0] == '0') return 0;

  // A capture still open is finished before the next one starts, so its
  // descriptor is not lost. With the property off it goes on as it was.
  if (g_hSnifferLogFile >= 0) {
    SNIFF_LOGD("close previous file(fd=%d)", g_hSnifferLogFile);
    snifflog::close_capture();
  }
  if (!snifflog::read_capture_settings(&snifflog::g_settings)) {
    snifflog::deinit_locked();
    return -1;
  }
  if (snifflog::dbgFileCreate(dir, name) < 0) {
    SNIFF_LOGE("dbgFileCreate failed");
    snifflog::deinit_locked();
    return -1;
  }
  check_longest_name(dir, name);
  snifflog::removal_start();
  snifflog::stream_start();
  g_bSnifferEnabled = 1;
  return 0;
}

BT_EXTERN_C BT_EXPORT void deinit(void) {
  std::lock_guard<std::mutex> lock(snifflog::g_record_lock);
  snifflog::deinit_locked();
}

BT_EXTERN_C BT_EXPORT int writePacket(const void* data, int len) {
  std::lock_guard<std::mutex> lock(snifflog::g_record_lock);
  if (!g_bSnifferEnabled) return -1;
  if (refuse_packet("writePacket", data, len, 0)) return -1;
  const uint8_t* packet = static_cast<const uint8_t*>(data);
  size_t kept = static_cast<size_t>(len);
  if (snifflog::g_settings.filtered && len > 0) {
    kept = 1 + snifflog::filtered_body_length(packet[0], packet + 1, kept - 1);
  }
  size_t written = 0;
  int r = snifflog::dbgWriteRecord(snifflog::kDirSent, nullptr, data, kept,
                                   static_cast<uint32_t>(len), &written);
  // A failed write has been logged and the capture kept whole; the packet
  // itself is no failure of the caller's.
  return r == snifflog::kRecordNoFile ? -1 : 0;
}

BT_EXTERN_C BT_EXPORT int readPacket(int type, const void* data, int len) {
  std::lock_guard<std::mutex> lock(snifflog::g_record_lock);
  if (!g_bSnifferEnabled) return -1;
  if (refuse_packet("readPacket", data, len, 1)) return -1;
  // The record's data are the H4 packet type and then the packet.
  uint8_t h4_type = static_cast<uint8_t>(type & 0xff);
  size_t kept = static_cast<size_t>(len);
  if (snifflog::g_settings.filtered) {
    kept = snifflog::filtered_body_length(h4_type, static_cast<const uint8_t*>(data), kept);
  }
  size_t written = 0;
  int r = snifflog::dbgWriteRecord(snifflog::kDirReceived, &h4_type, data, kept,
                                   static_cast<uint32_t>(len) + 1, &written);
  if (r == snifflog::kRecordNoFile) return -1;
  // A packet cut on purpose by the filtered mode went out as that mode
  // writes it.
  if (r == snifflog::kRecordWritten) return len;
  // Nothing of a failed record stays, unless it could not be taken back.
  return static_cast<int>(written);
}
