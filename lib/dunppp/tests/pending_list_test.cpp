// The library's singly-linked list and the pending packet list on top of it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dunppp_test_util.h"

using ppptest::Bytes;

namespace {

std::vector<int*> elements_of(slist_node* list) {
  std::vector<int*> out;
  for (; list != nullptr; list = list->next) out.push_back(static_cast<int*>(list->data));
  return out;
}

void free_list(slist_node* list) {
  while (list != nullptr) list = g_slist_remove(list, list->data);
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

// Runs in a child whose address space is capped, then filled with 16-byte
// blocks until malloc fails: the next node allocation fails too.
TEST_F(PendingPackets, NodeAllocationFailureLeavesTheListIntact) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers' allocator does not run under an address-space cap";
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int a = 1, b = 2, c = 3;
    slist_node* list = g_slist_append(g_slist_append(nullptr, &a), &b);
    if (loop_packet("ab", 2) != 1) _exit(10);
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
      void* p = malloc(16);
      if (p == nullptr) break;
      last = p;
    }
    if (malloc(16) != nullptr) _exit(13);

    // No node: the list is as it was.
    if (g_slist_append(list, &c) != list || g_slist_length(list) != 2) _exit(20);
    if (g_slist_last(list)->data != &b) _exit(21);
    // The packet fits in the block freed below, its node does not: the
    // packet is dropped and the pending list is unchanged.
    free(last);
    if (loop_packet("cd", 2) != 0) _exit(22);
    if (pending_packet_list_len() != 1) _exit(23);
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
