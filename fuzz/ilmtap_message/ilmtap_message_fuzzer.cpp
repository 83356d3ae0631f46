// What the collector takes from the processes that send it, on arbitrary
// messages: a message is refused or becomes one pcap record that a reader
// takes as a whole tap packet (lengths consistent, names terminated, a known
// direction, the sender's own process id), never a crash or a cut record.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/time.h>
#include <unistd.h>

#include <vector>

#include "ilm_pcap.h"
#include "tap_message.h"

namespace {

void check(bool ok) {
  if (!ok) abort();
}

constexpr pid_t kSender = 4321;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ilmtap::TapPacket packet;
  if (!ilmtap::take_message(data, size, kSender, &packet)) return 0;
  check(packet.len == size && packet.len >= sizeof(ilmtap::TapHeader));

  static int fd = memfd_create("ilmtap_fuzz", MFD_CLOEXEC);
  check(fd >= 0);
  check(ftruncate(fd, 0) == 0 && lseek(fd, 0, SEEK_SET) == 0);
  struct timeval when = {1, 2};
  check(ilmtap::write_record(fd, packet.bytes, packet.len, when));
  std::vector<uint8_t> b(sizeof(ilmtap::PcapRecordHeader) + packet.len + 1);
  check(pread(fd, b.data(), b.size(), 0) == static_cast<ssize_t>(b.size() - 1));

  const uint8_t* rec = b.data();
  uint32_t incl = ilmtap::get_le32(rec + 8);
  uint32_t orig = ilmtap::get_le32(rec + 12);
  check(incl == packet.len && incl <= ilmtap::kSnapLength && orig >= incl);
  ilmtap::TapHeader h;
  memcpy(&h, rec + sizeof(ilmtap::PcapRecordHeader), sizeof(h));
  check(h.version == ilmtap::kTapVersion);
  check(ilmtap::get_le16(h.header_len) == sizeof(h));
  check(h.direction <= ilmtap::kOther);
  check(ilmtap::get_le32(h.pid) == static_cast<uint32_t>(kSender));
  check(memchr(h.local, 0, sizeof(h.local)) != nullptr);
  check(memchr(h.peer, 0, sizeof(h.peer)) != nullptr);
  size_t carried = incl - sizeof(h);
  check(carried <= ilmtap::kMaxDatagram && ilmtap::get_le32(h.orig_len) >= carried);
  check(orig == sizeof(h) + static_cast<uint64_t>(ilmtap::get_le32(h.orig_len)) ||
        orig == UINT32_MAX);
  return 0;
}
