// libinterlayer: single messages over local (Unix-domain) datagram sockets.
//
// Names and namespaces are those of libcutils' local sockets: 0 abstract,
// 1 reserved, 2 filesystem; they are passed through unchanged. A receive
// always reads into a buffer the size of one stack message record (2076
// bytes); a longer datagram is cut to that size.
//
// Results: a descriptor (0 or more) or the negative value of libcutils for
// the create calls; 1 for success and -1 for failure for send and receive.
// Every failure also writes one line to the platform log.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// A datagram socket connected to the named local socket, or a negative value.
int create_client_socket(const char* name, int namespace_id);

// A datagram socket bound to the name, or a negative value.
int create_server_socket(const char* name, int namespace_id);

// A negative descriptor is returned unchanged and nothing is closed;
// otherwise the result of close (0 or -1).
int close_socket(int socketfd);

// Waits for one datagram of at least one byte and stores it (at most 2076
// bytes) in buffer, which must hold 2076 bytes. timeout_ms 0 waits without
// limit. The descriptor must be below 1024. 1 on success; -1 on every
// failure, the time limit included. A signal does not end the wait, and the
// receive after it never waits: a datagram that another reader of the same
// descriptor took first ends the call with -1 (the EAGAIN line). The
// received length is not reported: a caller that needs it learns it before
// the call (recv with MSG_PEEK | MSG_TRUNC once the descriptor is readable).
int recv_message_timeout(int socketfd, void* buffer, unsigned int timeout_ms);

// recv_message_timeout without a time limit.
int recv_message(int socketfd, void* buffer);

// Sends size bytes on a connected socket. 1 when the send call accepted the
// message (a short count included); -1 for bad arguments or a failed send.
// A signal does not end the send. A socket with a send time limit of its own
// (SO_SNDTIMEO) is given that long in all, signals included: a peer that
// takes nothing in time fails the send (errno ETIMEDOUT in the line).
int send_message(int socketfd, const void* message, int size);

// Writes the proximity monitor and reporter message numbers to the platform
// log as Java constant declarations, 31 lines at info priority.
void print_message_id(void);

#ifdef __cplusplus
}
#endif
