// libpcmroute's own request channel, which it also exports: bound to "btpcm",
// with openSocket's failure lines in the Android log under the library's tag.
#define LOG_TAG "btpcm"

#include <log/log.h>

#include "request_channel_internal.h"
#include "stack_server.h"

namespace {

void log_open_failure(const char* line) { ALOGE("%s", line); }

}  // namespace

const RequestChannelProfile kRequestChannelProfile = {
    /*bound_name=*/BT_PCM_SOCKET_NAME,
    /*send_trace=*/false,
    /*send_line_end=*/"\n",
    /*bind_failed_format=*/"[ERR] bind socket failed : %s, errno=%d\n",
    /*open_failure_sink=*/log_open_failure,
};
