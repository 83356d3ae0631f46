// What no capture of the stack-message traffic carries: the PIN bytes of
// the SIM's PIN commands and the link keys of the stack server's answers.
// The tap is for flows, not secrets.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace ilmtap {

// True when the datagram carries bytes that mask_datagram zeroes.
bool carries_secrets(const uint8_t* datagram, size_t len);

// Zeroes those bytes in place; the datagram keeps its length and every
// other byte. Never reads or writes past len.
void mask_datagram(uint8_t* datagram, size_t len);

}  // namespace ilmtap
