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

// Printed when command 9's address is missing or malformed.
constexpr char kAddressUsage[] =
    "Usage : stackctl 9 address\n"
    "address : six bytes in hexadecimal separated by ':', lap first (lowest byte first), then "
    "uap, then nap (low byte first)\n";

// Command 5: join the words with single blanks into the 256-byte text field.
void test_command(int sock, int argc, char** argv) {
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
void link_key(int sock, char** argv) {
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
    fputs(kAddressUsage, stdout);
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

// One command: its number, the arguments it needs after the number (without
// them its usage lines are printed and nothing is sent), and its work.
struct Command {
  long number;
  int arguments;
  const char* usage;
  void (*run)(int sock, int argc, char** argv);
};

const Command kCommands[] = {
    {1, 3,
     "Usage : logmask trace primitive prompt\n"
     "trace : bit mask of trace group\n"
     "primitive : set other than 0 to mask primitive log\n"
     "prompt : set other than 0 to mask prompt log\n",
     [](int sock, int, char** argv) {
       setLogMask(sock, strtoul(argv[2], nullptr, 16), static_cast<uint8_t>(atoi(argv[3])),
                  static_cast<uint8_t>(atoi(argv[4])));
     }},
    {2, 1,
     "Usage : stackctl 2 <logfile>\n"
     "logfile : name of the file to store logs\n",
     [](int sock, int, char** argv) { logToFile(sock, argv[2]); }},
    {3, 1,
     "Usage : stackctl 3 filter\n"
     "filter : bit mask of contexts to get\n",
     [](int sock, int, char** argv) { inspectContext(sock, strtoul(argv[2], nullptr, 16)); }},
    {4, 0, nullptr, [](int sock, int, char**) { manualDump(sock); }},
    {5, 1,
     "Usage : stackctl 5 word [word ...]\n"
     "word : text of the test command, at most 255 characters in all\n",
     test_command},
    {6, 0, nullptr, [](int, int, char**) { listDeviceDatabase(); }},
    {7, 0, nullptr, [](int sock, int, char**) { discAll(sock); }},
    {8, 0, nullptr, [](int sock, int, char**) { allowLink(sock); }},
    {9, 1, kAddressUsage, [](int sock, int, char** argv) { link_key(sock, argv); }},
    {10, 0, nullptr, [](int, int, char**) { verifyCustTables(); }},
};

const Command* find_command(long number) {
  for (const Command& command : kCommands) {
    if (command.number == number) return &command;
  }
  return nullptr;
}

}  // namespace

int stackctl_run(int argc, char** argv) {
  if (argc < 2) {
    puts("No command is specified");
    return -1;
  }
  const Command* command = find_command(atol(argv[1]));

  // Every command needs the channel, also those that do not talk to the
  // stack server: its bound name keeps a second tool from running.
  int sock = openSocket();
  if (sock < 0) return -1;

  if (command == nullptr) {
    puts("unknown command");
  } else if (argc - 2 < command->arguments) {
    fputs(command->usage, stdout);
  } else {
    command->run(sock, argc, argv);
  }
  return 0;
}
