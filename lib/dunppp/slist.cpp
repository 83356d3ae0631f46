// The library's own singly-linked list: a list is its first node, the empty
// list is null.
//
// The pending packet list grows at its tail with every decoded frame and is
// counted before every packet taken off it; walking it each time would make
// a burst cost the square of its length. So this file remembers the ends and
// the length of one list, the one slist_push_back and slist_count were last
// given. The exported operations keep that exact when they change that list
// and forget it when they cannot tell whether they did. Before use it is
// checked against the list in hand (the same head, a tail without successor)
// and learnt again by one walk when the check fails, as after a caller has
// set packetList itself. It is state that every list operation shares, so
// list operations, like every call into the library, are serialised by the
// caller, even on lists of its own.
#include "slist_ends.h"

#include <stdlib.h>

namespace {

// What is known of one list without walking it. The library starts with the
// empty list, as packetList does at load.
struct Ends {
  slist_node* head = nullptr;
  slist_node* tail = nullptr;
  int length = 0;
  bool known = true;
};

Ends g_ends;

// g_slist_remove, which frees nodes, never leaves a freed node as the known
// tail, so the tail can be read here: one that has gained a successor was
// linked behind by hand.
bool ends_describe(const slist_node* list) {
  return g_ends.known && g_ends.head == list && (g_ends.tail == nullptr || g_ends.tail->next == nullptr);
}

int walk_length(const slist_node* list) {
  int n = 0;
  for (; list != nullptr; list = list->next) ++n;
  return n;
}

slist_node* walk_to_last(slist_node* list) {
  if (list == nullptr) return nullptr;
  while (list->next != nullptr) list = list->next;
  return list;
}

void learn(slist_node* list) {
  g_ends.head = list;
  g_ends.tail = nullptr;
  g_ends.length = 0;
  for (slist_node* n = list; n != nullptr; n = n->next) {
    g_ends.tail = n;
    ++g_ends.length;
  }
  g_ends.known = true;
}

slist_node* last_of(slist_node* list) { return ends_describe(list) ? g_ends.tail : walk_to_last(list); }

// Links a new node holding data behind the tail of list (a list of its own
// when list is empty); the node, or null when none could be allocated.
slist_node* append_node(slist_node* list, void* data) {
  slist_node* node = static_cast<slist_node*>(malloc(sizeof(slist_node)));
  if (node == nullptr) return nullptr;
  node->data = data;
  node->next = nullptr;
  if (list == nullptr) return node;
  slist_node* last = last_of(list);
  last->next = node;
  // Whatever head the caller passed, a list that ended at the known tail is
  // the known list.
  if (g_ends.known && last == g_ends.tail) {
    g_ends.tail = node;
    ++g_ends.length;
  }
  return node;
}

}  // namespace

extern "C" int g_slist_length(slist_node* list) {
  return ends_describe(list) ? g_ends.length : walk_length(list);
}

extern "C" slist_node* g_slist_last(slist_node* list) { return last_of(list); }

extern "C" slist_node* g_slist_append(slist_node* list, void* data) {
  slist_node* node = append_node(list, data);
  // Without a node the list stays as it was; callers see the element missing
  // at the tail.
  return list == nullptr && node != nullptr ? node : list;
}

extern "C" slist_node* g_slist_remove(slist_node* list, const void* data) {
  const bool described = ends_describe(list);
  slist_node* before = nullptr;
  for (slist_node* node = list; node != nullptr; before = node, node = node->next) {
    if (node->data != data) continue;
    slist_node* head = before == nullptr ? node->next : list;
    if (before != nullptr) before->next = node->next;
    if (described) {
      g_ends.head = head;
      if (node == g_ends.tail) g_ends.tail = before;
      --g_ends.length;
    } else {
      // A node of some list, maybe of the known one reached from within:
      // learn that one again when it is next used.
      g_ends.known = false;
    }
    free(node);
    return head;
  }
  return list;
}

namespace dunppp {

bool slist_push_back(slist_node** list, void* data) {
  if (!ends_describe(*list)) learn(*list);
  slist_node* node = append_node(*list, data);
  if (node == nullptr) return false;
  if (*list == nullptr) {
    *list = node;
    g_ends.head = g_ends.tail = node;
    g_ends.length = 1;
  }
  return true;
}

int slist_count(slist_node* list) {
  if (!ends_describe(list)) learn(list);
  return g_ends.length;
}

}  // namespace dunppp
