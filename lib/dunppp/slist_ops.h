// The library's own list and queue operations, for its internal calls.
//
// The library never calls its exported names itself: the dynamic linker
// binds a call through an exported name to the first definition in the
// process, and a process that has also loaded another list library (or a
// second definition of loop_packet) would give the library that one's
// nodes to free, or the other way round. Hidden, so these calls always stay
// inside the library.
#pragma once

#include "dunppp.h"

namespace dunppp {

// The operations behind g_slist_length, g_slist_last, g_slist_append and
// g_slist_remove: plain walks over the list in hand.
int slist_length(const slist_node* list);
slist_node* slist_last(slist_node* list);
slist_node* slist_append(slist_node* list, void* data);
// *freed (when not null) says whether a node was unlinked and freed.
slist_node* slist_remove(slist_node* list, const void* data, bool* freed = nullptr);

// Called by g_slist_remove: a node of some list was freed, maybe one of
// packetList reached from within, so the pending list's bookkeeping must be
// learnt again before it is next used.
void pending_list_node_freed();

// What loop_packet and pppbt_encode_packet do.
int queue_packet(const char* data, int len);

// The longest packet a frame on the link carries: the decoder keeps at most
// 1506 bytes of a frame, its two FCS bytes included.
constexpr int kMaxLinkPacket = 1504;
// How many nodes, and how many entries, remove_pending_packet keeps for the
// packets queued next (entries only up to a link packet's size).
constexpr int kKeptForReuse = 16;
int encode_packet(char* buf, int len);

}  // namespace dunppp
