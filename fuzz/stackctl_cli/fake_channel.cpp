// The descriptor source of the request channel inside the fuzz target: in
// place of the channel's own openSocket (its file is not linked here), one
// end of a datagram socket pair that the fuzz target holds. The real
// sendMessage and waitResponse run on it, so requests and responses cross a
// real socket but no name is bound and no stack server is needed.
#include "fake_channel.h"

#include "request_channel.h"

namespace {
int g_channel_fd = -1;
}  // namespace

void fake_channel_set(int fd) { g_channel_fd = fd; }

extern "C" int openSocket(void) { return g_channel_fd; }
