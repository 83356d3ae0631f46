// The request channel as the programs and libraries that carry it see it:
// the profile with which each shows its own messages, and the wait for a
// response that must carry the fields its caller reads.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "ilm_message.h"
#include "request_channel.h"

// What sets one carrier's channel apart from another's: its own name and the
// texts of its lines. openSocket, sendMessage and waitResponse take no handle
// that could bring it along, so each program or library that carries the
// channel defines its profile once, as kRequestChannelProfile, and the
// channel reads it from there (a carrier without one does not link).
struct RequestChannelProfile {
  // The abstract name the socket is bound to; the stack server sends its
  // answers there.
  const char* bound_name;
  // sendMessage prints "sendMessage : msg id = %u" before anything else.
  bool send_trace;
  // The end of sendMessage's lines: "\n", or "\r" (the next line is written
  // over this one).
  const char* send_line_end;
  // openSocket's line when the bind fails; its values are strerror(errno)
  // and errno.
  const char* bind_failed_format;
  // Where openSocket's failure lines go, each ending in a newline: null for
  // standard output; otherwise this function takes each whole line (a library
  // hands it to the Android log under its own tag).
  void (*open_failure_sink)(const char* line);
};

extern const RequestChannelProfile kRequestChannelProfile;

// waitResponse for a caller that reads the response's fields: a matching
// response shorter than min_len bytes is a failed receive as well (errno
// EBADMSG), since the record beyond the datagram still holds the request's
// own bytes.
int waitResponseCarrying(int sock, uint32_t expected_id, IlmMessage* msg, uint16_t* received_len,
                         size_t min_len);
