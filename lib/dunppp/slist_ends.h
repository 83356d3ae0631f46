// Constant-time appending and counting for the pending packet list, inside
// the library (see slist.cpp).
#pragma once

#include "dunppp.h"

namespace dunppp {

// Appends a node holding data behind the tail of *list, as g_slist_append
// does, and sets *list when it was empty. False, with the list unchanged,
// when no node could be allocated.
bool slist_push_back(slist_node** list, void* data);

// Number of nodes of list, as g_slist_length gives it.
int slist_count(slist_node* list);

}  // namespace dunppp
