// libpcmroute: hands the stack server the controller's PCM (voice) interface
// settings, a PCM switch value, and whether SCO links are accepted.
//
// Each call opens its own request-channel socket (bound to the abstract name
// "btpcm", so only one call at a time can run on the device), sends one
// request, awaits its response for up to 5 seconds and closes the socket.
// A response that does not come in time is not a failure (the request went
// out); a response too short for what the call reads is. The library also
// exports the request channel itself (request_channel.h).
#pragma once

#include "request_channel.h"

#ifdef __cplusplus
extern "C" {
#endif

// Number of entries of pcm_setting and pcm_switch.
extern const unsigned char pcm_num;
// Four PCM setting bytes per entry, passed to the stack server as they are.
extern unsigned char pcm_setting[2][4];
// One PCM switch byte per entry.
extern unsigned char pcm_switch[2];

// Sends len (1 to 32) PCM setting bytes. 0 on success, -1 on failure.
int setPCM(const unsigned char* data, unsigned len);
// Sends len (1 to 32) PCM switch bytes. 0 on success, -1 on failure.
int switchPCM(const unsigned char* data, unsigned len);
// Tells the stack server whether SCO links are accepted (low byte of
// accept). 0 on success, -1 on failure.
int setSCOAccept(int accept);
// Sends entry pcm_id (0 or 1) of pcm_setting, then of pcm_switch.
// 1 on success, -1 on failure.
int setBluetoothPCM(unsigned pcm_id);

#ifdef __cplusplus
}
#endif
