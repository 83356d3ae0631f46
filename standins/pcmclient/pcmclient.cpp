// pcmclient: a small stand-in for the native services that call libpcmroute
// (the audio side), for the tour and for trying the library by hand.
//
//   pcmclient bluetooth-pcm <pcm_id>     setBluetoothPCM
//   pcmclient set-pcm <hex bytes>        setPCM
//   pcmclient switch-pcm <hex bytes>     switchPCM
//   pcmclient sco-accept <value>         setSCOAccept
//
// Prints the call and its result; exits 0 when the call succeeded.
#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "pcmroute.h"

namespace {

void usage() {
  fputs(
      "usage: pcmclient bluetooth-pcm <pcm_id> | set-pcm <hex> | switch-pcm <hex> |\n"
      "                 sco-accept <value>\n",
      stderr);
}

bool parse_long(const char* text, long* out) {
  char* end = nullptr;
  errno = 0;
  long v = strtol(text, &end, 0);
  if (errno != 0 || end == text || *end != '\0') return false;
  *out = v;
  return true;
}

// "23 10 00 00", "23:10:00:00" or "23100000".
bool parse_hex(const std::string& text, std::vector<unsigned char>* out) {
  std::string digits;
  for (char c : text) {
    if (c == ' ' || c == ':' || c == ',') continue;
    if (!isxdigit(static_cast<unsigned char>(c))) return false;
    digits.push_back(c);
  }
  if (digits.size() % 2 != 0) return false;
  for (size_t i = 0; i < digits.size(); i += 2) {
    out->push_back(static_cast<unsigned char>(strtoul(digits.substr(i, 2).c_str(), nullptr, 16)));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Line by line, so that the library's lines on standard error interleave
  // with these in the order they happen.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc != 3) {
    usage();
    return 2;
  }
  std::string verb = argv[1];
  long value = 0;
  int result;
  bool ok;
  if (verb == "bluetooth-pcm" && parse_long(argv[2], &value)) {
    result = setBluetoothPCM(static_cast<unsigned>(value));
    printf("setBluetoothPCM(%ld) = %d\n", value, result);
    ok = result == 1;
  } else if (verb == "sco-accept" && parse_long(argv[2], &value)) {
    result = setSCOAccept(static_cast<int>(value));
    printf("setSCOAccept(%ld) = %d\n", value, result);
    ok = result == 0;
  } else if (verb == "set-pcm" || verb == "switch-pcm") {
    std::vector<unsigned char> bytes;
    if (!parse_hex(argv[2], &bytes)) {
      usage();
      return 2;
    }
    const unsigned char* data = bytes.empty() ? nullptr : bytes.data();
    unsigned len = static_cast<unsigned>(bytes.size());
    result = verb == "set-pcm" ? setPCM(data, len) : switchPCM(data, len);
    printf("%s(%u bytes) = %d\n", verb == "set-pcm" ? "setPCM" : "switchPCM", len, result);
    ok = result == 0;
  } else {
    usage();
    return 2;
  }
  return ok ? 0 : 1;
}
