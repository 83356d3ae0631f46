// The request channel of stackctl with only its opening replaced: the real
// sendMessage and waitResponse run on one end of a datagram socket pair that
// the fuzz target holds, so requests and responses cross a real socket but
// no name is bound and no stack server is needed.
#define openSocket channel_open_unused
#include "request_channel.cpp"
#undef openSocket

#include "fake_channel.h"

namespace {
int g_channel_fd = -1;
}  // namespace

void fake_channel_set(int fd) { g_channel_fd = fd; }

extern "C" int openSocket(void) { return g_channel_fd; }
