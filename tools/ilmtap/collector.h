// The collector's socket: any number of processes connect to one abstract
// name and send tap packets; each packet taken goes to the output in the
// order of arrival.
#pragma once

#include <stdint.h>

#include <functional>
#include <string>

#include <android-base/unique_fd.h>

#include "ilm_pcap.h"

namespace ilmtap {

class Collector {
 public:
  // Handed every packet taken; false stops the collector (the output failed).
  using Sink = std::function<bool(const TapPacket&)>;

  // Binds the name. False, with errno set, when it cannot (EADDRINUSE:
  // another collector listens there).
  bool listen(const std::string& name);

  // Takes packets until stop_fd is readable (a signal), `count` packets
  // were handed over (0: no limit) or the sink fails. Returns the number
  // handed over; *refused counts the messages that were no tap packet.
  uint64_t run(int stop_fd, uint64_t count, const Sink& sink, uint64_t* refused);

 private:
  android::base::unique_fd listener_;
};

}  // namespace ilmtap
