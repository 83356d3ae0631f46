// The request channel: one datagram socket bound to the client's own abstract
// name and connected to the stack server; send one record, wait 5 seconds for
// the response with the expected identifier.
//
// One source, built into stackctl, logmaskctl and libpcmroute; each build
// shows its own messages (see request_channel.cpp). libpcmroute exports the
// three operations under these names.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "bt_export.h"
#include "ilm_message.h"

#ifndef STACKMSG_API
#define STACKMSG_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

// A connected datagram socket, or -1.
STACKMSG_API int openSocket(void);

// Fills the header of msg and sends msg_len + 28 bytes. Returns the byte count
// sent or a negative value; a stack server that takes nothing within 5
// seconds (its queue stays full) fails the send with ETIMEDOUT.
STACKMSG_API int sendMessage(int sock, uint32_t msg_id, IlmMessage* msg, uint16_t msg_len);

// Waits up to 5 seconds for one datagram and receives it into msg (a signal
// does not end the wait). Returns the byte count (positive), 0 on time-out
// (msg still holds the request), or a negative value on failure, on a
// response with another identifier, or on a datagram shorter than the 28-byte
// header (reported as a failed receive, errno EBADMSG).
STACKMSG_API int waitResponse(int sock, uint32_t expected_id, IlmMessage* msg,
                              uint16_t* received_len);

// waitResponse for a caller that reads the response's fields: a matching
// response shorter than min_len bytes is a failed receive as well, since
// the record beyond the datagram still holds the request's own bytes. Not
// exported: each build's own callers use it.
int waitResponseCarrying(int sock, uint32_t expected_id, IlmMessage* msg, uint16_t* received_len,
                         size_t min_len);

#ifdef __cplusplus
}
#endif

// The length of a response that carries the first payload_bytes bytes of
// its payload: the min_len of a caller that reads up to that payload offset.
constexpr size_t responseLengthFor(size_t payload_bytes) {
  return ILM_PAYLOAD_OFFSET + payload_bytes;
}
