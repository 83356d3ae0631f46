// The library's singly-linked list and the pending packet list on top of it.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "dunppp_test_util.h"

using ppptest::Bytes;

// A second definition of the list operations and of loop_packet in the
// process, as a process that has also loaded another list library has of
// g_slist_*: the program's own, which count the calls made while a test has
// armed them and pass each on to the library's definition.
namespace {
int g_other_calls = 0;
bool g_count_other_calls = false;

template <typename Fn>
Fn library_definition(const char* name) {
  if (g_count_other_calls) ++g_other_calls;
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}
}  // namespace

extern "C" {
int g_slist_length(slist_node* list) {
  return library_definition<int (*)(slist_node*)>("g_slist_length")(list);
}
slist_node* g_slist_last(slist_node* list) {
  return library_definition<slist_node* (*)(slist_node*)>("g_slist_last")(list);
}
slist_node* g_slist_append(slist_node* list, void* data) {
  return library_definition<slist_node* (*)(slist_node*, void*)>("g_slist_append")(list, data);
}
slist_node* g_slist_remove(slist_node* list, const void* data) {
  return library_definition<slist_node* (*)(slist_node*, const void*)>("g_slist_remove")(list, data);
}
int loop_packet(const char* data, int len) {
  return library_definition<int (*)(const char*, int)>("loop_packet")(data, len);
}
}  // extern "C"

namespace {

std::vector<int*> elements_of(slist_node* list) {
  std::vector<int*> out;
  for (; list != nullptr; list = list->next) out.push_back(static_cast<int*>(list->data));
  return out;
}

void free_list(slist_node* list) {
  while (list != nullptr) list = g_slist_remove(list, list->data);
}

// The packets on packetList as a caller walking it sees them.
std::vector<Bytes> walk_pending() {
  std::vector<Bytes> out;
  for (slist_node* n = packetList; n != nullptr; n = n->next) {
    int32_t len = 0;
    memcpy(&len, n->data, sizeof(len));
    const uint8_t* bytes = static_cast<const uint8_t*>(n->data) + sizeof(len);
    out.emplace_back(bytes, bytes + len);
  }
  return out;
}

// A queued packet built by the caller: its length, then its bytes.
void* caller_entry(const Bytes& packet) {
  int32_t len = static_cast<int32_t>(packet.size());
  auto* entry = static_cast<uint8_t*>(malloc(sizeof(len) + packet.size()));
  memcpy(entry, &len, sizeof(len));
  std::copy(packet.begin(), packet.end(), entry + sizeof(len));
  return entry;
}

// Decodes a burst of frames, one per packet, in one call.
void decode_burst(const std::vector<Bytes>& packets) {
  Bytes chunk;
  for (const Bytes& p : packets) {
    Bytes f = ppptest::frame_of(p, false);
    chunk.insert(chunk.end(), f.begin(), f.end());
  }
  pppbt_decode_packet(reinterpret_cast<char*>(chunk.data()), static_cast<int>(chunk.size()));
}

// n packets of 1 to 80 bytes, each with its own number in its first bytes.
std::vector<Bytes> numbered_packets(int first, int n) {
  std::vector<Bytes> out;
  for (int i = first; i < first + n; ++i) {
    Bytes p(1 + static_cast<size_t>(i % 80), static_cast<uint8_t>(0x7d + i % 3));
    p[0] = static_cast<uint8_t>(i >> 8);
    if (p.size() > 1) p[1] = static_cast<uint8_t>(i);
    out.push_back(p);
  }
  return out;
}

class PendingPackets : public ::testing::Test {
 protected:
  void SetUp() override { ppptest::drain_pending(); }
  void TearDown() override { ppptest::drain_pending(); }
};

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

}  // namespace

TEST(SList, AppendLengthAndLast) {
  int a = 1, b = 2, c = 3, d = 4;
  EXPECT_EQ(0, g_slist_length(nullptr));
  EXPECT_EQ(nullptr, g_slist_last(nullptr));

  slist_node* list = g_slist_append(nullptr, &a);
  ASSERT_NE(nullptr, list);
  EXPECT_EQ(&a, list->data);
  EXPECT_EQ(nullptr, list->next);
  EXPECT_EQ(list, g_slist_last(list));

  list = g_slist_append(list, &b);
  slist_node* head = g_slist_append(list, &c);
  EXPECT_EQ(list, head);
  head = g_slist_append(list, &d);
  EXPECT_EQ(list, head) << "appending keeps the head";
  EXPECT_EQ(4, g_slist_length(list));
  EXPECT_EQ(&d, g_slist_last(list)->data);
  EXPECT_EQ((std::vector<int*>{&a, &b, &c, &d}), elements_of(list));
  free_list(list);
}

