// Address pseudonyms: a keyed permutation of the 48-bit device address. Four
// Feistel rounds over two 24-bit halves, each round keyed with SipHash-2-4,
// make a permutation that cannot be undone without the key; the key is
// drawn at random for each capture session and never leaves memory.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/random.h>
#include <unistd.h>

#include <android-base/unique_fd.h>

#include "hci_redact.h"

namespace snifflog {

namespace {

constexpr int kFeistelRounds = 4;
constexpr uint32_t kHalfMask = 0xFFFFFF;
constexpr uint64_t kAddressMask = 0xFFFFFFFFFFFFULL;

inline uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

inline void sip_round(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3) {
  v0 += v1;
  v1 = rotl(v1, 13);
  v1 ^= v0;
  v0 = rotl(v0, 32);
  v2 += v3;
  v3 = rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = rotl(v1, 17);
  v1 ^= v2;
  v2 = rotl(v2, 32);
}

// SipHash-2-4 of one 8-byte message word.
uint64_t siphash_word(const PseudonymKey& key, uint64_t m) {
  uint64_t v0 = key.k0 ^ 0x736f6d6570736575ULL;
  uint64_t v1 = key.k1 ^ 0x646f72616e646f6dULL;
  uint64_t v2 = key.k0 ^ 0x6c7967656e657261ULL;
  uint64_t v3 = key.k1 ^ 0x7465646279746573ULL;
  v3 ^= m;
  sip_round(v0, v1, v2, v3);
  sip_round(v0, v1, v2, v3);
  v0 ^= m;
  // The last block holds only the message length (8) in its top byte.
  const uint64_t last = 8ULL << 56;
  v3 ^= last;
  sip_round(v0, v1, v2, v3);
  sip_round(v0, v1, v2, v3);
  v0 ^= last;
  v2 ^= 0xff;
  for (int i = 0; i < 4; ++i) sip_round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

uint64_t permute(uint64_t value, const PseudonymKey& key) {
  uint32_t left = static_cast<uint32_t>(value >> 24) & kHalfMask;
  uint32_t right = static_cast<uint32_t>(value) & kHalfMask;
  for (int round = 0; round < kFeistelRounds; ++round) {
    uint64_t word = static_cast<uint64_t>(round) << 32 | right;
    uint32_t next = left ^ (static_cast<uint32_t>(siphash_word(key, word)) & kHalfMask);
    left = right;
    right = next;
  }
  return static_cast<uint64_t>(left) << 24 | right;
}

bool names_no_device(uint64_t value) { return value == 0 || value == kAddressMask; }

}  // namespace

bool draw_pseudonym_key(PseudonymKey* key) {
  uint8_t bytes[sizeof(key->k0) + sizeof(key->k1)];
  size_t got = 0;
  // Never waits: early in boot, before the kernel's pool is ready, the
  // bytes come from /dev/urandom instead.
  while (got < sizeof(bytes)) {
    ssize_t n = TEMP_FAILURE_RETRY(getrandom(bytes + got, sizeof(bytes) - got, GRND_NONBLOCK));
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (got < sizeof(bytes)) {
    android::base::unique_fd urandom(
        TEMP_FAILURE_RETRY(open("/dev/urandom", O_RDONLY | O_CLOEXEC)));
    while (urandom.ok() && got < sizeof(bytes)) {
      ssize_t n = TEMP_FAILURE_RETRY(read(urandom.get(), bytes + got, sizeof(bytes) - got));
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
  }
  bool ok = got == sizeof(bytes);
  if (ok) {
    memcpy(&key->k0, bytes, sizeof(key->k0));
    memcpy(&key->k1, bytes + sizeof(key->k0), sizeof(key->k1));
  }
  memset(bytes, 0, sizeof(bytes));
  return ok;
}

void pseudonymize_address(uint8_t addr[6], const PseudonymKey& key) {
  uint64_t value = 0;
  for (int i = 5; i >= 0; --i) value = value << 8 | addr[i];
  if (names_no_device(value)) return;
  // The two values that name no device are left out of the permutation's
  // range by walking on past them: still one pseudonym per address.
  do {
    value = permute(value, key);
  } while (names_no_device(value));
  for (int i = 0; i < 6; ++i) {
    addr[i] = static_cast<uint8_t>(value);
    value >>= 8;
  }
}

}  // namespace snifflog
