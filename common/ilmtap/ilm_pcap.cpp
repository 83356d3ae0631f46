/*
 * Turns stack messages into pcap capture records: build_packet puts a tap header in front of a
 * copy of the datagram, cut to kMaxDatagram and masked, and write_record wraps such a packet in a
 * record header. A capture file needs write_file_header once, then write_record for each packet.
 */
#include "ilm_pcap.h"

#include <string.h>

#include <android-base/file.h>

#include "ilm_tap_mask.h"

namespace ilmtap {

void build_packet(TapPacket* out, Direction direction, uint32_t pid, const char* local,
                  const char* peer, const void* datagram, size_t len) {
  // The copy is capped, but the tap header still gets the full len, from which write_record later
  // derives orig_len.
  size_t kept = len < kMaxDatagram ? len : kMaxDatagram;
  TapHeader header;
  fill_tap_header(&header, direction, pid, static_cast<uint32_t>(len), local, peer);
  memcpy(out->bytes, &header, sizeof(header));
  uint8_t* copy = out->bytes + sizeof(header);
  // Skipped for an empty datagram, so a null pointer with len 0 is never handed to memcpy.
  if (kept > 0) memcpy(copy, datagram, kept);
  // Masking touches only the copy; the caller's datagram stays as it was.
  mask_datagram(copy, kept);
  out->len = sizeof(header) + kept;
}

bool write_file_header(int fd) {
  PcapFileHeader header;
  fill_file_header(&header);
  return android::base::WriteFully(fd, &header, sizeof(header));
}

bool write_record(int fd, const uint8_t* packet, size_t len, const struct timeval& when) {
  uint8_t record[sizeof(PcapRecordHeader) + sizeof(TapPacket::bytes)];
  if (len > sizeof(TapPacket::bytes)) len = sizeof(TapPacket::bytes);
  PcapRecordHeader* h = reinterpret_cast<PcapRecordHeader*>(record);
  put_le32(h->ts_sec, static_cast<uint32_t>(when.tv_sec));
  put_le32(h->ts_usec, static_cast<uint32_t>(when.tv_usec));
  put_le32(h->incl_len, static_cast<uint32_t>(len));
  // The packet's original length: the tap header and the whole datagram.
  uint64_t orig = len;
  // With a whole tap header present, the original length is the header plus the datagram's full
  // length. For example, a datagram of 5000 bytes cut short still records sizeof(TapHeader) +
  // 5000.
  if (len >= sizeof(TapHeader)) {
    orig = sizeof(TapHeader) + static_cast<uint64_t>(get_le32(packet + offsetof(TapHeader, orig_len)));
  }
  // It is raised to incl_len when smaller and capped at UINT32_MAX below, so pcap's rule that
  // orig_len is at least incl_len holds.
  if (orig < len) orig = len;
  put_le32(h->orig_len, orig > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(orig));
  memcpy(record + sizeof(PcapRecordHeader), packet, len);
  // One write of the whole record: a reader never sees part of one.
  return android::base::WriteFully(fd, record, sizeof(PcapRecordHeader) + len);
}

}  // namespace ilmtap
