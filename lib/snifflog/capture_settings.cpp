// The settings that fit captures for devices in the field: rotation by
// record count, a bound on the number of captures, the filtered mode, and
// what a capture takes out of the packets (secrets, device addresses).
#define LOG_TAG "BTSNIFF"

#include "capture_settings.h"

#include <cutils/properties.h>
#include <errno.h>
#include <log/log.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace snifflog {

namespace {

constexpr const char* kMaxPacketsProperty = "persist.bt.virtualsniff.max_packets";
constexpr const char* kMaxFilesProperty = "persist.bt.virtualsniff.max_files";
constexpr const char* kModeProperty = "persist.bt.virtualsniff.mode";
constexpr const char* kFilteredMode = "filtered";
constexpr const char* kRedactProperty = "persist.bt.virtualsniff.redact";
constexpr const char* kMaskAddressesProperty = "persist.bt.virtualsniff.mask_addresses";

}  // namespace

void escape_value(const char* value, char* out, size_t out_size) {
  size_t n = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(value); *p != '\0'; ++p) {
    char piece[5];
    if (*p == '\n') {
      snprintf(piece, sizeof(piece), "\\n");
    } else if (*p == '\t') {
      snprintf(piece, sizeof(piece), "\\t");
    } else if (*p == '\\') {
      snprintf(piece, sizeof(piece), "\\\\");
    } else if (*p < 0x20 || *p >= 0x7f) {
      snprintf(piece, sizeof(piece), "\\x%02x", *p);
    } else {
      piece[0] = static_cast<char>(*p);
      piece[1] = '\0';
    }
    size_t len = strlen(piece);
    if (n + len >= out_size) break;
    memcpy(out + n, piece, len);
    n += len;
  }
  out[n] = '\0';
}

namespace {

// A count property: unset or empty is 0; anything but decimal digits
// within 32 bits is logged and taken as unset.
uint32_t read_count(const char* property) {
  char value[PROPERTY_VALUE_MAX];
  memset(value, 0, sizeof(value));
  int len = property_get(property, value, "");
  if (len <= 0) return 0;
  // At most ten digits, and within 32 bits.
  bool ok = len <= 10;
  for (int i = 0; ok && i < len; ++i) ok = value[i] >= '0' && value[i] <= '9';
  uint64_t n = ok ? strtoull(value, nullptr, 10) : 0;
  if (!ok || n > UINT32_MAX) {
    char shown[kEscapedValueMax];
    escape_value(value, shown, sizeof(shown));
    ALOGE("%s : not a count (%s), ignored", property, shown);
    return 0;
  }
  return static_cast<uint32_t>(n);
}

// A switch property: on when set to a value that does not start with "0",
// as the capture's own switch.
bool read_switch(const char* property) {
  char value[PROPERTY_VALUE_MAX];
  memset(value, 0, sizeof(value));
  int len = property_get(property, value, "");
  return len > 0 && value[0] != '0';
}

}  // namespace

bool read_capture_settings(CaptureSettings* settings) {
  CaptureSettings s = {};
  s.max_packets = read_count(kMaxPacketsProperty);
  s.max_files = read_count(kMaxFilesProperty);
  char mode[PROPERTY_VALUE_MAX];
  memset(mode, 0, sizeof(mode));
  property_get(kModeProperty, mode, "");
  s.filtered = strcmp(mode, kFilteredMode) == 0;
  bool redact = read_switch(kRedactProperty);
  // A filtered capture never carries keys; redact takes them out of a full
  // one too, with the keys of pairing in ACL data.
  s.redact.secrets = s.filtered || redact;
  s.redact.smp = redact;
  s.redact.addresses = read_switch(kMaskAddressesProperty);
  if (fresh_names(s)) {
    ALOGD("capture settings : max_packets=%u, max_files=%u, mode=%s", s.max_packets, s.max_files,
          s.filtered ? kFilteredMode : "full");
  }
  if (redact || s.redact.addresses) {
    ALOGD("capture masking : secrets=%d, pairing keys=%d, addresses=%d", s.redact.secrets,
          s.redact.smp, s.redact.addresses);
  }
  // Without a key of its own a session could not keep its pseudonyms from
  // another's: no capture rather than one that shows the addresses.
  if (s.redact.addresses && !draw_pseudonym_key(&s.key)) {
    ALOGE("no random key for address pseudonyms : err=%s, errno=%d", strerror(errno), errno);
    return false;
  }
  *settings = s;
  return true;
}

}  // namespace snifflog
