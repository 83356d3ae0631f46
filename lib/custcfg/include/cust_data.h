// The customization tables of the outside library libcustdata.
//
// libcustdata holds a common table of named values and a device table in
// which each device model may carry its own values for some of the common
// names. The arrays belong to libcustdata and stay valid for the life of the
// process; the device configuration arrays are writable, because initCust
// stores each entry's common-table identifier (cid) into them.
//
// libcustcfg's own interface is made of these records (its tables and the
// values it hands out), and every build of libcustdata implements the two
// calls below against them; so they are part of libcustcfg's interface, not
// of the host stand-in of libcustdata, which another build replaces.
//
// The records hold pointers, so their sizes differ between the 32-bit target
// and a 64-bit host; the assertions below state both.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// A value of a customization item: a pointer-sized word holding either an
// integer or the address of data.
typedef uintptr_t CustValue;

// Common table entry.
typedef struct CustEntry {
  const char* name;
  CustValue value;
} CustEntry;

// One value of a device's own configuration. Each configuration array ends
// with an entry whose name is null.
typedef struct DevConfigEntry {
  const char* name;  // name of a common item
  CustValue value;
  uint32_t cid;  // the item's identifier in the common table, set by initCust
} DevConfigEntry;

// Device table entry: a device model and its own values (null: none).
typedef struct DevCustEntry {
  const char* name;
  DevConfigEntry* config;
} DevCustEntry;

// Stores the address of the common table in *table; returns its number of
// entries.
int getCustTable(CustEntry** table);
// Stores the address of the device table in *table; returns its number of
// devices.
int getDevCustTable(DevCustEntry** table);

#ifdef __cplusplus
}  // extern "C"
#endif

#ifdef __cplusplus
// Layouts: 32-bit target {name 0, value 4} 8 bytes, {name 0, value 4, cid 8}
// 12 bytes, {name 0, config 4} 8 bytes; on a 64-bit host the pointer fields
// are 8 bytes wide and DevConfigEntry is padded to 24.
static_assert(sizeof(CustValue) == sizeof(void*), "CustValue is pointer-sized");
static_assert(sizeof(CustEntry) == 2 * sizeof(void*), "CustEntry size");
static_assert(offsetof(CustEntry, name) == 0, "CustEntry.name");
static_assert(offsetof(CustEntry, value) == sizeof(void*), "CustEntry.value");
static_assert(offsetof(DevConfigEntry, name) == 0, "DevConfigEntry.name");
static_assert(offsetof(DevConfigEntry, value) == sizeof(void*), "DevConfigEntry.value");
static_assert(offsetof(DevConfigEntry, cid) == 2 * sizeof(void*), "DevConfigEntry.cid");
static_assert(sizeof(DevConfigEntry) == (sizeof(void*) == 4 ? 12 : 24), "DevConfigEntry size");
static_assert(sizeof(DevCustEntry) == 2 * sizeof(void*), "DevCustEntry size");
static_assert(offsetof(DevCustEntry, name) == 0, "DevCustEntry.name");
static_assert(offsetof(DevCustEntry, config) == sizeof(void*), "DevCustEntry.config");
static_assert(sizeof(void*) != 4 || (sizeof(CustEntry) == 8 && sizeof(DevConfigEntry) == 12 &&
                                     sizeof(DevCustEntry) == 8),
              "32-bit target layouts");
#endif
