// Command 10: the customization self-test.
#include <stdio.h>

#include "stack_requests.h"

void verifyCustTables(void) { puts("unknown command"); }
