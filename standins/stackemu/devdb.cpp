// The stack server's device database "/data/@btzem/devdb": the emulator
// writes a few paired sample devices when it starts.
//
// Layout: u16 record count, 6 header bytes, then 40 slots of 168 bytes:
// address (6 bytes), one byte, the 16-byte link key, the rest of the slot.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include <android-base/file.h>
#include <android-base/unique_fd.h>

#include "btplatform/sysroot.h"

namespace emu {

namespace {

constexpr size_t kHeaderSize = 8;
constexpr size_t kSlotSize = 168;
constexpr size_t kSlots = 40;
constexpr size_t kFileSize = kHeaderSize + kSlots * kSlotSize;  // 6728

struct SampleDevice {
  uint8_t addr[6];
  uint8_t key[16];
};

const SampleDevice kSamples[] = {
    {{0x00, 0x1A, 0x7D, 0xDA, 0x71, 0x13},
     {0x3C, 0x11, 0x87, 0x5A, 0x02, 0xF4, 0x6D, 0x90, 0x21, 0xB7, 0x4E, 0x08, 0xC5, 0x36, 0x9A, 0xE1}},
    {{0xA4, 0x50, 0x46, 0x12, 0x9F, 0x03},
     {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F}},
    {{0x5C, 0xF3, 0x70, 0x8B, 0x24, 0xEE},
     {0xD2, 0x9B, 0x64, 0x10, 0x7F, 0xA8, 0x33, 0xC1, 0x5E, 0x02, 0x98, 0x4D, 0xB6, 0x7A, 0x15, 0xC9}},
};

}  // namespace

void write_sample_devdb() {
  char path[4096];
  if (bt_sysroot_path("/data/@btzem/devdb", path, sizeof(path)) == nullptr) return;
  std::string dir(path);
  for (size_t pos = 1; (pos = dir.find('/', pos)) != std::string::npos; ++pos) {
    mkdir(dir.substr(0, pos).c_str(), 0755);
  }
  uint8_t file[kFileSize];
  memset(file, 0, sizeof(file));
  uint16_t count = sizeof(kSamples) / sizeof(kSamples[0]);
  memcpy(file, &count, sizeof(count));
  for (size_t i = 0; i < count; ++i) {
    uint8_t* slot = file + kHeaderSize + i * kSlotSize;
    memcpy(slot, kSamples[i].addr, 6);
    slot[6] = 0x01;  // the stack server's own flags
    memcpy(slot + 7, kSamples[i].key, 16);
  }
  android::base::unique_fd fd(open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd.ok()) {
    fprintf(stderr, "stackemu: cannot write %s: %s\n", path, strerror(errno));
    return;
  }
  // A write that fails part-way leaves the file short; the listing reads what
  // there is.
  android::base::WriteFully(fd, file, sizeof(file));
}

}  // namespace emu
