// Masking of a packet's secrets and addresses, by the table of private
// fields. Everything here looks only at bytes the packet has: a packet too
// short for a field is masked as far as it goes.
#include "hci_redact.h"

#include <string.h>

#include "hci_private_fields.h"

namespace snifflog {

namespace {

// Header of a command (opcode, parameter length) and of an event (code,
// parameter length).
constexpr size_t kCommandHeader = 3;
constexpr size_t kEventHeader = 2;
constexpr uint8_t kEventCommandComplete = 0x0E;
constexpr uint8_t kEventLeMeta = 0x3E;
// Command Complete: Num_HCI_Command_Packets and the opcode precede the
// return parameters.
constexpr size_t kCommandCompleteHead = 3;
// ACL header (handle and flags, data length), then the L2CAP basic header
// (PDU length, channel).
constexpr size_t kAclHeader = 4;
constexpr size_t kL2capHeader = 4;
constexpr uint8_t kAclContinuingFragment = 0x1;

inline uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// The rows of a packet and where their offsets count from.
struct Target {
  const PrivateField* rows = nullptr;
  size_t count = 0;
  size_t base = 0;
};

Target target_of(uint8_t h4_type, const uint8_t* body, size_t len) {
  Target t;
  if (h4_type == kH4Command) {
    if (len < kCommandHeader) return t;
    t.rows = private_fields_of(PacketKind::kCommand, le16(body), &t.count);
    t.base = kCommandHeader;
  } else if (h4_type == kH4Event) {
    if (len < kEventHeader + 1) return t;
    const uint8_t code = body[0];
    if (code == kEventCommandComplete) {
      if (len < kEventHeader + kCommandCompleteHead) return t;
      t.rows = private_fields_of(PacketKind::kCommandComplete, le16(body + kEventHeader + 1),
                                 &t.count);
      t.base = kEventHeader + kCommandCompleteHead;
    } else if (code == kEventLeMeta) {
      t.rows = private_fields_of(PacketKind::kLeMeta, body[kEventHeader], &t.count);
      t.base = kEventHeader;
    } else {
      t.rows = private_fields_of(PacketKind::kEvent, code, &t.count);
      t.base = kEventHeader;
    }
  }
  return t;
}

inline bool wanted(FieldKind kind, const RedactOptions& o) {
  return kind == FieldKind::kSecret ? o.secrets : o.addresses;
}

// One field at body[at, at + length), cut to the packet. `body` is null
// when only the span is asked for. Returns where the field ends within the
// packet.
size_t mask_field(uint8_t* body, size_t len, size_t at, FieldKind kind, size_t length,
                  const PseudonymKey* key) {
  if (at >= len) return len;
  size_t end = at + length < len ? at + length : len;
  if (body != nullptr) {
    if (kind == FieldKind::kSecret) {
      memset(body + at, 0, end - at);
    } else if (end - at == 6) {
      pseudonymize_address(body + at, *key);
    } else {
      // An address cut short by the end of the packet names nobody, and
      // could name somebody: none of it is kept.
      memset(body + at, 0, end - at);
    }
  }
  return end;
}

// Applies the rows of one packet (or, with a null body, finds how far they
// reach). Returns the end of the last byte masked.
size_t apply_rows(const Target& t, const uint8_t* in, uint8_t* body, size_t len,
                  const RedactOptions& o, const PseudonymKey* key) {
  size_t reach = 0;
  const EntryShape& shape = entry_shape(t.rows[0].layout);
  if (t.rows[0].layout == EntryLayout::kNone) {
    for (size_t i = 0; i < t.count; ++i) {
      const PrivateField& row = t.rows[i];
      if (!wanted(row.kind, o)) continue;
      size_t end = mask_field(body, len, t.base + row.offset, row.kind, row.length, key);
      if (end > reach) reach = end;
    }
    return reach;
  }
  size_t count_at = t.base + shape.count_at;
  if (count_at >= len) return 0;
  unsigned entries = in[count_at];
  size_t at = t.base + shape.first_at;
  for (unsigned e = 0; e < entries && at < len; ++e) {
    for (size_t i = 0; i < t.count; ++i) {
      const PrivateField& row = t.rows[i];
      if (!wanted(row.kind, o)) continue;
      size_t end = mask_field(body, len, at + row.offset, row.kind, row.length, key);
      if (end > reach) reach = end;
    }
    size_t size = shape.fixed_size;
    if (shape.has_data) {
      // The data's length is never one of the bytes masked.
      if (at + shape.data_length_at >= len) break;
      size += in[at + shape.data_length_at];
    }
    at += size;
  }
  return reach;
}

// The pairing PDU in an ACL packet: where its code byte is, or 0 when the
// packet does not start one.
size_t smp_code_at(const uint8_t* body, size_t len) {
  if (len < kAclHeader + kL2capHeader + 1) return 0;
  if (((body[1] >> 4) & 0x3) == kAclContinuingFragment) return 0;
  uint16_t channel = le16(body + kAclHeader + 2);
  if (channel != kL2capSmpLe && channel != kL2capSmpBrEdr) return 0;
  return kAclHeader + kL2capHeader;
}

size_t apply_smp(const uint8_t* in, uint8_t* body, size_t len, const RedactOptions& o,
                 const PseudonymKey* key) {
  size_t code_at = smp_code_at(in, len);
  if (code_at == 0) return 0;
  size_t count = 0;
  const SmpField* rows = smp_fields_of(in[code_at], &count);
  size_t reach = 0;
  for (size_t i = 0; i < count; ++i) {
    const SmpField& row = rows[i];
    // Pairing keys go with the SMP setting; an identity address goes with
    // the addresses.
    bool on = row.kind == FieldKind::kSecret ? o.smp : o.addresses;
    if (!on) continue;
    size_t end = mask_field(body, len, code_at + row.offset, row.kind, row.length, key);
    if (end > reach) reach = end;
  }
  return reach;
}

size_t redact(uint8_t h4_type, const uint8_t* in, uint8_t* body, size_t len,
              const RedactOptions& o, const PseudonymKey* key) {
  if (h4_type == kH4Acl) return o.smp || o.addresses ? apply_smp(in, body, len, o, key) : 0;
  if (!o.secrets && !o.addresses) return 0;
  Target t = target_of(h4_type, in, len);
  if (t.count == 0) return 0;
  return apply_rows(t, in, body, len, o, key);
}

}  // namespace

size_t redact_span(uint8_t h4_type, const uint8_t* body, size_t len, const RedactOptions& options) {
  return redact(h4_type, body, nullptr, len, options, nullptr);
}

void redact_body(uint8_t h4_type, uint8_t* body, size_t len, const RedactOptions& options,
                 const PseudonymKey& key) {
  redact(h4_type, body, body, len, options, &key);
}

}  // namespace snifflog
