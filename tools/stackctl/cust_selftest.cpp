// Command 10: the customization self-test.
//
// Checks libcustcfg against the tables that libcustdata hands out: every name
// must give its 1-based identifier, every identifier the table's value,
// device lookups the device's own value or the common one, and unknown names
// and identifiers must be refused. Every mismatch is printed as an "[ERROR]"
// line and counted; the run always ends with the count and a dump of both
// tables. libcustcfg's own lines come out interleaved, through printLine.
#include <stdio.h>
#include <string.h>

#include "cust_cfg.h"
#include "cust_data.h"
#include "stack_requests.h"

namespace {

const char kInvalidName[] = "Test error handling";

// libcustcfg's log callback. Each line is flushed at once: initCust stops the
// process on inconsistent tables, and its explanation must reach the
// operator.
int printLine(const char* text) {
  int result = puts(text);
  fflush(stdout);
  return result;
}

// Values print whole: on the 32-bit target unsigned long is the word itself.
unsigned long as_number(CustValue value) { return static_cast<unsigned long>(value); }
void* as_pointer(CustValue value) { return reinterpret_cast<void*>(value); }

// Names as printed: a missing one as "NULL".
const char* shown(const char* name) { return name != nullptr ? name : "NULL"; }

bool same_name(const char* a, const char* b) {
  return a != nullptr && b != nullptr && strcmp(a, b) == 0;
}

// Step 3: each common entry against getCustID and getCustValue.
int verify_common_table(const CustEntry* table, int size) {
  int errors = 0;
  puts("Start verifying cust table");
  for (int i = 0; i < size; ++i) {
    unsigned cid = static_cast<unsigned>(i + 1);
    const CustEntry& entry = table[i];
    unsigned r = static_cast<unsigned>(getCustID(entry.name));
    if (r != cid) {
      printf("[ERROR] retrieve cid(%u) of %s failed : return %u\n", cid, shown(entry.name), r);
      ++errors;
      continue;
    }
    CustValue value = 0;
    if (getCustValue(cid, &value) == 0) {
      printf("[ERROR] getCustValue(%u) failed\n", cid);
      ++errors;
    } else if (value != entry.value) {
      printf("[ERROR] value 0x%lX returned by getCustValue(%u) incorrect. expected : %p\n",
             as_number(value), cid, as_pointer(entry.value));
      ++errors;
    }
  }
  return errors;
}

// The start of steps 4 and 6: lookup (of names or of devices) must refuse
// an unknown name with the unknown identifier. 1 when it does not.
int verify_invalid_name(int (*lookup)(const char* name), unsigned unknown) {
  puts("Error testing");
  unsigned r = static_cast<unsigned>(lookup(kInvalidName));
  if (r == unknown) return 0;
  printf("[ERROR] Error testing with invalid name failed : return cid %u\n", r);
  return 1;
}

// Step 4: unknown names and identifiers of the common table are refused.
int verify_common_errors() {
  int errors = verify_invalid_name(getCustID, BT_CUST_UNKNOWN);
  CustValue value = 0;
  if (getCustValue(BT_CUST_UNKNOWN, &value) != 0) {
    puts("[ERROR] Error testing getCustValue(BT_CUST_UNKNOWN, &value) failed");
    ++errors;
  }
  puts("End verifying cust table");
  return errors;
}

// True when the device's configuration carries an entry of this name.
bool device_overrides(const DevConfigEntry* config, const char* name) {
  for (const DevConfigEntry* entry = config; entry->name != nullptr; ++entry) {
    if (same_name(entry->name, name)) return true;
  }
  return false;
}

// Step 5.4: the first common item the device does not carry must come back
// from the common table.
int verify_fallback(unsigned did, const DevConfigEntry* config, const CustEntry* common,
                    int common_size) {
  for (int k = 0; k < common_size; ++k) {
    if (device_overrides(config, common[k].name)) continue;
    unsigned cid = static_cast<unsigned>(k + 1);
    CustValue expected = common[k].value;
    printf("Verify getDevCustValue return value in cust table if dev did not contain name=%s, "
           "cid(%u), value=%p\n",
           shown(common[k].name), cid, as_pointer(expected));
    CustValue value = 0;
    if (getDevCustValue(did, cid, &value) == 0) {
      printf("[ERROR] getDevCustValue(%u, %u) failed\n", did, cid);
      return 1;
    }
    if (value != expected) {
      printf("[ERROR] value 0x%lX returned by getDevCustValue(%u, %u) did not equal to the value "
             "in cust_table. expected : %p\n",
             as_number(value), did, cid, as_pointer(expected));
      return 1;
    }
    return 0;
  }
  return 0;
}

// Step 5: each device against getDeviceID and getDevCustValue.
int verify_device_table(const DevCustEntry* devices, int dev_size, const CustEntry* common,
                        int common_size) {
  int errors = 0;
  puts("Start verifying device table");
  for (int j = 0; j < dev_size; ++j) {
    const DevCustEntry& dev = devices[j];
    unsigned expected_did = static_cast<unsigned>(j + 1);
    printf("Start verifying device %s\n", shown(dev.name));
    unsigned did = static_cast<unsigned>(getDeviceID(dev.name));
    if (did != expected_did) {
      printf("[ERROR] retrieve did(%u) of %s failed : return %u\n", expected_did,
             shown(dev.name), did);
      ++errors;
      continue;
    }
    if (dev.config == nullptr) continue;
    for (const DevConfigEntry* entry = dev.config; entry->name != nullptr; ++entry) {
      CustValue value = 0;
      if (getDevCustValue(did, entry->cid, &value) == 0) {
        printf("[ERROR] getDevCustValue(%u, %u) failed\n", did, entry->cid);
        ++errors;
      } else if (value != entry->value) {
        printf("[ERROR] value 0x%lX returned by getDevCustValue(%u, %u) incorrect. expected : %p\n",
               as_number(value), did, entry->cid, as_pointer(entry->value));
        ++errors;
      }
    }
    errors += verify_fallback(did, dev.config, common, common_size);
  }
  return errors;
}

// Step 6: unknown devices are refused, and device 0 falls back to the common
// table.
int verify_device_errors(const CustEntry* common, int common_size) {
  int errors = verify_invalid_name(getDeviceID, BT_DEVICE_UNKNOWN);
  CustValue value = 0;
  if (getDevCustValue(BT_DEVICE_UNKNOWN, BT_CUST_UNKNOWN, &value) != 0) {
    puts("[ERROR] Error testing getCustValue(BT_DEVICE_UNKNOWN, BT_CUST_UNKNOWN, &value) failed");
    ++errors;
  }
  value = 0;
  if (getDevCustValue(BT_DEVICE_UNKNOWN, 1, &value) == 0) {
    puts("[ERROR] Error testing getCustValue(BT_DEVICE_UNKNOWN, 1, &value) failed");
    ++errors;
  } else if (common_size < 1 || value != common[0].value) {
    // A lookup that succeeds against an empty table cannot be right.
    CustValue expected = common_size >= 1 ? common[0].value : 0;
    printf("[ERROR] Error testing getCustValue(BT_DEVICE_UNKNOWN, 1, &value) failed. value=%lu, "
           "correct=%p\n",
           as_number(value), as_pointer(expected));
    ++errors;
  }
  return errors;
}

}  // namespace

void verifyCustTables(void) {
  CustEntry* common = nullptr;
  int common_size = getCustTable(&common);
  DevCustEntry* devices = nullptr;
  int dev_size = getDevCustTable(&devices);
  // A missing table or a negative count is walked as an empty table.
  if (common == nullptr || common_size < 0) common_size = 0;
  if (devices == nullptr || dev_size < 0) dev_size = 0;

  int errors = 0;
  if (initCust(printLine) < 0) {
    puts("initCust failed");
  } else {
    errors += verify_common_table(common, common_size);
    errors += verify_common_errors();
    errors += verify_device_table(devices, dev_size, common, common_size);
    errors += verify_device_errors(common, common_size);
  }
  printf("Test completed : error case = %d\n", errors);
  puts("Show config table +");
  dumpCust();
  puts("Show config table -");
}
