// A libcustdata for tests; see fake_custdata.h.
#include "fake_custdata.h"

#include "bt_export.h"

namespace {
// Whatever the last fake_custdata_set gave; both fetch functions hand it out unchanged.
CustEntry* g_common = nullptr;
int g_common_count = 0;
DevCustEntry* g_devices = nullptr;
int g_dev_count = 0;
// Fetch counts since the last fake_custdata_set.
int g_cust_calls = 0;
int g_dev_calls = 0;
}  // namespace

// Also zeroes both counters, so a test counts only the fetches that follow.
BT_EXPORT void fake_custdata_set(CustEntry* common, int common_count, DevCustEntry* devices,
                                 int dev_count) {
  g_common = common;
  g_common_count = common_count;
  g_devices = devices;
  g_dev_count = dev_count;
  g_cust_calls = 0;
  g_dev_calls = 0;
}

BT_EXPORT int fake_custdata_cust_calls(void) { return g_cust_calls; }
BT_EXPORT int fake_custdata_dev_calls(void) { return g_dev_calls; }

BT_EXTERN_C BT_EXPORT int getCustTable(CustEntry** table) {
  ++g_cust_calls;
  *table = g_common;
  // The count goes back as given, negative included, so that the library's own check on it can be
  // tested.
  return g_common_count;
}

BT_EXTERN_C BT_EXPORT int getDevCustTable(DevCustEntry** table) {
  ++g_dev_calls;
  *table = g_devices;
  return g_dev_count;
}
