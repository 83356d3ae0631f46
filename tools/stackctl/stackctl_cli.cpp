// Command-line handling of stackctl.
#include "stackctl_cli.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "request_channel_internal.h"
#include "stack_requests.h"

// stackctl's request channel: the name it shares with logmaskctl (so only
// one of them runs at a time), a trace line before each send, and every line
// on standard output.
const RequestChannelProfile kRequestChannelProfile = {
    /*bound_name=*/BT_LOGMASK_SOCKET_NAME,
    /*send_trace=*/true,
    /*send_line_end=*/"\n",
    /*bind_failed_format=*/"[ERR] bind hfg api socket failed : %s, errno=%d\n",
    /*open_failure_sink=*/nullptr,
};

namespace {

void usage_log_mask() {
  puts("Usage : logmask trace primitive prompt");
  puts("trace : bit mask of trace group");
  puts("primitive : set other than 0 to mask primitive log");
  puts("prompt : set other than 0 to mask prompt log");
}

void usage_test_command() {
  puts("Usage : stackctl 5 word [word ...]");
  puts("word : text of the test command, at most 255 characters in all");
}

void usage_address() {
  puts("Usage : stackctl 9 address");
  puts("address : six bytes in hexadecimal separated by ':', lap first (lowest byte first), "
       "then uap, then nap (low byte first)");
}

// Command 5: join the words with single blanks into the 256-byte text field.
void test_command(int sock, int argc, char** argv) {
  if (argc < 3) {
    usage_test_command();
    return;
  }
  char text[TEST_COMMAND_SIZE];
  size_t len = 0;
  bool cut = false;
  auto append = [&](const char* piece) {
    size_t n = strlen(piece);
    size_t room = sizeof(text) - 1 - len;
    if (n > room) {
      n = room;
      cut = true;
    }
    memcpy(text + len, piece, n);
    len += n;
    text[len] = '\0';
  };

  printf("test cmd req");
  text[0] = '\0';
  append(argv[2]);
  printf("argv[1]=%s\n", text);
  for (int i = 3; i < argc; ++i) {
    append(" ");
    append(argv[i]);
    printf("argv[%d]=%s\n", i, argv[i]);
  }
  if (cut) printf("test_str cut to %d characters\n", TEST_COMMAND_SIZE - 1);
  printf("test_str=%s\n", text);
  printf("test_str len=%d\n", static_cast<int>(len));
  sendTestCommand(sock, text, len);
}

// One address byte: one or two hexadecimal digits.
bool parse_address_byte(const char* piece, uint8_t* out) {
  size_t n = strlen(piece);
  if (n == 0 || n > 2) return false;
  for (size_t i = 0; i < n; ++i) {
    if (!isxdigit(static_cast<unsigned char>(piece[i]))) return false;
  }
  *out = static_cast<uint8_t>(strtoul(piece, nullptr, 16));
  return true;
}

// Command 9: "b0:b1:b2:b3:b4:b5", lap from its lowest byte up, uap, nap low
// byte first. Exactly six well-formed bytes, or nothing is sent.
void link_key(int sock, int argc, char** argv) {
  if (argc < 3) {
    usage_address();
    return;
  }
  uint8_t b[6];
  size_t count = 0;
  bool ok = true;
  const char* text = argv[2];
  const char* start = text;
  for (;;) {
    const char* colon = strchr(start, ':');
    size_t n = colon != nullptr ? static_cast<size_t>(colon - start) : strlen(start);
    char piece[4];
    if (n >= sizeof(piece) || count >= 6) {
      ok = false;
      break;
    }
    memcpy(piece, start, n);
    piece[n] = '\0';
    if (!parse_address_byte(piece, &b[count])) {
      ok = false;
      break;
    }
    ++count;
    if (colon == nullptr) break;
    start = colon + 1;
  }
  if (!ok || count != 6) {
    printf("invalid address : %s\n", text);
    usage_address();
    return;
  }
  BtDeviceAddr addr;
  memset(&addr, 0, sizeof(addr));
  addr.lap = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
             static_cast<uint32_t>(b[2]) << 16;
  addr.uap = b[3];
  addr.nap = static_cast<uint16_t>(b[4] | b[5] << 8);
  getDevLinkkey(sock, &addr);
}

}  // namespace

int stackctl_run(int argc, char** argv) {
  if (argc < 2) {
    puts("No command is specified");
    return -1;
  }
  long command = atol(argv[1]);

  // Every command needs the channel, also those that do not talk to the
  // stack server: its bound name keeps a second tool from running.
  int sock = openSocket();
  if (sock < 0) return -1;

  switch (command) {
    case 1:
      if (argc < 5) {
        usage_log_mask();
        break;
      }
      setLogMask(sock, strtoul(argv[2], nullptr, 16), static_cast<uint8_t>(atoi(argv[3])),
                 static_cast<uint8_t>(atoi(argv[4])));
      break;
    case 2:
      if (argc < 3) {
        puts("Usage : stackctl 2 <logfile>");
        puts("logfile : name of the file to store logs");
        break;
      }
      logToFile(sock, argv[2]);
      break;
    case 3:
      if (argc < 3) {
        puts("Usage : stackctl 3 filter");
        puts("filter : bit mask of contexts to get");
        break;
      }
      inspectContext(sock, strtoul(argv[2], nullptr, 16));
      break;
    case 4:
      manualDump(sock);
      break;
    case 5:
      test_command(sock, argc, argv);
      break;
    case 6:
      listDeviceDatabase();
      break;
    case 7:
      discAll(sock);
      break;
    case 8:
      allowLink(sock);
      break;
    case 9:
      link_key(sock, argc, argv);
      break;
    case 10:
      verifyCustTables();
      break;
    default:
      puts("unknown command");
      break;
  }
  return 0;
}