TEST(SList, RemoveUnlinksTheFirstMatchOnly) {
  int a = 1, b = 2, c = 3, missing = 9;
  slist_node* list = g_slist_append(g_slist_append(g_slist_append(nullptr, &a), &b), &c);
  list = g_slist_append(list, &b);

  slist_node* same = g_slist_remove(list, &missing);
  EXPECT_EQ(list, same) << "a list without the element comes back unchanged";
  EXPECT_EQ((std::vector<int*>{&a, &b, &c, &b}), elements_of(list));

  list = g_slist_remove(list, &b);  // middle, first of two
  EXPECT_EQ((std::vector<int*>{&a, &c, &b}), elements_of(list));
  list = g_slist_remove(list, &a);  // head
  EXPECT_EQ((std::vector<int*>{&c, &b}), elements_of(list));
  list = g_slist_remove(list, &b);  // tail
  EXPECT_EQ((std::vector<int*>{&c}), elements_of(list));
  list = g_slist_remove(list, &c);  // the only node
  EXPECT_EQ(nullptr, list);
  EXPECT_EQ(nullptr, g_slist_remove(nullptr, &a));

  // The element stays the caller's: had the list freed it, writing to it and
  // freeing it here would be a use after free and a double free.
  auto* owned = static_cast<int*>(malloc(sizeof(int)));
  ASSERT_NE(nullptr, owned);
  EXPECT_EQ(nullptr, g_slist_remove(g_slist_append(nullptr, owned), owned));
  *owned = 6;
  EXPECT_EQ(6, *owned) << "elements are never freed by the list";
  free(owned);
}

TEST_F(PendingPackets, DrainsDecodedFramesInOrder) {
  Bytes first{0xff, 0x03, 0x00, 0x21, 0x45, 0x01};
  Bytes second{0x21, 0x45, 0x02, 0x7e};
  Bytes chunk = ppptest::concat({ppptest::frame_of(first, false), ppptest::frame_of(second, false)});
  EXPECT_EQ(-1, pppbt_decode_packet(reinterpret_cast<char*>(chunk.data()), static_cast<int>(chunk.size())));

  EXPECT_EQ(2, pending_packet_list_len());
  char* data = nullptr;
  ASSERT_EQ(6, read_pending_packet(&data));
  EXPECT_EQ(first, Bytes(data, data + 6)) << "address, control and protocol kept, FCS gone";
  char* again = nullptr;
  EXPECT_EQ(6, read_pending_packet(&again));
  EXPECT_EQ(data, again) << "reading does not change the list";

  remove_pending_packet();
  EXPECT_EQ(1, pending_packet_list_len());
  ASSERT_EQ(4, read_pending_packet(&data));
  EXPECT_EQ(second, Bytes(data, data + 4));
  remove_pending_packet();
  EXPECT_EQ(0, pending_packet_list_len());
  EXPECT_EQ(nullptr, packetList);
}

TEST_F(PendingPackets, CallerQueuedPacketsIncludingEmptyOnes) {
  EXPECT_EQ(1, loop_packet("abc", 3));
  EXPECT_EQ(1, loop_packet(nullptr, 0));
  EXPECT_EQ(0, loop_packet("abc", -1));
  EXPECT_EQ(0, loop_packet(nullptr, 2));
  EXPECT_EQ(2, pending_packet_list_len());
  char* data = nullptr;
  EXPECT_EQ(3, read_pending_packet(&data));
  EXPECT_EQ("abc", std::string(data, 3));
  remove_pending_packet();
  EXPECT_EQ(0, read_pending_packet(&data));
  remove_pending_packet();
  EXPECT_EQ(0, pending_packet_list_len());
}

TEST_F(PendingPackets, EmptyListReadAndRemoveTouchNothing) {
  char sentinel = 'x';
  char* data = &sentinel;
  EXPECT_EQ(-1, read_pending_packet(&data));
  EXPECT_EQ(&sentinel, data);
  remove_pending_packet();
  EXPECT_EQ(nullptr, packetList);
  EXPECT_EQ(0, pending_packet_list_len());
  EXPECT_EQ(1, loop_packet("z", 1));
  EXPECT_EQ(-1, read_pending_packet(nullptr));
  EXPECT_EQ(1, pending_packet_list_len());
}

