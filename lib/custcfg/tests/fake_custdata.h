// A libcustdata for tests: hands out whatever tables the test gave it last,
// and counts the calls.
#pragma once

#include "cust_data.h"

extern "C" {
void fake_custdata_set(CustEntry* common, int common_count, DevCustEntry* devices, int dev_count);
int fake_custdata_cust_calls(void);
int fake_custdata_dev_calls(void);
}
