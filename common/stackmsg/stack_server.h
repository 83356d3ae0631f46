// What the clients of this system fix about the stack server: its socket, and
// the request and response identifiers of the messages they exchange with it.
// Groups that belong to one library (imaging, SIM access) keep their numbers
// beside that library.
#pragma once

#include <stdint.h>

// Unix-domain datagram socket of the stack server, a filesystem path.
#define BT_STACK_SERVER_PATH "/dev/socket/bt.int.adp.mr2"

// Bound abstract names of the clients; answers are sent to them.
#define BT_LOGMASK_SOCKET_NAME "btlogmask"
#define BT_PCM_SOCKET_NAME "btpcm"
#define BT_TESTMODE_SOCKET_NAME "bt.bttm.client"
#define BT_BIP_SOCKET_NAME "bt.ext.adp.bip.mr2"
#define BT_SIMAP_SOCKET_NAME "bt.ext.adp.simap.mr2"

enum {
  MSG_ID_BT_ENGINEER_INSPECT_CONTEXT_REQ = 17,
  MSG_ID_BT_ENGINEER_INSPECT_CONTEXT_CNF = 18,
  MSG_ID_BT_ENGINEER_MANUAL_DUMP_REQ = 32,
  MSG_ID_BT_ENGINEER_SET_LOG_MASK_REQ = 33,
  MSG_ID_BT_ENGINEER_SET_LOG_MASK_CNF = 34,
  MSG_ID_BT_ENGINEER_LOG_TO_FILE_REQ = 35,
  MSG_ID_BT_ENGINEER_LOG_TO_FILE_CNF = 36,
  MSG_ID_BT_PCM_SET_SCO_ACCEPT_REQ = 37,
  MSG_ID_BT_PCM_SET_SCO_ACCEPT_CNF = 38,
  MSG_ID_BT_PCM_SET_PCM_REQ = 39,
  MSG_ID_BT_PCM_SET_PCM_CNF = 40,
  MSG_ID_BT_PCM_SWITCH_PCM_REQ = 41,
  MSG_ID_BT_PCM_SWITCH_PCM_CNF = 42,
  MSG_ID_BT_ENGINEER_TEST_CMD_REQ = 43,
  MSG_ID_BT_TESTMODE_SET_REQ = 45,
  MSG_ID_BT_TESTMODE_SET_CNF = 46,
  MSG_ID_BT_TESTMODE_SWITCH_PORT_REQ = 47,
  MSG_ID_BT_TESTMODE_SWITCH_PORT_CNF = 48,
  MSG_ID_BT_TESTMODE_POWERON_REQ = 100,
  MSG_ID_BT_TESTMODE_POWEROFF_REQ = 101,
  MSG_ID_BT_TESTMODE_WRITE_SCAN_ENABLE_REQ = 109,
  MSG_ID_BT_TESTMODE_POWERON_CNF = 145,
  MSG_ID_BT_TESTMODE_POWEROFF_CNF = 146,
  MSG_ID_BT_TESTMODE_WRITE_SCAN_ENABLE_CNF = 155,
  MSG_ID_BT_ENGINEER_ALLOW_LINK_REQ = 137,
  MSG_ID_BT_ENGINEER_DISCONNECT_ALL_REQ = 138,
  MSG_ID_BT_ENGINEER_ALLOW_LINK_CNF = 187,
  MSG_ID_BT_ENGINEER_DISCONNECT_ALL_CNF = 188,
  MSG_ID_BT_ENGINEER_GET_LINK_KEY_REQ = 195,
  MSG_ID_BT_ENGINEER_GET_LINK_KEY_CNF = 196,
};

// A device address as the stack server's records carry it (8 bytes): lap
// (24 bits used), uap, one padding byte, nap.
typedef struct BtDeviceAddr {
  uint32_t lap;
  uint8_t uap;
  uint8_t pad;
  uint16_t nap;
} BtDeviceAddr;

static_assert(sizeof(BtDeviceAddr) == 8, "BtDeviceAddr is 8 bytes");
static_assert(__builtin_offsetof(BtDeviceAddr, lap) == 0, "lap");
static_assert(__builtin_offsetof(BtDeviceAddr, uap) == 4, "uap");
static_assert(__builtin_offsetof(BtDeviceAddr, nap) == 6, "nap");