// Bursts decoded while earlier packets wait, and drains of part of the list
// between them: the packets come off the list in the order of their frames.
TEST_F(PendingPackets, BurstsQueueInFrameOrder) {
  ppptest::QuietLog quiet;
  std::vector<Bytes> expected;
  std::vector<Bytes> drained;
  int next = 0;
  auto burst = [&](int n) {
    std::vector<Bytes> packets = numbered_packets(next, n);
    next += n;
    decode_burst(packets);
    expected.insert(expected.end(), packets.begin(), packets.end());
  };
  auto take = [&](int n) {
    for (; n > 0 && pending_packet_list_len() > 0; --n) {
      char* data = nullptr;
      int len = read_pending_packet(&data);
      drained.emplace_back(reinterpret_cast<uint8_t*>(data), reinterpret_cast<uint8_t*>(data) + len);
      remove_pending_packet();
    }
  };
  burst(1);
  burst(3000);
  EXPECT_EQ(3001, pending_packet_list_len());
  take(2);
  burst(2);
  take(3001);  // empties the list
  EXPECT_EQ(nullptr, packetList);
  burst(5);
  for (int i = 0; i < 50; ++i) burst(1);
  EXPECT_EQ(55, pending_packet_list_len());
  take(1000);
  EXPECT_EQ(expected, drained);
}

// A caller may walk packetList and change it with the list operations
// between two decodes; the next packets still go behind the last one, and
// the count follows.
TEST_F(PendingPackets, CallerChangesBetweenDecodesAreKept) {
  ppptest::QuietLog quiet;
  const Bytes mine{0x21, 0x99};
  slist_node* taken = nullptr;
  struct Case {
    const char* what;
    std::function<void(std::vector<Bytes>&)> change;  // on packetList and on the model
  } cases[] = {
      {"walks only", [](std::vector<Bytes>&) {}},
      {"removes the last packet",
       [](std::vector<Bytes>& model) {
         void* last = g_slist_last(packetList)->data;
         packetList = g_slist_remove(packetList, last);
         free(last);
         model.pop_back();
       }},
      {"removes the first packet",
       [](std::vector<Bytes>& model) {
         void* first = packetList->data;
         packetList = g_slist_remove(packetList, first);
         free(first);
         model.erase(model.begin());
       }},
      {"removes the last packet from within",
       [](std::vector<Bytes>& model) {
         void* last = g_slist_last(packetList)->data;
         g_slist_remove(packetList->next, last);
         free(last);
         model.pop_back();
       }},
      {"appends a packet of its own",
       [&](std::vector<Bytes>& model) {
         packetList = g_slist_append(packetList, caller_entry(mine));
         model.push_back(mine);
       }},
      {"puts a list of its own in place of the whole list",
       [&](std::vector<Bytes>& model) {
         taken = packetList;
         packetList = g_slist_append(nullptr, caller_entry(mine));
         model = {mine};
       }},
      {"keeps a list of its own",
       [](std::vector<Bytes>&) {
         int a = 1, b = 2;
         slist_node* own = g_slist_append(g_slist_append(nullptr, &a), &b);
         own = g_slist_remove(own, &b);
         free_list(own);
       }},
      // A list's nodes freed by hand are no list's any more: a list of the
      // caller's own that starts at the same node, or at a node the
      // allocator hands out again, is its own list whatever was there
      // before (no list operation may read the freed nodes).
      {"takes the list, frees nodes by hand, then builds a list of its own",
       [](std::vector<Bytes>& model) {
         slist_node* own = packetList;
         packetList = nullptr;
         model.clear();
         slist_node* last = g_slist_last(own);
         slist_node* before_last = own;
         while (before_last->next != last) before_last = before_last->next;
         before_last->next = nullptr;
         free(last->data);
         free(last);
         EXPECT_EQ(2, g_slist_length(own));
         EXPECT_EQ(before_last, g_slist_last(own));
         std::vector<slist_node*> nodes;
         for (slist_node* n = own; n != nullptr; n = n->next) nodes.push_back(n);
         for (slist_node* n : nodes) free(n->data);
         for (auto n = nodes.rbegin(); n != nodes.rend(); ++n) free(*n);
         int a = 1, b = 2, c = 3;
         own = g_slist_append(g_slist_append(g_slist_append(nullptr, &a), &b), &c);
         EXPECT_EQ((std::vector<int*>{&a, &b, &c}), elements_of(own));
         EXPECT_EQ(3, g_slist_length(own));
         EXPECT_EQ(&c, g_slist_last(own)->data);
         free_list(own);
       }},
  };
  for (const Case& c : cases) {
    std::vector<Bytes> model = numbered_packets(0, 3);
    decode_burst(model);
    ASSERT_EQ(model, walk_pending()) << c.what;
    c.change(model);
    ASSERT_EQ(model, walk_pending()) << c.what;
    std::vector<Bytes> more = numbered_packets(3, 2);
    decode_burst(more);
    model.insert(model.end(), more.begin(), more.end());
    EXPECT_EQ(static_cast<int>(model.size()), pending_packet_list_len()) << c.what;
    EXPECT_EQ(model, walk_pending()) << c.what;
    EXPECT_EQ(model, ppptest::drain_pending()) << c.what;
    while (taken != nullptr) {
      void* entry = taken->data;
      taken = g_slist_remove(taken, entry);
      free(entry);
    }
  }
}

