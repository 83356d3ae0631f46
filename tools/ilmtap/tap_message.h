// What a collector takes from the processes that send it packets: each
// message must be one tap header and one datagram; anything else is
// refused, and what is taken is made sound before it is written (names
// terminated, lengths consistent, the sender's own process id, secrets
// zeroed again).
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "ilm_pcap.h"

namespace ilmtap {

// Takes one message of `len` bytes from a process with the given id. False
// when it is no tap packet (too short, another version or header length, a
// datagram longer than a stack message, an original length shorter than the
// bytes carried).
bool take_message(const uint8_t* message, size_t len, pid_t sender, TapPacket* out);

}  // namespace ilmtap
