// A private network namespace for the calling process: abstract local socket
// names and network interfaces are its own. Used by the test programs and the
// benchmarks.
#pragma once

namespace bttest {

// Enters a private network namespace (as root, or through a user namespace).
// Returns false (with a note on stderr) where neither is allowed.
bool enter_private_netns();
// True when this process runs in a network namespace it created.
bool in_private_netns();

}  // namespace bttest
