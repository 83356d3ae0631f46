// The PCM settings a caller may hand the stack server with setBluetoothPCM.
// Exported and writable: a caller may change an entry before the call.
#include "bt_export.h"

// Exported first, then checked against the public declarations.
extern "C" {
BT_EXPORT extern const unsigned char pcm_num;
BT_EXPORT extern unsigned char pcm_setting[2][4];
BT_EXPORT extern unsigned char pcm_switch[2];
}

#include "pcmroute.h"

const unsigned char pcm_num = 2;

unsigned char pcm_setting[2][4] = {
    {0x23, 0x10, 0x00, 0x00},
    {0x23, 0x10, 0x00, 0x00},
};

unsigned char pcm_switch[2] = {0x01, 0x00};
