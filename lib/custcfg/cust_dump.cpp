// dumpCust: both tables, one line per entry, through the log callback.
#include "bt_export.h"
#include "cust_cfg.h"
#include "cust_private.h"

// Lines go through debug_log, so they reach the callback installed by initCust, or cust_log before
// it; id_by_name, getCustValue and getDevCustValue's fall-back call this after a failed lookup.
BT_EXPORT void dumpCust(void) {
  debug_log("dumpCust");
  debug_log("g_cust_table=%p, g_cust_table_size=%u", static_cast<void*>(g_cust_table),
            g_cust_table_size);
  // A null common table still gets its size line, but no entries.
  if (g_cust_table != nullptr) {
    for (uint32_t i = 0; i < g_cust_table_size; ++i) {
      debug_log("%u : %s=%p", i, cust_shown_name(g_cust_table[i].name),
                reinterpret_cast<void*>(g_cust_table[i].value));
    }
  }
  debug_log("g_dev_config=%p, g_dev_config_size=%u", static_cast<void*>(g_dev_config),
            g_dev_config_size);
  if (g_dev_config == nullptr) return;
  for (uint32_t d = 0; d < g_dev_config_size; ++d) {
    const DevCustEntry& dev = g_dev_config[d];
    debug_log("%d : dev=%s, config=%p", static_cast<int>(d), cust_shown_name(dev.name),
              static_cast<void*>(dev.config));
    // A device without its own values shows only its header line.
    if (dev.config == nullptr) continue;
    // Each configuration array ends at the entry whose name is null; its entries are indented
    // under their device.
    for (int i = 0; dev.config[i].name != nullptr; ++i) {
      const DevConfigEntry& entry = dev.config[i];
      debug_log("  %d : %s=%p cid=%u", i, entry.name, reinterpret_cast<void*>(entry.value),
                entry.cid);
    }
  }
}
