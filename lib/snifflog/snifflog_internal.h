// Internals of the sniffer log, shared by its source files only.
#pragma once

#include <android/log.h>
#include <cutils/properties.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/uio.h>
#include <time.h>

#include <atomic>
#include <mutex>

#include "hci_redact.h"

#define SNIFF_TAG "BTSNIFF"
#define SNIFF_LOG(prio, ...) __android_log_print(prio, SNIFF_TAG, __VA_ARGS__)
#define SNIFF_LOGD(...) SNIFF_LOG(ANDROID_LOG_DEBUG, __VA_ARGS__)
#define SNIFF_LOGE(...) SNIFF_LOG(ANDROID_LOG_ERROR, __VA_ARGS__)

namespace snifflog {

// Held by init, deinit, writePacket and readPacket for the whole of the
// call: the transport sends on one thread and receives on another, and each
// record goes whole and in its turn into the capture and to the stream.
extern std::mutex g_record_lock;

// Descriptor of the open capture, -1 when none.
extern int g_hSnifferLogFile;
// 1 after an init that created the capture, 0 after deinit.
extern int g_bSnifferEnabled;

constexpr const char* kDefaultDir = "/data/@btzem/";
constexpr const char* kDefaultName = "hci_sniffer_log";
// The capture's path as the system names it, terminator included.
constexpr size_t kPathMax = 256;
// The longest packet an HCI transport carries, its H4 type byte included:
// an ACL packet with its 4-byte header and 65535 bytes of data.
constexpr size_t kLongestPacket = 1 + 4 + 65535;

// The settings read in init beside the switch. All zero: captures exactly as
// without them.
struct CaptureSettings {
  uint32_t max_packets;  // records per capture, 0: no limit
  uint32_t max_files;    // captures of the name kept, 0: no limit
  bool filtered;         // data packets cut to their headers
  RedactOptions redact;  // secrets zeroed, addresses replaced (filtered: secrets always)
  PseudonymKey key;      // this session's address pseudonyms, drawn by init
};
extern CaptureSettings g_settings;

// Reads the settings' properties; a value that is not a count is logged
// and taken as unset. Draws the session's pseudonym key when addresses are
// to be replaced; false (after a line) when no key could be drawn.
bool read_capture_settings(CaptureSettings* settings);

// A property value as a log line shows it: what cannot be printed, and the
// backslash, escaped, so the value stays one line and reads back unchanged.
// A value of the platform's largest size fits kEscapedValueMax bytes.
constexpr size_t kEscapedValueMax = 4 * PROPERTY_VALUE_MAX;
void escape_value(const char* value, char* out, size_t out_size);

// With any setting on, a name is never used twice within one second, also
// when the earlier capture of that name has been removed.
inline bool fresh_names(const CaptureSettings& s) {
  return s.max_packets > 0 || s.max_files > 0 || s.filtered;
}

// What follows the local time in a capture's name.
struct NameSuffix {
  unsigned sequence;  // 0: none; n: "_n", the n+1st capture within one second
  bool filtered;      // ".filtered" before ".log"
};

// Later captures within one second are numbered up to this.
constexpr unsigned kMaxSequence = 9999;

// Builds "<dir>/<name>_log<local time of when>[_<n>][.filtered].log" into
// out. Returns the length, or -1 when the path does not fit (out is then
// empty; *needed has the length it would have had, or -1 when the local
// time failed). *is_default_dir tells whether the fixed device directory was
// used.
int build_capture_path(const char* dir, const char* name, time_t when, const NameSuffix& suffix,
                       char* out, size_t out_size, bool* is_default_dir, int* needed);

// The length of the longest path that captures of dir/name can have: the
// longest local time and the highest number.
size_t longest_capture_path(const char* dir, const char* name, bool filtered);

// What a file name tells when it is a capture of the given base name.
struct CaptureNameInfo {
  size_t stamp_length;  // digits of the local time
  const char* stamp;    // into the name
  unsigned sequence;
};

// True when file_name is one of this library's captures of the base name
// (filtered or not); only such files are ever removed.
bool parse_capture_name(const char* file_name, const char* base, CaptureNameInfo* info);

// Where the captures of the open name live, and which one is written.
struct CaptureNaming {
  char dir[kPathMax];        // the caller's directory, "" for the default
  char name[kPathMax];       // the caller's base name, "" for the default
  char host_dir[PATH_MAX];   // the folder that holds the captures on this machine
  char base[kPathMax];       // the base name's last part: what the file names start with
  char file_name[kPathMax];  // the open capture's file name within host_dir
  time_t last_when;          // local time in the last name
  unsigned last_sequence;    // its suffix number
  uint32_t records;          // records in the open capture
  bool waiting;              // the next capture waits for the clock's next second
};
extern CaptureNaming g_naming;

// Writes the parts (at most four) to fd whole, going on after partial
// writes and EINTR. Returns the number of bytes written; a failed write is
// logged.
size_t write_parts(int fd, const struct iovec* parts, int count);

// Writes len bytes, going on after partial writes. Returns the number of
// bytes written, or -1 when no capture is open.
int dbgWrite(const void* data, size_t len);

// Results of start_capture besides a descriptor.
constexpr int kCaptureFailed = -1;
// Within this second the capture would need a numbered name, which does not
// fit the path buffer; the next second's name does.
constexpr int kCaptureNextSecond = -2;

// Starts a capture of dir/name at the present local time and writes its
// header, under a name not taken yet: an existing file is never opened
// again. fresh (the field settings): a name is never used twice within one
// second, and a capture whose header failed is removed again; otherwise its
// descriptor is left in *left_open for the caller to close. Returns its
// descriptor, kCaptureFailed or kCaptureNextSecond.
int start_capture(const char* dir, const char* name, bool fresh, int* left_open);

// Creates the capture and writes its header. Returns 0, or -1 (the capture
// may then still be open; the caller closes it).
int dbgFileCreate(const char* dir, const char* name);

// Starts the next capture when the open one holds max_packets records. When
// the next one cannot be made, the records go on into the open one.
void rotate_if_full();

// Removal of the oldest captures of the open name beyond max_files, on a
// thread of its own so that the transport never waits for the folder.
// Starts that thread (when max_files is set) and asks for a first pass.
void removal_start();
// Finishes a pass that was asked for and ends the thread.
void removal_stop();

// Starts a thread of the library's own, which takes no signal meant for the
// transport's process. Returns pthread_create's result.
inline int start_library_thread(pthread_t* thread, void* (*main)(void*)) {
  sigset_t all;
  sigset_t old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  int rc = pthread_create(thread, nullptr, main, nullptr);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return rc;
}

// Directions of dbgWriteRecord.
constexpr int kDirReceived = 0;
constexpr int kDirSent = 1;

// Results of dbgWriteRecord.
constexpr int kRecordNoFile = -1;
constexpr int kRecordWritten = 0;
constexpr int kRecordFailed = 1;  // a write failed; nothing of the record is left

// Writes one record for a packet of packet_len bytes: the header, then the
// H4 type byte when type is given apart from the data, then data_len bytes
// of data. The included length is what is written. *data_written gets the
// number of the data_len bytes that stay in the capture.
int dbgWriteRecord(int direction, const uint8_t* type, const void* data, size_t data_len,
                   uint32_t packet_len, size_t* data_written);

// Bytes of a packet's body (what follows its H4 type byte) that a filtered
// capture keeps: commands and events whole, data packets their headers.
size_t filtered_body_length(uint8_t h4_type, const uint8_t* body, size_t body_len);

// The first bytes of a record's data as the capture shows them when the
// settings take secrets or addresses out: a masked copy of as many bytes as
// masking changes. Most packets need none (size 0: the packet goes as the
// transport gave it).
class MaskedHead {
 public:
  MaskedHead() = default;
  MaskedHead(const MaskedHead&) = delete;
  MaskedHead& operator=(const MaskedHead&) = delete;
  ~MaskedHead() { delete[] large_; }

