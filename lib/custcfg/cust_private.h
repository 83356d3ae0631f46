// Shared by the sources of libcustcfg.
#pragma once

// Log lines are cut to this size, terminator included.
constexpr unsigned kCustLogLineSize = 200;

// Names as the log shows them: a missing one as "NULL".
static inline const char* cust_shown_name(const char* name) {
  return name != nullptr ? name : "NULL";
}
