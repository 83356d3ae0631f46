// The masking of secrets and addresses over arbitrary packets: it never
// reads or writes past the packet (the packet lies in a buffer of exactly
// its size), changes nothing beyond the span it announced, never changes a
// length, and masking twice gives what masking once gives (the zeroing is
// idempotent; pseudonyms are checked to be the same for the same input).
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "hci_redact.h"

using snifflog::PseudonymKey;
using snifflog::RedactOptions;

namespace {

void check(bool ok) {
  if (!ok) abort();
}

std::unique_ptr<uint8_t[]> copy_of(const uint8_t* data, size_t size) {
  std::unique_ptr<uint8_t[]> out(new uint8_t[size > 0 ? size : 1]);
  if (size > 0) memcpy(out.get(), data, size);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // First byte: the options; second: the H4 type; the rest: the body.
  RedactOptions options;
  options.secrets = data[0] & 1;
  options.smp = data[0] & 2;
  options.addresses = data[0] & 4;
  const uint8_t h4_type = data[1];
  const uint8_t* body = data + 2;
  const size_t len = size - 2;
  const PseudonymKey key = {0x0706050403020100ULL, 0x0F0E0D0C0B0A0908ULL};

  auto original = copy_of(body, len);
  size_t span = snifflog::redact_span(h4_type, original.get(), len, options);
  check(span <= len);

  auto once = copy_of(body, len);
  snifflog::redact_body(h4_type, once.get(), len, options, key);
  if (span < len) check(memcmp(once.get() + span, body + span, len - span) == 0);
  if (span == 0) check(len == 0 || memcmp(once.get(), body, len) == 0);

  // Only the first span bytes given: the same result.
  auto head = copy_of(body, span);
  snifflog::redact_body(h4_type, head.get(), span, options, key);
  check(span == 0 || memcmp(head.get(), once.get(), span) == 0);

  if (!options.addresses) {
    auto twice = copy_of(once.get(), len);
    snifflog::redact_body(h4_type, twice.get(), len, options, key);
    check(len == 0 || memcmp(twice.get(), once.get(), len) == 0);
  } else {
    auto again = copy_of(body, len);
    snifflog::redact_body(h4_type, again.get(), len, options, key);
    check(len == 0 || memcmp(again.get(), once.get(), len) == 0);
  }
  return 0;
}
