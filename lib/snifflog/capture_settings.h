// The settings read in init beside the switch: rotation, the bound on the
// number of captures, the filtered mode and the masking of secrets and
// addresses.
#pragma once

#include <cutils/properties.h>
#include <stddef.h>
#include <stdint.h>

#include "hci_redact.h"

namespace snifflog {

// All zero: captures exactly as without them.
struct CaptureSettings {
  uint32_t max_packets;  // records per capture, 0: no limit
  uint32_t max_files;    // captures of the name kept, 0: no limit
  bool filtered;         // data packets cut to their headers
  RedactOptions redact;  // secrets zeroed, addresses replaced (filtered: secrets always)
  PseudonymKey key;      // this session's address pseudonyms, drawn by init
};

// Reads the settings' properties; a value that is not a count is logged
// and taken as unset. Draws the session's pseudonym key when addresses are
// to be replaced; false (after a line) when no key could be drawn.
bool read_capture_settings(CaptureSettings* settings);

// A property value as a log line shows it: what cannot be printed, and the
// backslash, escaped, so the value stays one line and reads back unchanged.
// A value of the platform's largest size fits kEscapedValueMax bytes.
constexpr size_t kEscapedValueMax = 4 * PROPERTY_VALUE_MAX;
void escape_value(const char* value, char* out, size_t out_size);

// With any setting on, a name is never used twice within one second, also
// when the earlier capture of that name has been removed.
inline bool fresh_names(const CaptureSettings& s) {
  return s.max_packets > 0 || s.max_files > 0 || s.filtered;
}

}  // namespace snifflog
