// Device database files for the listing tests: a u16 count and 6 more header
// bytes, then 168-byte slots of address, one byte, 16-byte link key, rest.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

namespace devdbtest {

constexpr size_t kHeaderSize = 8;
constexpr size_t kSlotSize = 168;
constexpr size_t kFullSize = kHeaderSize + 40 * kSlotSize;  // 6728

struct Device {
  uint8_t addr[6];
  uint8_t key[16];
};

// Device i of a generated set, every byte distinct from its neighbours.
inline Device device(int i) {
  Device d;
  for (int b = 0; b < 6; ++b) d.addr[b] = static_cast<uint8_t>(0x10 * (i % 16) + b);
  for (int b = 0; b < 16; ++b) d.key[b] = static_cast<uint8_t>(i * 16 + b);
  return d;
}

// A file of size bytes: header with count, the devices in slot order; the
// bytes the listing does not read are filled so that a wrong offset shows.
inline std::string file(uint16_t count, const std::vector<Device>& devices,
                        size_t size = kFullSize) {
  std::string bytes(std::max(size, kHeaderSize + devices.size() * kSlotSize), '\xA5');
  memcpy(&bytes[0], &count, sizeof(count));
  for (size_t i = 0; i < devices.size(); ++i) {
    char* slot = &bytes[kHeaderSize + i * kSlotSize];
    memcpy(slot, devices[i].addr, 6);
    slot[6] = '\x5A';
    memcpy(slot + 7, devices[i].key, 16);
  }
  bytes.resize(size);
  return bytes;
}

// The two lines the listing prints for a device: the address byte 0 first,
// the key from its last byte down to its first.
inline std::string lines(const Device& d) {
  char text[128];
  int n = snprintf(text, sizeof(text), "  %02X:%02X:%02X:%02X:%02X:%02X\n    key : ", d.addr[0],
                   d.addr[1], d.addr[2], d.addr[3], d.addr[4], d.addr[5]);
  std::string out(text, static_cast<size_t>(n));
  for (int b = 15; b >= 0; --b) {
    snprintf(text, sizeof(text), "%02X", d.key[b]);
    out += text;
  }
  return out + "\n";
}

}  // namespace devdbtest
