// factorytool: a small stand-in for the factory tools that call
// libfactorymode, for the tour and for trying the library by hand.
//
//   factorytool query                    queryTestMode
//   factorytool enter [AA:BB:CC:DD:EE:FF] enableTestMode(1, address or null)
//   factorytool leave                    enableTestMode(0, null)
//   factorytool read-addr                readBTAddr
//   factorytool write-addr AA:BB:CC:DD:EE:FF   writeBTAddr
//   factorytool factory-addr             QRL_FacReadBtAddr
//
// Prints the call and its result; exits 0 unless the call failed (-1).
#include <stdio.h>
#include <string.h>

#include <string>

#include "factorymode.h"

namespace {

void usage() {
  fputs(
      "usage: factorytool query | enter [AA:BB:CC:DD:EE:FF] | leave | read-addr |\n"
      "                   write-addr AA:BB:CC:DD:EE:FF | factory-addr\n",
      stderr);
}

// Six bytes in the order written.
bool parse_addr(const char* text, unsigned char out[6]) {
  unsigned v[6];
  char tail;
  if (sscanf(text, "%2x:%2x:%2x:%2x:%2x:%2x%c", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5],
             &tail) != 6) {
    return false;
  }
  for (int i = 0; i < 6; ++i) out[i] = static_cast<unsigned char>(v[i]);
  return true;
}

void print_addr(const unsigned char a[6]) {
  printf("%02X:%02X:%02X:%02X:%02X:%02X\n", a[0], a[1], a[2], a[3], a[4], a[5]);
}

}  // namespace

int main(int argc, char** argv) {
  // Line by line, so that the library's lines on standard error interleave
  // with these in the order they happen.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc < 2) {
    usage();
    return 2;
  }
  std::string verb = argv[1];
  unsigned char addr[6] = {0};
  int result;
  if (verb == "query" && argc == 2) {
    result = queryTestMode();
    printf("queryTestMode() = %d%s\n", result,
           result == 1 ? " (test mode on)" : result == 0 ? " (test mode off)" : "");
  } else if (verb == "enter" && (argc == 2 || argc == 3)) {
    if (argc == 3 && !parse_addr(argv[2], addr)) {
      usage();
      return 2;
    }
    result = enableTestMode(1, argc == 3 ? addr : nullptr);
    printf("enableTestMode(1, %s) = %d\n", argc == 3 ? argv[2] : "null", result);
  } else if (verb == "leave" && argc == 2) {
    result = enableTestMode(0, nullptr);
    printf("enableTestMode(0, null) = %d\n", result);
  } else if (verb == "read-addr" && argc == 2) {
    result = readBTAddr(addr);
    printf("readBTAddr() = %d", result);
    if (result == 1) {
      printf(": ");
      print_addr(addr);
    } else {
      printf("\n");
    }
  } else if (verb == "write-addr" && argc == 3 && parse_addr(argv[2], addr)) {
    result = writeBTAddr(addr);
    printf("writeBTAddr(%s) = %d\n", argv[2], result);
  } else if (verb == "factory-addr" && argc == 2) {
    result = QRL_FacReadBtAddr(addr);
    printf("QRL_FacReadBtAddr() = %d: ", result);
    print_addr(addr);
  } else {
    usage();
    return 2;
  }
  return result < 0 ? 1 : 0;
}
