// What a capture keeps of the secrets and device addresses that HCI packets
// carry: link keys, PIN codes, passkeys, OOB data, LE keys and the keys of
// pairing (SMP) are zeroed in place; device addresses may be replaced by
// pseudonyms. A packet keeps its length, its headers and every other byte,
// so analysers still decode it.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace snifflog {

// H4 packet types.
constexpr uint8_t kH4Command = 0x01;
constexpr uint8_t kH4Acl = 0x02;
constexpr uint8_t kH4Sco = 0x03;
constexpr uint8_t kH4Event = 0x04;
constexpr uint8_t kH4Iso = 0x05;

// What a capture takes out. All off: packets as the transport gave them.
struct RedactOptions {
  bool secrets = false;    // keys, PINs, passkeys in commands and events
  bool smp = false;        // the keys of pairing PDUs in ACL data
  bool addresses = false;  // device addresses replaced by their pseudonyms
};

inline bool redacts_anything(const RedactOptions& o) { return o.secrets || o.smp || o.addresses; }

// The key of one capture session's address pseudonyms: drawn at random when
// the session starts, kept in memory only.
struct PseudonymKey {
  uint64_t k0;
  uint64_t k1;
};

// A fresh random key. False when the system gave no random bytes (the key is
// then unusable and addresses must not be written).
bool draw_pseudonym_key(PseudonymKey* key);

// The pseudonym of a 6-byte device address, in place: a keyed permutation
// of the 48-bit value, so one address always gives the same pseudonym under
// one key and two addresses never give the same one. The unset address
// 00:00:00:00:00:00 and the all-ones address, which name no device, stay as
// they are (and no device address turns into them).
void pseudonymize_address(uint8_t addr[6], const PseudonymKey& key);

// How many bytes at the start of a packet's body (what follows its H4 type
// byte) masking may change: 0 when it changes nothing of this packet. Reads
// no byte past len.
size_t redact_span(uint8_t h4_type, const uint8_t* body, size_t len, const RedactOptions& options);

// Masks the first len bytes of a packet's body in place (len as given by
// redact_span, or the whole body). Never reads or writes past len.
void redact_body(uint8_t h4_type, uint8_t* body, size_t len, const RedactOptions& options,
                 const PseudonymKey& key);

}  // namespace snifflog
