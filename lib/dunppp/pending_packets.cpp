// Packets the decoder found, queued first in, first out until the caller
// drains them. Each entry is one allocation: a 32-bit length, then the bytes.
//
// The list grows at its tail with every decoded frame and is counted before
// every packet taken off it; walking it each time would make a burst cost
// the square of its length. So the library keeps the tail and the length of
// packetList beside it, and keeps them exact through its own calls. A caller
// may also change packetList between calls: replace it, link nodes behind
// its tail, or unlink nodes with g_slist_remove. Before each use the
// bookkeeping is checked against packetList (the same head, a tail without
// successor, no node freed by g_slist_remove since) and learnt again by one
// walk when the check fails. Nodes of packetList are freed only by
// g_slist_remove and remove_pending_packet; a caller that frees them itself
// takes the list off packetList first, or empties it.
//
// Each packet also costs an entry and a node, allocated when it is queued
// and freed when it is taken off, which on small packets costs as much as
// decoding them. So remove_pending_packet keeps a few of the nodes and
// entries it takes off for the next packets queued (Spares): a steady
// stream of packets then allocates nothing. Kept are only blocks that no
// list holds any more, and every block handed out is still one of malloc's,
// so callers that free nodes and entries with free are unaffected.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <utility>

#include "dunppp.h"
#include "slist_ops.h"

slist_node* packetList = nullptr;

namespace {

struct pending_packet {
  int32_t len;
  // len packet bytes follow.
};
static_assert(sizeof(pending_packet) == 4, "a queued packet's bytes follow its 4-byte length");

char* bytes_of(pending_packet* entry) { return reinterpret_cast<char*>(entry + 1); }

// The bytes an entry of a len-byte packet takes.
size_t entry_size(int32_t len) { return sizeof(pending_packet) + static_cast<size_t>(len); }

// Nodes and entries taken off packetList, kept for the next packets: at
// most kKeptForReuse of each, entries only up to a link packet's size, so
// that a burst of large packets leaves little behind. An entry is known to
// have room for the packet it last held. A packet gets the entry kept last
// when it fits, else the smallest kept entry it fits in, and a full set of
// entries gives way to a larger one, so that entries of small packets do not
// keep out the room for larger ones.
class Spares {
 public:
  slist_node* take_node() {
    if (node_count_ > 0) return nodes_[--node_count_];
    return static_cast<slist_node*>(malloc(sizeof(slist_node)));
  }

  void keep_node(slist_node* node) {
    if (node_count_ < dunppp::kKeptForReuse) {
      nodes_[node_count_++] = node;
    } else {
      free(node);
    }
  }

  pending_packet* take_entry(size_t size) {
    // The entry kept last most often fits: packets of a stream are alike.
    if (entry_count_ > 0 && entries_[entry_count_ - 1].room >= size) {
      return entries_[--entry_count_].entry;
    }
    int best = -1;
    for (int i = 0; i < entry_count_; ++i) {
      if (entries_[i].room >= size && (best < 0 || entries_[i].room < entries_[best].room)) best = i;
    }
    if (best < 0) return static_cast<pending_packet*>(malloc(size));
    pending_packet* entry = entries_[best].entry;
    entries_[best] = entries_[--entry_count_];
    return entry;
  }

  void keep_entry(pending_packet* entry) {
    if (entry == nullptr) return;
    KeptEntry kept = {entry, entry->len >= 0 ? entry_size(entry->len) : sizeof(pending_packet)};
    if (kept.room > entry_size(dunppp::kMaxLinkPacket)) {
      free(entry);
    } else if (entry_count_ < dunppp::kKeptForReuse) {
      entries_[entry_count_++] = kept;
    } else {
      KeptEntry* smallest = &entries_[0];
      for (KeptEntry& e : entries_) {
        if (e.room < smallest->room) smallest = &e;
      }
      if (smallest->room < kept.room) std::swap(*smallest, kept);
      free(kept.entry);
    }
  }

 private:
  struct KeptEntry {
    pending_packet* entry;
    size_t room;
  };
  slist_node* nodes_[dunppp::kKeptForReuse] = {};
  int node_count_ = 0;
  KeptEntry entries_[dunppp::kKeptForReuse] = {};
  int entry_count_ = 0;
};
Spares g_spares;

// What is known of packetList without walking it; the empty list at load,
// as packetList is.
struct Ends {
  slist_node* head = nullptr;
  slist_node* tail = nullptr;
  int length = 0;
};
Ends g_ends;

// Set by g_slist_remove, which callers may call on lists of their own from
// any thread; cleared when the ends are learnt again.
std::atomic<bool> g_node_freed{false};

// The ends of packetList, learnt again when they may no longer describe it.
// The known tail is read only when no node was freed behind the library's
// back, so it is a live node.
Ends& ends() {
  if (g_node_freed.load(std::memory_order_relaxed)) {
    g_node_freed.store(false, std::memory_order_relaxed);
  } else if (g_ends.head == packetList && (g_ends.tail == nullptr || g_ends.tail->next == nullptr)) {
    return g_ends;
  }
  g_ends.head = packetList;
  g_ends.tail = nullptr;
  g_ends.length = 0;
  for (slist_node* n = packetList; n != nullptr; n = n->next) {
    g_ends.tail = n;
    ++g_ends.length;
  }
  return g_ends;
}

}  // namespace

namespace dunppp {

void pending_list_node_freed() { g_node_freed.store(true, std::memory_order_relaxed); }

int queue_packet(const char* data, int len) {
  if (len < 0 || (data == nullptr && len > 0)) return 0;
  pending_packet* entry = g_spares.take_entry(entry_size(len));
  if (entry == nullptr) return 0;
  entry->len = len;
  if (len > 0) memcpy(bytes_of(entry), data, static_cast<size_t>(len));

  slist_node* node = g_spares.take_node();
  if (node == nullptr) {
    // No node for it: the packet is dropped, the list stays as it was.
    g_spares.keep_entry(entry);
    return 0;
  }
  node->data = entry;
  node->next = nullptr;
  Ends& e = ends();
  if (e.tail == nullptr) {
    packetList = node;
    e.head = node;
  } else {
    e.tail->next = node;
  }
  e.tail = node;
  ++e.length;
  return 1;
}

}  // namespace dunppp

extern "C" int pending_packet_list_len(void) { return ends().length; }

extern "C" int loop_packet(const char* data, int len) { return dunppp::queue_packet(data, len); }

extern "C" int read_pending_packet(char** data_out) {
  if (packetList == nullptr || data_out == nullptr) return -1;
  auto* entry = static_cast<pending_packet*>(packetList->data);
  *data_out = bytes_of(entry);
  return entry->len;
}

extern "C" void remove_pending_packet(void) {
  if (packetList == nullptr) return;
  Ends& e = ends();
  slist_node* node = packetList;
  auto* entry = static_cast<pending_packet*>(node->data);
  packetList = node->next;
  e.head = packetList;
  if (e.tail == node) e.tail = nullptr;
  --e.length;
  // Off the list, neither is any list's: kept for the next packets.
  g_spares.keep_node(node);
  g_spares.keep_entry(entry);
  if (packetList != nullptr) {
    // The consumer reads the new head next. When many packets wait it has
    // long left the cache: start fetching its packet, and the node after
    // it, now.
    __builtin_prefetch(packetList->data);
    __builtin_prefetch(packetList->next);
  }
}