// Runs in a child whose address space is capped, then filled with blocks of
// a list node's size (8 bytes on a 32-bit target, 16 on a 64-bit one) until
// malloc fails: the next node allocation fails too. (Blocks of another size
// leave gaps where a smaller node still fits.)
TEST_F(PendingPackets, NodeAllocationFailureLeavesTheListIntact) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers' allocator does not run under an address-space cap";
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int a = 1, b = 2, c = 3;
    slist_node* list = g_slist_append(g_slist_append(nullptr, &a), &b);
    if (loop_packet("ab", 2) != 1) _exit(10);
    // The blocks the list keeps for reuse would spare the allocations below.
    const int queued = 1 + static_cast<int>(ppptest::take_kept_blocks().size());
    struct rlimit lim;
    getrlimit(RLIMIT_AS, &lim);
    long pages = 0, ignored = 0;
    FILE* statm = fopen("/proc/self/statm", "r");
    if (statm == nullptr || fscanf(statm, "%ld %ld", &pages, &ignored) != 2) _exit(11);
    fclose(statm);
    lim.rlim_cur = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (1 << 20);
    if (setrlimit(RLIMIT_AS, &lim) != 0) _exit(12);
    // User-mode emulators (qemu-user) do not apply the cap to the program.
    void* big = malloc(64 << 20);
    if (big != nullptr) _exit(77);
    void* last = nullptr;
    for (long i = 0; i < (1L << 24); ++i) {
      void* p = malloc(sizeof(slist_node));
      if (p == nullptr) break;
      last = p;
    }
    if (malloc(sizeof(slist_node)) != nullptr) _exit(13);

    // No node: the list is as it was.
    if (g_slist_append(list, &c) != list || g_slist_length(list) != 2) _exit(20);
    if (g_slist_last(list)->data != &b) _exit(21);
    // The packet (a 4-byte length and 2 bytes) fits in the node-sized block
    // freed below, its node does not: the packet is dropped and the pending
    // list is unchanged.
    free(last);
    if (loop_packet("cd", 2) != 0) _exit(22);
    if (pending_packet_list_len() != queued) _exit(23);
    char* data = nullptr;
    if (read_pending_packet(&data) != 2 || data[0] != 'a') _exit(24);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  ASSERT_TRUE(WIFEXITED(status)) << "child died with signal " << WTERMSIG(status);
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "the address-space cap is not applied here";
  EXPECT_EQ(0, WEXITSTATUS(status));
}

// The library's own calls go to its own list and queue, whatever else the
// process defines under the exported names: a list library loaded beside it
// would otherwise allocate the nodes that the library frees, or the other
// way round.
TEST_F(PendingPackets, LibraryCallsNoOtherDefinitionOfItsExports) {
  g_other_calls = 0;
  g_count_other_calls = true;
  decode_burst(numbered_packets(0, 3));
  EXPECT_EQ(1, loop_packet("x", 1)) << "the program's own call reaches the library";
  EXPECT_EQ(4, pending_packet_list_len());
  char* data = nullptr;
  while (read_pending_packet(&data) >= 0) remove_pending_packet();
  g_count_other_calls = false;
  EXPECT_EQ(1, g_other_calls) << "only the program's own call went through its definitions";
}
