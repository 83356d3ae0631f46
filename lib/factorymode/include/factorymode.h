// libfactorymode: puts the Bluetooth side into its factory test mode and out
// again, and keeps the Bluetooth address file "/data/BT_Addr".
//
// Each test-mode call opens its own datagram socket bound to the abstract
// name "bt.bttm.client" (so only one call at a time can run on the device),
// connects it to the stack server, runs its fixed sequence of requests, each
// sent and its response awaited for up to 15 seconds (a signal ends neither
// wait), and closes the socket.
//
// A Bluetooth address is 6 bytes, kept in the order the caller gives them.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// 1 when the stack server reports test mode on, 0 when off; -1 when the
// socket cannot be made or connected or the request fails (a send that the
// stack server does not take within 15 seconds, no response within 15
// seconds, a response shorter than its layout or with another identifier).
int queryTestMode(void);

// enable non-zero enters test mode, writing address (6 bytes, or null for
// the stored factory address) to the address file just before power-on;
// 0 leaves it, writing the stored factory address back. 1 when the sequence
// completed; 0 when the mode already was as requested; -1 on failure.
int enableTestMode(int enable, const unsigned char* address);

// Connects the datagram socket to the stack server. The descriptor when
// connected, -1 otherwise. The second argument is not used.
int switchServerPort(int socketfd, int unused);

// Copies the stored factory address into dst. 1, or 0 for a null dst.
int QRL_FacReadBtAddr(unsigned char* dst);
// Replaces the stored factory address (for the rest of the process).
// 1, or 0 for a null src.
int QRL_FacWriteBtAddr(const unsigned char* src);

// Stores address as the factory address and writes it to the address file,
// which must exist. 1 when the address reached the file (and for a null
// address, which does nothing); -1 when the file cannot be opened or the
// write failed (the factory address is replaced all the same).
int writeBTAddr(const unsigned char* address);

// Reads the 6 address bytes from the address file into dst. 1 when they
// were read; 0 when the file is shorter (dst is left as it was); -1 for a
// null dst or a file that cannot be opened.
int readBTAddr(unsigned char* dst);

#ifdef __cplusplus
}
#endif
