// Names to identifiers, identifiers to values, and the fall-back from a
// device's own values to the common table.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "bt_export.h"
#include "cust_cfg.h"
#include "cust_private.h"

BT_EXPORT CustEntry* g_cust_table = nullptr;
BT_EXPORT uint32_t g_cust_table_size = 0;
BT_EXPORT DevCustEntry* g_dev_config = nullptr;
BT_EXPORT uint32_t g_dev_config_size = 0;

namespace {

// A count handed out by libcustdata; a negative one would make every walk run
// far past the table, so it counts as an empty table.
uint32_t table_size(int count, const char* which) {
  if (count >= 0) return static_cast<uint32_t>(count);
  debug_log("initCust : %s size %d refused, taken as 0", which, count);
  return 0;
}

// 1 + the index of the first entry of table named name. When there is none,
// the lookup (getCustID or getDeviceID) logs its failure and both tables,
// and the answer is 0 (BT_CUST_UNKNOWN, BT_DEVICE_UNKNOWN).
template <typename Entry>
int id_by_name(const char* lookup, const Entry* table, uint32_t size, const char* name) {
  if (table != nullptr && name != nullptr) {
    for (uint32_t i = 0; i < size; ++i) {
      const char* entry = table[i].name;
      if (entry != nullptr && strcmp(name, entry) == 0) return static_cast<int>(i + 1);
    }
  }
  debug_log("%s failed : %s", lookup, cust_shown_name(name));
  dumpCust();
  return 0;
}

}  // namespace

BT_EXPORT int initCust(CustLogFn fn) {
  g_log_callback = fn != nullptr ? fn : cust_log;

  CustEntry* cust_table = nullptr;
  int cust_count = getCustTable(&cust_table);
  DevCustEntry* dev_table = nullptr;
  int dev_count = getDevCustTable(&dev_table);
  g_cust_table = cust_table;
  g_cust_table_size = table_size(cust_count, "cust table");
  g_dev_config = dev_table;
  g_dev_config_size = table_size(dev_count, "device table");
  debug_log("initCust : cust table size=%d(%p), dev num=%d(%p)", cust_count,
            static_cast<void*>(cust_table), dev_count, static_cast<void*>(dev_table));

  if (g_dev_config == nullptr) return 1;
  for (uint32_t d = 0; d < g_dev_config_size; ++d) {
    DevCustEntry& dev = g_dev_config[d];
    if (dev.config == nullptr) continue;
    for (DevConfigEntry* entry = dev.config; entry->name != nullptr; ++entry) {
      int cid = getCustID(entry->name);
      entry->cid = static_cast<uint32_t>(cid);
      if (cid == BT_CUST_UNKNOWN) {
        // The tables contradict each other: nothing can be looked up reliably.
        debug_log("[CUST] Can not find device(%s) cust(%s) in g_config_table in bt_cust_table",
                  cust_shown_name(dev.name), entry->name);
        usleep(2);
        abort();
      }
    }
  }
  return 1;
}

BT_EXPORT int getCustID(const char* name) {
  return id_by_name(__func__, g_cust_table, g_cust_table_size, name);
}

BT_EXPORT int getDeviceID(const char* name) {
  return id_by_name(__func__, g_dev_config, g_dev_config_size, name);
}

BT_EXPORT int getCustValue(uint32_t cid, CustValue* value) {
  if (value != nullptr && g_cust_table != nullptr && cid != BT_CUST_UNKNOWN &&
      cid <= g_cust_table_size) {
    *value = g_cust_table[cid - 1].value;
    return 1;
  }
  debug_log("getCustValue failed : cid=%u, value=%p", cid, static_cast<void*>(value));
  dumpCust();
  return 0;
}

BT_EXPORT int getDevCustValue(uint32_t did, uint32_t cid, CustValue* value) {
  if (value == nullptr || g_dev_config == nullptr || did == BT_DEVICE_UNKNOWN ||
      did > g_dev_config_size) {
    debug_log("getDevCustValue failed : try getCustValue. did=%u, cid=%u, value=%p,", did, cid,
              static_cast<void*>(value));
    return getCustValue(cid, value);
  }
  const DevConfigEntry* entry = g_dev_config[did - 1].config;
  if (entry != nullptr) {
    for (; entry->name != nullptr; ++entry) {
      if (entry->cid == cid) {
        *value = entry->value;
        return 1;
      }
    }
  }
  debug_log("getDevCustValue : cannot get cid(%u) in did(%u). Try cust table", cid, did);
  return getCustValue(cid, value);
}
