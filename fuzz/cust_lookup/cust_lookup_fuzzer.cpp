// Fuzz target of the customization lookups on arbitrary names and
// identifiers, over the tables of the libcustdata in use.
//
// Input: one byte choosing the lookup, eight bytes of identifiers (did, cid),
// then a name (the rest, cut at its first NUL). Every answer is checked
// against the tables themselves, and every log line against its 199
// characters.
#include <android/log.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "cust_cfg.h"
#include "cust_data.h"

namespace {

CustEntry* g_table = nullptr;
int g_size = 0;
DevCustEntry* g_devices = nullptr;
int g_devices_size = 0;

int on_line(const char* text) {
  if (text == nullptr || strlen(text) > 199) abort();
  return 0;
}

// The first common entry of that name, 1-based; 0 when none.
uint32_t cid_of(const char* name) {
  for (int i = 0; i < g_size; ++i) {
    if (strcmp(g_table[i].name, name) == 0) return static_cast<uint32_t>(i + 1);
  }
  return 0;
}

uint32_t did_of(const char* name) {
  for (int i = 0; i < g_devices_size; ++i) {
    if (strcmp(g_devices[i].name, name) == 0) return static_cast<uint32_t>(i + 1);
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  __android_log_set_minimum_priority(ANDROID_LOG_SILENT);
  if (initCust(on_line) != 1) abort();
  g_size = getCustTable(&g_table);
  g_devices_size = getDevCustTable(&g_devices);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 9 || size > 4096) return 0;
  uint8_t op = data[0];
  uint32_t did;
  uint32_t cid;
  memcpy(&did, data + 1, 4);
  memcpy(&cid, data + 5, 4);
  // Small identifiers most of the time, so that the tables' edges are met.
  if (op & 0x10) did %= static_cast<uint32_t>(g_devices_size + 2);
  if (op & 0x20) cid %= static_cast<uint32_t>(g_size + 2);
  std::string name(reinterpret_cast<const char*>(data + 9), size - 9);
  name = name.c_str();

  CustValue value = 0xAAAA;
  CustValue* out = (op & 0x40) ? nullptr : &value;
  switch (op & 0x7) {
    case 0:
      if (static_cast<uint32_t>(getCustID(name.c_str())) != cid_of(name.c_str())) abort();
      break;
    case 1:
      if (static_cast<uint32_t>(getDeviceID(name.c_str())) != did_of(name.c_str())) abort();
      break;
    case 2:
      if (getCustID(nullptr) != 0 || getDeviceID(nullptr) != 0) abort();
      break;
    case 3: {
      int r = getCustValue(cid, out);
      bool found = out != nullptr && cid >= 1 && cid <= static_cast<uint32_t>(g_size);
      if (r != (found ? 1 : 0)) abort();
      if (found && value != g_table[cid - 1].value) abort();
      if (!found && value != 0xAAAA) abort();
      break;
    }
    case 4: {
      int r = getDevCustValue(did, cid, out);
      bool common = out != nullptr && cid >= 1 && cid <= static_cast<uint32_t>(g_size);
      if (r == 1 && out == nullptr) abort();
      if (r == 0 && common) abort();  // the common table answers for any device
      if (r == 0 && value != 0xAAAA) abort();
      break;
    }
    default:
      dumpCust();
      break;
  }
  return 0;
}
