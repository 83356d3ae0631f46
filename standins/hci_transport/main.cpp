// A short HCI exchange as the transport between host stack and controller
// sees it, logged through libsnifflog: an HCI Reset and its Command
// Complete, Read BD_ADDR and its answer, an L2CAP echo over ACL both ways
// and the controller's Number of Completed Packets.
//
//   hci_transport [--wait] [dir [name]]
//
// The capture is written only when persist.bt.virtualsniff is on; dir and
// name go to init as given (none: the defaults). With --wait the transport
// waits after init for a line (or the end) on standard input before the
// exchange, as a transport waits for its controller: time for a viewer to
// connect to the live stream. Exits with 1 when init fails, 0 otherwise;
// each call's result is printed.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <vector>

#include "snifflog.h"

namespace {

constexpr uint8_t kH4Command = 0x01;
constexpr uint8_t kH4Acl = 0x02;
constexpr uint8_t kH4Event = 0x04;

struct Packet {
  bool to_controller;
  const char* what;
  std::vector<uint8_t> bytes;  // H4 type byte first
};

const std::vector<Packet> kExchange = {
    {true, "HCI Reset", {kH4Command, 0x03, 0x0c, 0x00}},
    {false, "Command Complete (Reset, success)", {kH4Event, 0x0e, 0x04, 0x01, 0x03, 0x0c, 0x00}},
    {true, "HCI Read BD_ADDR", {kH4Command, 0x09, 0x10, 0x00}},
    {false,
     "Command Complete (Read BD_ADDR, 02:00:5E:10:00:01)",
     {kH4Event, 0x0e, 0x0a, 0x01, 0x09, 0x10, 0x00, 0x01, 0x00, 0x10, 0x5e, 0x00, 0x02}},
    {true,
     "ACL handle 1: L2CAP Echo Request \"ping\"",
     {kH4Acl, 0x01, 0x20, 0x0c, 0x00, 0x08, 0x00, 0x01, 0x00, 0x08, 0x01, 0x04, 0x00, 'p', 'i', 'n',
      'g'}},
    {false, "Number of Completed Packets (handle 1: 1)",
     {kH4Event, 0x13, 0x05, 0x01, 0x01, 0x00, 0x01, 0x00}},
    {false,
     "ACL handle 1: L2CAP Echo Response \"ping\"",
     {kH4Acl, 0x01, 0x20, 0x0c, 0x00, 0x08, 0x00, 0x01, 0x00, 0x09, 0x01, 0x04, 0x00, 'p', 'i', 'n',
      'g'}},
};

}  // namespace

int main(int argc, char** argv) {
  // Lines in step with the library's log lines on standard error.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  int first = 1;
  bool wait = argc > 1 && strcmp(argv[1], "--wait") == 0;
  if (wait) ++first;
  const char* dir = argc > first ? argv[first] : nullptr;
  const char* name = argc > first + 1 ? argv[first + 1] : nullptr;
  int r = init(dir, name);
  printf("init(%s, %s) = %d\n", dir != nullptr ? dir : "NULL", name != nullptr ? name : "NULL", r);
  if (r != 0) return 1;
  if (wait) {
    printf("waiting for a line on standard input\n");
    char line[16];
    if (fgets(line, sizeof(line), stdin) == nullptr) {
      // The end of the input starts the exchange as well.
    }
  }

  for (const Packet& p : kExchange) {
    int len = static_cast<int>(p.bytes.size());
    if (p.to_controller) {
      r = writePacket(p.bytes.data(), len);
      printf("host -> controller  %-52s writePacket = %d\n", p.what, r);
    } else {
      // The transport has read the type byte apart from the packet.
      r = readPacket(p.bytes[0], p.bytes.data() + 1, len - 1);
      printf("controller -> host  %-52s readPacket = %d\n", p.what, r);
    }
  }
  deinit();
  return 0;
}
