// Writing a capture of stack messages: the pcap file header once, then one
// record per datagram, each written whole, so the file is a valid capture
// after every record.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/time.h>

#include "ilm_tap_format.h"

namespace ilmtap {

// A tap header and a datagram, as one packet of the capture (the datagram
// with its secrets zeroed).
struct TapPacket {
  size_t len = 0;
  uint8_t bytes[sizeof(TapHeader) + kMaxDatagram];
};

// Builds the packet: the tap header, then at most kMaxDatagram bytes of the
// datagram (orig_len keeps its whole length), masked.
void build_packet(TapPacket* out, Direction direction, uint32_t pid, const char* local,
                  const char* peer, const void* datagram, size_t len);

// Writes the pcap file header to fd. False (errno set) when it could not.
bool write_file_header(int fd);

// Writes one record holding the packet, stamped with the wall clock. False
// (errno set) when it could not be written whole.
bool write_record(int fd, const uint8_t* packet, size_t len, const struct timeval& when);

}  // namespace ilmtap
