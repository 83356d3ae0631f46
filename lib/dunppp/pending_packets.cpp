// Packets the decoder found, queued first in, first out until the caller
// drains them. Each entry is one allocation: a 32-bit length, then the bytes.
// Queuing and counting take constant time however many packets wait (see
// slist.cpp); taking the head off is constant time anyway.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "dunppp.h"
#include "slist_ends.h"

slist_node* packetList = nullptr;

namespace {

struct pending_packet {
  int32_t len;
  // len packet bytes follow.
};
static_assert(sizeof(pending_packet) == 4, "a queued packet's bytes follow its 4-byte length");

char* bytes_of(pending_packet* entry) { return reinterpret_cast<char*>(entry + 1); }

}  // namespace

extern "C" int pending_packet_list_len(void) { return dunppp::slist_count(packetList); }

extern "C" int loop_packet(const char* data, int len) {
  if (len < 0 || (data == nullptr && len > 0)) return 0;
  auto* entry = static_cast<pending_packet*>(malloc(sizeof(pending_packet) + static_cast<size_t>(len)));
  if (entry == nullptr) return 0;
  entry->len = len;
  if (len > 0) memcpy(bytes_of(entry), data, static_cast<size_t>(len));

  if (!dunppp::slist_push_back(&packetList, entry)) {
    // No node for it: the packet is dropped, the list stays as it was.
    free(entry);
    return 0;
  }
  return 1;
}

extern "C" int read_pending_packet(char** data_out) {
  if (packetList == nullptr || data_out == nullptr) return -1;
  auto* entry = static_cast<pending_packet*>(packetList->data);
  *data_out = bytes_of(entry);
  return entry->len;
}

extern "C" void remove_pending_packet(void) {
  if (packetList == nullptr) return;
  void* entry = packetList->data;
  packetList = g_slist_remove(packetList, entry);
  free(entry);
  if (packetList != nullptr) {
    // The consumer reads the new head next. When many packets wait it has
    // long left the cache: start fetching its packet, and the node after
    // it, now.
    __builtin_prefetch(packetList->data);
    __builtin_prefetch(packetList->next);
  }
}
