// Sniffer log: HCI traffic into btsnoop capture files.
//
// The caller on the HCI transport calls init once, then writePacket for every
// packet it sends to the controller and readPacket for every packet it
// receives, and deinit at the end. Nothing is written unless the system
// property "persist.bt.virtualsniff" is set to a value that does not start
// with "0". writePacket and readPacket may run at the same time on two
// threads (a transport sends on one and receives on another): each call's
// record goes whole into the capture, and each thread's records in their
// order.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Reads the property and, when it is on, creates the capture
// <dir>/<name>_log<local time>.log (defaults "/data/@btzem/" and
// "hci_sniffer_log" for a null or empty argument) and writes its header;
// a capture still open is closed first. An existing file is never opened
// again: when the name is taken the capture is <name>_log<local time>_<n>.log
// with the first free n. With the property off nothing changes: a capture
// still open stays open and goes on taking the records until deinit.
// Returns 0 when the property is off or the capture was created, -1 when it
// could not be created.
// The properties persist.bt.virtualsniff.max_packets, .max_files and .mode
// ("filtered"), read here too, bound the captures and cut data packets to
// their headers; unset, captures are as described here.
int init(const char* dir, const char* name);

// Closes the capture, if one is open, and turns logging off. Safe at any time,
// also while another thread logs a packet (that record is finished first).
void deinit(void);

// Logs one packet sent to the controller; data starts with its H4 packet
// type byte. Returns 0, or -1 when logging is off or the packet is refused
// (no data, or longer than the longest H4 packet: 65540 bytes, an ACL
// packet with its type byte, header and 65535 bytes of data).
int writePacket(const void* data, int len);

// Logs one packet received from the controller: the H4 packet type (low byte
// of type) followed by the len bytes of data. Returns the number of data
// bytes kept in the capture (len when all went out, also when the filtered
// mode cut the packet on purpose), or -1 when logging is off or the packet
// is refused.
int readPacket(int type, const void* data, int len);

#ifdef __cplusplus
}
#endif
