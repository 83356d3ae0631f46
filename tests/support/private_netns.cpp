/*
 * Moves the calling process into a new network namespace, first with a plain unshare, which needs
 * privilege, and otherwise inside a new user namespace that maps its own uid and gid onto
 * themselves. A file-level flag records success, and in_private_netns reports it.
 */
#include "private_netns.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

namespace bttest {

namespace {

bool g_private_netns = false;

void write_id_map(const char* file, const std::string& text) {
  int fd = open(file, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  ssize_t ignored = write(fd, text.data(), text.size());
  (void)ignored;
  close(fd);
}

}  // namespace

bool enter_private_netns() {
  if (unshare(CLONE_NEWNET) == 0) {
    g_private_netns = true;
    return true;
  }
  uid_t uid = getuid();
  gid_t gid = getgid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWNET) == 0) {
    // An unprivileged process must deny setgroups before the kernel lets it write gid_map.
    // Failures to open or write a map file are ignored.
    write_id_map("/proc/self/setgroups", "deny");
    write_id_map("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1");
    write_id_map("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1");
    g_private_netns = true;
    return true;
  }
  fprintf(stderr, "note: no private network namespace (%s); abstract socket names are shared\n",
          strerror(errno));
  return false;
}

bool in_private_netns() { return g_private_netns; }

}  // namespace bttest