  // data[0, len) are the record's data: the H4 type byte first, unless
  // type is given apart. False when a copy was needed and could not be
  // made (no memory): the caller must not write the packet.
  bool take(const uint8_t* type, const uint8_t* data, size_t len, const CaptureSettings& settings);
  const uint8_t* bytes() const { return large_ != nullptr ? large_ : small_; }
  size_t size() const { return size_; }

 private:
  // Every field of a well-formed command or event lies within its first
  // 258 bytes; only malformed packets need more.
  static constexpr size_t kSmall = 260;
  uint8_t small_[kSmall];
  uint8_t* large_ = nullptr;
  size_t size_ = 0;
};

// Removes the last written bytes of a record that could not be completed, so
// the capture ends on a whole record. When that fails the capture is closed:
// records after a cut one could not be read. Returns true when taken back.
bool take_back_record(size_t written);

// Closes the capture (if open) and its live stream, and turns logging off,
// without a log line.
void close_capture();

// deinit with g_record_lock held.
void deinit_locked();

// The live stream of the capture, on the abstract name that the property
// persist.bt.virtualsniff.stream gives (none when unset or empty). Started
// after the capture's file; a name that is taken leaves the stream off.
void stream_start();
// Closes the viewers and the socket and ends the stream's thread.
void stream_stop();
// Moves the stream's positions on by bytes, as if that many had been
// streamed, while the viewers stay where they joined: what days of traffic
// do to the positions, in a moment. Called with g_record_lock held; false
// when the stream is off or its thread did not answer.
bool stream_skip_positions(uint64_t bytes);

// Viewers connected to the stream.
extern std::atomic<int> g_stream_clients;
// Hands a record written to the capture to the stream's thread.
void stream_put(const struct iovec* parts, int count, size_t total);
inline void stream_record(const struct iovec* parts, int count, size_t total) {
  if (g_stream_clients.load(std::memory_order_acquire) > 0) stream_put(parts, count, total);
}

}  // namespace snifflog
