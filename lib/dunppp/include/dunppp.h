// Dial-up networking adaptor: PPP in RFC 1662 framing on the Bluetooth serial
// link, IP packets on a "btn<unit>" network interface.
//
// Conventions: plain C functions; -1 is failure unless a function says
// otherwise. The caller serialises calls into the library; the only thread of
// the library's own is the reader thread that ip_dun_create_netdev starts.
//
// Order of use: ip_dun_setfd(link descriptor); ip_dun_create_netdev(); for
// every chunk read from the link pppbt_decode_packet() and drain the pending
// packet list, handing IP packets to ip_send_packet(); at the end
// ip_dun_remove_netdev().
#pragma once

#include <pthread.h>

#include "bt_export.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---------------------------------------------------------------- framing

// Decodes one chunk of `len` bytes read from the link. Every complete frame
// with a good frame check sequence is queued, without its two FCS bytes and
// with its address, control and protocol fields as received, on the pending
// packet list. The unescaped bytes are written back into `buf` from its
// start. No state survives between calls: a frame split across two chunks is
// lost. The result is -1 in every case; frames show up only on the list.
BT_EXPORT int pppbt_decode_packet(char* buf, int len);

// Frames the PPP packet of `len` bytes in `buf` in place: opening flag, the
// escaped packet, the escaped one's complement FCS (low byte first), closing
// flag. Control characters are escaped only for LCP packets with codes 1 to
// 7. `buf` must hold 2 * len + 6 bytes. Returns the frame length, or -1 (buf
// unchanged) when len is negative or a packet longer than the link carries
// (1504 bytes; shorter ones need no heap) finds no memory to work in.
BT_EXPORT int pppbt_encode_packet(char* buf, int len);

// ---------------------------------------------------------------- lists

// One node of a singly-linked list; a list is a pointer to its first node,
// null when empty. The list never looks inside `data`. The operations walk
// the list they are given and keep nothing of it; on lists of the caller's
// own they may run on any thread. On packetList they are serialised with the
// library's other calls, as everything touching that list is.
typedef struct slist_node {
  void* data;
  struct slist_node* next;
} slist_node;

// Number of nodes; 0 for the empty list.
BT_EXPORT int g_slist_length(slist_node* list);
// The tail node, or null for the empty list.
BT_EXPORT slist_node* g_slist_last(slist_node* list);
// Appends a node holding `data` and returns the new head. When the node
// cannot be allocated the list is returned unchanged.
BT_EXPORT slist_node* g_slist_append(slist_node* list, void* data);
// Unlinks and frees the first node whose data is `data` (pointer identity);
// the element itself is not freed. Returns the new head; a list without such
// a node is returned unchanged.
BT_EXPORT slist_node* g_slist_remove(slist_node* list, const void* data);

// ---------------------------------------------------------------- pending packets

// Head of the pending packet list; each element is one queued packet
// (a 32-bit length followed by the bytes). Null at load. Callers may walk it
// and change it with the list operations above between calls, or take it
// whole (set it to null or to a list of their own); nodes still on it are
// freed only through g_slist_remove and remove_pending_packet. Queuing and
// counting take constant time however many packets wait.
BT_EXPORT extern slist_node* packetList;

// Number of queued packets.
BT_EXPORT int pending_packet_list_len(void);
// Queues a copy of `len` bytes at the tail. Returns 1, or 0 when nothing
// could be queued (allocation failure, negative length).
BT_EXPORT int loop_packet(const char* data, int len);
// Stores in *data_out a pointer to the bytes of the packet at the head and
// returns its length; the pointer stays valid until that packet is removed.
// Returns -1 and leaves *data_out alone when the list is empty.
BT_EXPORT int read_pending_packet(char** data_out);
// Frees the packet at the head and its node; no effect on the empty list.
BT_EXPORT void remove_pending_packet(void);

// ---------------------------------------------------------------- network device

// Descriptor of the open "/dev/btn" device; -1 at load.
BT_EXPORT extern int btnfd;
// Descriptor of the Bluetooth serial link; -1 at load, set by ip_dun_setfd.
BT_EXPORT extern int pppbtfd;
// The reader thread, filled by ip_dun_create_netdev.
BT_EXPORT extern pthread_t rcv_thread;
// Held around the creation of the reader thread.
BT_EXPORT extern pthread_mutex_t thread_mutex;

// Opens "/dev/btn", has it create interface btn<unit>, gives it the address
// `ip_addr` (dotted decimal) with its third octet raised by the unit number,
// brings it up with mask 255.255.255.0 and starts the reader thread. On
// success writes the peer address (the interface address with last octet 150)
// into out_addr (16 bytes) and returns 0. Returns -1 on any failure, having
// closed what it opened (no interface, descriptor or thread is left, btnfd is
// -1); refuses (-1) while a device is already open.
BT_EXPORT int ip_dun_create_netdev(const char* ip_addr, char* out_addr);
// Makes `fd` the link descriptor the reader thread writes frames to; returns it.
// The reader never changes the descriptor's flags, and a link whose reader
// has gone costs each frame an error line, never a SIGPIPE.
BT_EXPORT int ip_dun_setfd(int fd);
// Writes one bare IP packet into the device in one write. Returns the byte
// count written, or -1.
BT_EXPORT int ip_send_packet(const void* pkt, int len);
// Ends the reader thread (also while it waits for room on a link whose peer
// does not read), joins it, and closes the device, which takes the interface
// away: when it returns, neither the thread nor the interface is left.
// Returns the result of close, or -1 when no device is open.
BT_EXPORT int ip_dun_remove_netdev(void);
// Body of the reader thread: frames every IP packet read from *fd and writes
// it to the link. Returns when the device is closed or gone.
BT_EXPORT void* ip_dun_rcv_loop(int* fd);

#ifdef __cplusplus
}
#endif
