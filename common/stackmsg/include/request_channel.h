// The request channel: the client asks the stack server one thing at a time.
// A datagram socket bound to the client's own abstract name (where the
// answers arrive) and connected to the stack server; one record sent; up to
// 5 seconds of waiting for the response with the expected identifier.
//
// The socket is the caller's, who closes it. libpcmroute exports the three
// operations under these names; stackctl and logmaskctl carry them too.
#pragma once

#include <stdint.h>

#include "ilm_message.h"

#ifdef __cplusplus
extern "C" {
#endif

// A connected datagram socket, or -1.
int openSocket(void);

// Fills the header of msg and sends msg_len + 28 bytes. Returns the byte count
// sent or a negative value; a stack server that takes nothing within 5
// seconds (its queue stays full) fails the send with ETIMEDOUT.
int sendMessage(int sock, uint32_t msg_id, IlmMessage* msg, uint16_t msg_len);

// Waits up to 5 seconds for one datagram and receives it into msg (a signal
// does not end the wait). Returns the byte count (positive), 0 on time-out
// (msg still holds the request), or a negative value on failure, on a
// response with another identifier, or on a datagram shorter than the 28-byte
// header (reported as a failed receive, errno EBADMSG).
int waitResponse(int sock, uint32_t expected_id, IlmMessage* msg, uint16_t* received_len);

#ifdef __cplusplus
}
#endif
