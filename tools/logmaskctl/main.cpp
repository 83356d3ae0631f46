// logmaskctl: sets the stack server's log mask, as stackctl 1 does.
#include <stdio.h>
#include <stdlib.h>

#include "request_channel_internal.h"
#include "stack_requests.h"

// logmaskctl's request channel: stackctl's name, no trace line, and send
// lines that end in a carriage return.
const RequestChannelProfile kRequestChannelProfile = {
    /*bound_name=*/BT_LOGMASK_SOCKET_NAME,
    /*send_trace=*/false,
    /*send_line_end=*/"\r",
    /*bind_failed_format=*/"[ERR] bind hfg api socket failed : %s, errno=%d\n",
    /*open_failure_sink=*/nullptr,
};

int main(int argc, char** argv) {
  if (argc < 4) {
    puts("Usage : logmask trace primitive prompt");
    puts("trace : bit mask of trace group");
    puts("primitive : set other than 0 to mask primitive log");
    puts("prompt : set other than 0 to mask prompt log");
    return 0;
  }
  unsigned long trace = strtoul(argv[1], nullptr, 16);
  uint8_t primitive = static_cast<uint8_t>(atoi(argv[2]));
  uint8_t prompt = static_cast<uint8_t>(atoi(argv[3]));

  int sock = openSocket();
  if (sock < 0) return -1;
  setLogMask(sock, trace, primitive, prompt);
  return 0;
}
