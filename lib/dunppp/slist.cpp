// The library's own singly-linked list: a list is its first node, the empty
// list is null. Appending walks to the tail; there is no tail pointer.
#include <stdlib.h>

#include "dunppp.h"

extern "C" int g_slist_length(slist_node* list) {
  int n = 0;
  for (; list != nullptr; list = list->next) ++n;
  return n;
}

extern "C" slist_node* g_slist_last(slist_node* list) {
  if (list == nullptr) return nullptr;
  while (list->next != nullptr) list = list->next;
  return list;
}

extern "C" slist_node* g_slist_append(slist_node* list, void* data) {
  slist_node* node = static_cast<slist_node*>(malloc(sizeof(slist_node)));
  // Without a node the list stays as it was; callers see the element missing
  // at the tail.
  if (node == nullptr) return list;
  node->data = data;
  node->next = nullptr;
  if (list == nullptr) return node;
  g_slist_last(list)->next = node;
  return list;
}

extern "C" slist_node* g_slist_remove(slist_node* list, const void* data) {
  slist_node** link = &list;
  while (*link != nullptr) {
    slist_node* node = *link;
    if (node->data == data) {
      *link = node->next;
      free(node);
      break;
    }
    link = &node->next;
  }
  return list;
}
