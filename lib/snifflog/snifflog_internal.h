// Internals of the sniffer log, shared by its source files only.
#pragma once

#include <android/log.h>
#include <stddef.h>
#include <stdint.h>

#define SNIFF_TAG "BTSNIFF"
#define SNIFF_LOG(prio, ...) __android_log_print(prio, SNIFF_TAG, __VA_ARGS__)
#define SNIFF_LOGD(...) SNIFF_LOG(ANDROID_LOG_DEBUG, __VA_ARGS__)
#define SNIFF_LOGE(...) SNIFF_LOG(ANDROID_LOG_ERROR, __VA_ARGS__)

namespace snifflog {

// Descriptor of the open capture, -1 when none.
extern int g_hSnifferLogFile;
// 1 after an init that created the capture, 0 after deinit.
extern int g_bSnifferEnabled;

constexpr const char* kDefaultDir = "/data/@btzem/";
constexpr const char* kDefaultName = "hci_sniffer_log";
// The capture's path as the system names it, terminator included.
constexpr size_t kPathMax = 256;

// Builds "<dir>/<name>_log<local time>.log" into out. Returns the length,
// or -1 when the path does not fit (out is then empty). *is_default_dir
// tells whether the fixed device directory was used.
int build_capture_path(const char* dir, const char* name, char* out, size_t out_size,
                       bool* is_default_dir);

// Writes len bytes, going on after partial writes. Returns the number of
// bytes written, or -1 when no capture is open.
int dbgWrite(const void* data, size_t len);

// Creates the capture and writes its header. Returns 0, or -1 (the capture
// may then still be open; the caller closes it).
int dbgFileCreate(const char* dir, const char* name);

// Directions of dbgWriteRecord.
constexpr int kDirReceived = 0;
constexpr int kDirSent = 1;

// Results of dbgWriteRecord.
constexpr int kRecordNoFile = -1;
constexpr int kRecordWritten = 0;
constexpr int kRecordFailed = 1;  // a write failed; nothing of the record is left

// Writes a record header for a packet of packet_len bytes, followed by the
// first data_len bytes of it.
int dbgWriteRecord(int direction, const void* data, size_t data_len, uint32_t packet_len);

// Removes the last written bytes of a record that could not be completed, so
// the capture ends on a whole record. When that fails the capture is closed:
// records after a cut one could not be read. Returns true when taken back.
bool take_back_record(size_t written);

// Closes the capture (if open) and turns logging off, without a log line.
void close_capture();

}  // namespace snifflog
