// libcustcfg: which value a customization item has, for a device model.
//
// Names become small 1-based identifiers: a cid is 1 + the index of the first
// common-table entry with that name, a did 1 + the index of the first device
// with that name; 0 means unknown. A device's own value wins over the common
// one. Every failed lookup logs a line, and most a dump of both tables,
// through the log callback given to initCust.
//
// Results: the identifier, or 0 when unknown; value lookups return 1 with the
// value stored, or 0 with nothing stored.
#pragma once

#include <stdint.h>

#include "cust_data.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  BT_CUST_UNKNOWN = 0,
  BT_DEVICE_UNKNOWN = 0,
};

// Takes one NUL-terminated line; its result is not used.
typedef int (*CustLogFn)(const char* text);

// Installs fn as the log callback (cust_log when null), fetches both tables
// from libcustdata and resolves the cid of every device configuration entry.
// Returns 1. Stops the process when a configuration names an item that the
// common table lacks. May be called again.
int initCust(CustLogFn fn);

int getCustID(const char* name);
int getDeviceID(const char* name);
int getCustValue(uint32_t cid, CustValue* value);
// The device's own value, else the common value.
int getDevCustValue(uint32_t did, uint32_t cid, CustValue* value);

// Logs both tables.
void dumpCust(void);

// The default callback: the text at debug priority under "[BT][CUST]".
int cust_log(const char* text);
// Formats one line (at most 199 characters) and hands it to the callback.
void debug_log(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Module state, null or 0 until initCust.
extern CustLogFn g_log_callback;
extern CustEntry* g_cust_table;
extern uint32_t g_cust_table_size;
extern DevCustEntry* g_dev_config;
extern uint32_t g_dev_config_size;

#ifdef __cplusplus
}  // extern "C"
#endif
