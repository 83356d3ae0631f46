// The library's own singly-linked list: a list is its first node, the empty
// list is null. The exported operations are plain walks over the list they
// are given and keep no state of their own, so they work on any list of the
// caller's, on any thread. The pending packet list keeps its own ends and
// length (pending_packets.cpp); removing a node tells it to check them.
#include <stdlib.h>

#include "slist_ops.h"

namespace dunppp {

int slist_length(const slist_node* list) {
  int n = 0;
  for (; list != nullptr; list = list->next) ++n;
  return n;
}

slist_node* slist_last(slist_node* list) {
  if (list == nullptr) return nullptr;
  while (list->next != nullptr) list = list->next;
  return list;
}

slist_node* slist_append(slist_node* list, void* data) {
  slist_node* node = static_cast<slist_node*>(malloc(sizeof(slist_node)));
  // Without a node the list stays as it was; callers see the element missing
  // at the tail.
  if (node == nullptr) return list;
  node->data = data;
  node->next = nullptr;
  if (list == nullptr) return node;
  slist_last(list)->next = node;
  return list;
}

slist_node* slist_remove(slist_node* list, const void* data, bool* freed) {
  if (freed != nullptr) *freed = false;
  slist_node* before = nullptr;
  for (slist_node* node = list; node != nullptr; before = node, node = node->next) {
    if (node->data != data) continue;
    slist_node* head = before == nullptr ? node->next : list;
    if (before != nullptr) before->next = node->next;
    free(node);
    if (freed != nullptr) *freed = true;
    return head;
  }
  return list;
}

}  // namespace dunppp

extern "C" int g_slist_length(slist_node* list) { return dunppp::slist_length(list); }

extern "C" slist_node* g_slist_last(slist_node* list) { return dunppp::slist_last(list); }

extern "C" slist_node* g_slist_append(slist_node* list, void* data) {
  return dunppp::slist_append(list, data);
}

extern "C" slist_node* g_slist_remove(slist_node* list, const void* data) {
  bool freed = false;
  slist_node* head = dunppp::slist_remove(list, data, &freed);
  if (freed) dunppp::pending_list_node_freed();
  return head;
}
