// The stack configuration requests of stackctl (and, for the log mask, of
// logmaskctl). Each takes the request channel's socket, builds its request in
// a record of its own, and reports on standard output.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "stack_server.h"

// Response payload offsets of the link-key request.
enum {
  LINKKEY_RSP_RESULT = 0,
  LINKKEY_RSP_COD = 12,
  LINKKEY_RSP_KEY_TYPE = 16,
  LINKKEY_RSP_PERSIST = 40,
};

enum {
  LOG_FILE_NAME_SIZE = 128,   // the log file name field, terminator included
  TEST_COMMAND_SIZE = 256,    // the test command text field, terminator included
};

// Each returns 0 on success and -1 on failure, after printing its line.
int setLogMask(int sock, unsigned long trace, uint8_t primitive, uint8_t prompt);
int logToFile(int sock, const char* name);
int inspectContext(int sock, unsigned long filter);
int manualDump(int sock);
int discAll(int sock);
int allowLink(int sock);
int getDevLinkkey(int sock, const BtDeviceAddr* addr);

// Sends a free-text test command (at most 255 characters are sent).
void sendTestCommand(int sock, const char* text, size_t len);
// Sends a caller-built data area (4 placeholder bytes, then the payload).
// The send's result; -1 with socket 0 (nothing sent).
int sendRawMessage(int sock, uint32_t msg_id, const void* data, size_t len);

// Command 6: lists the device database file. 1 after a listing, -1 when the
// file cannot be read.
int listDeviceDatabase(void);
// Command 10: the customization self-test.
void verifyCustTables(void);
