// The capture: the open btsnoop file, where it lives and how it is named,
// its rotation and the removal of old captures, and the settings it was
// started with.
#pragma once

#include <android-base/unique_fd.h>
#include <limits.h>
#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>
#include <time.h>

#include <condition_variable>
#include <mutex>

#include "capture_name.h"
#include "capture_settings.h"

namespace snifflog {

class LiveStream;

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

// Removal of the oldest captures of the open name beyond max_files, on a
// thread of its own so that the transport never waits for the folder. The
// transport's thread names a capture while holding mu_, so a pass, which
// looks at the open capture before each removal, never removes a capture
// that is just being started.
class CaptureRemoval {
 public:
  CaptureRemoval() = default;
  ~CaptureRemoval() { stop(); }
  CaptureRemoval(const CaptureRemoval&) = delete;
  CaptureRemoval& operator=(const CaptureRemoval&) = delete;

  // Starts the thread for captures like the one naming tells of and asks
  // for a first pass; when no thread can be started, the pass is made here
  // and every later one too.
  void start(uint32_t max_files, const CaptureNaming& naming);
  // Finishes a pass that was asked for and ends the thread.
  void stop();
  // Runs open_next, which names and opens the next capture, while no pass
  // looks at the folder; when it opened one (a result of 0 or more), takes
  // over from naming where that capture lives. Returns open_next's result.
  template <typename OpenNext>
  int while_naming(const CaptureNaming& naming, OpenNext open_next) {
    std::lock_guard<std::mutex> lock(mu_);
    int r = open_next();
    if (r >= 0) publish(naming);
    return r;
  }
  // Asks the thread for a pass; without the thread the pass is made here.
  void request_pass();

 private:
  // A file's device and inode numbers as struct stat holds them: on 32-bit
  // Android they are 64 bits wide where dev_t and ino_t are 32.
  using StatDev = decltype(stat::st_dev);
  using StatIno = decltype(stat::st_ino);
  struct FileId {
    StatDev dev;
    StatIno ino;
  };
  enum class Report { kNamed, kKnown, kUnnamed };
  // Files that could not be removed are named once each, up to this many;
  // the ones beyond are counted, and the count is said when it changes.
  static constexpr size_t kReportedMax = 16;

  static void* main(void* self);
  void run();
  void publish(const CaptureNaming& naming);  // mu_ held
  void ask_for_pass();                        // mu_ held
  void remove_old_captures();
  Report report_of(StatDev dev, StatIno ino);

  std::mutex mu_;
  std::condition_variable wake_;
  bool running_ = false;
  bool pending_ = false;
  bool stopping_ = false;
  pthread_t thread_;
  uint32_t max_files_ = 0;
  char host_dir_[PATH_MAX] = "";
  char base_[kPathMax] = "";
  char open_name_[kPathMax] = "";  // never removed, also once closed
  // Kept for the life of the process, so a file is named once only.
  FileId reported_[kReportedMax];
  size_t reported_count_ = 0;
  size_t unnamed_said_ = 0;
};

// Directions of Capture::dbgWriteRecord.
constexpr int kDirReceived = 0;
constexpr int kDirSent = 1;

// Results of Capture::dbgWriteRecord.
constexpr int kRecordNoFile = -1;
constexpr int kRecordWritten = 0;
constexpr int kRecordFailed = 1;  // a write failed; nothing of the record is left
// A write failed and the cut record could not be taken back: records after
// it could not be read, so the caller closes the capture (and with it the
// stream), then treats the record as failed.
constexpr int kRecordCaptureLost = 2;

// The open capture and what it was started with. It lives from init to
// deinit; the last name stays known beyond, for the numbering of the next.
class Capture {
 public:
  Capture() = default;
  ~Capture() { close(); }
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  bool is_open() const { return fd_.ok(); }
  int fd() const { return fd_.get(); }
  const CaptureSettings& settings() const { return settings_; }

  // Reads the settings that the next capture is started with; false (after
  // a line) when they cannot be used.
  bool read_settings() { return read_capture_settings(&settings_); }

  // Creates the capture of dir/name at the present local time and writes
  // its header, under a name not taken yet. Returns 0, or -1 (the capture
  // may then still be open; close() closes it).
  int dbgFileCreate(const char* dir, const char* name);

  // Starts the removal of old captures, when the settings bound them.
  void start_removal();

  // Writes one record for a packet of packet_len bytes: the header, then
  // the H4 type byte when type is given apart from the data, then data_len
  // bytes of data, and hands the record written whole to stream. The
  // included length is what is written. *data_written gets the number of
  // the data_len bytes that stay in the capture.
  int dbgWriteRecord(int direction, const uint8_t* type, const void* data, size_t data_len,
                     uint32_t packet_len, LiveStream* stream, size_t* data_written);

  // Ends the removal of old captures, closes the file and forgets the
  // settings; the last name stays known, so a capture within the same
  // second is numbered on from it.
  void close();

 private:
  // Results of start besides 0.
  static constexpr int kCaptureFailed = -1;
  // Within this second the capture would need a numbered name, which does
  // not fit the path buffer; the next second's name does.
  static constexpr int kCaptureNextSecond = -2;

  int start(const char* dir, const char* name, bool fresh, android::base::unique_fd* fd);
  void remember(const char* dir, const char* name, const char* host_path, time_t when,
                unsigned sequence);
  void rotate_if_full();
  bool take_back_record(size_t written);

  android::base::unique_fd fd_;
  CaptureSettings settings_ = {};
  CaptureNaming naming_ = {};
  CaptureRemoval removal_;
};

}  // namespace snifflog
