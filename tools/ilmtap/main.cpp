// ilmtap: the collector of the stack-message tap. Listens on an abstract
// name for the processes whose property persist.bt.adp.ipc_tap names it and
// writes what they send as one pcap capture (link type USER0), or one line
// per packet.
//
//   ilmtap NAME [-w FILE|-] [-c COUNT]
//
// Stops on SIGINT or SIGTERM, or after COUNT packets, leaving a valid file.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/signalfd.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include <android-base/unique_fd.h>

#include "collector.h"

namespace {

int usage() {
  fprintf(stderr, "usage: ilmtap NAME [-w FILE|-] [-c COUNT]\n");
  return 2;
}

// "12:34:56.789012 pid 123 @btlogmask > /dev/socket/bt.int.adp.mr2 msg_id 33 len 40"
bool print_line(const ilmtap::TapPacket& p) {
  const ilmtap::TapHeader* h = reinterpret_cast<const ilmtap::TapHeader*>(p.bytes);
  const uint8_t* d = p.bytes + sizeof(ilmtap::TapHeader);
  size_t carried = p.len - sizeof(ilmtap::TapHeader);
  static const char kArrow[] = {'>', '<', '-'};
  struct timeval now;
  gettimeofday(&now, nullptr);
  struct tm local;
  localtime_r(&now.tv_sec, &local);
  char id[16] = "-";
  if (carried >= 8) snprintf(id, sizeof(id), "%u", ilmtap::get_le32(d + 4));
  printf("%02d:%02d:%02d.%06ld pid %u %s %c %s msg_id %s len %u\n", local.tm_hour, local.tm_min,
         local.tm_sec, static_cast<long>(now.tv_usec), ilmtap::get_le32(h->pid), h->local,
         kArrow[h->direction], h->peer, id, ilmtap::get_le32(h->orig_len));
  return fflush(stdout) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string name;
  const char* file = nullptr;
  uint64_t count = 0;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "-w" && i + 1 < argc) {
      file = argv[++i];
    } else if (arg == "-c" && i + 1 < argc) {
      char* end = nullptr;
      errno = 0;
      unsigned long long n = strtoull(argv[++i], &end, 10);
      if (errno != 0 || end == argv[i] || *end != '\0' || n == 0 || argv[i][0] == '-') {
        return usage();
      }
      count = n;
    } else if (name.empty() && !arg.empty() && arg[0] != '-') {
      name = arg;
    } else {
      return usage();
    }
  }
  if (name.empty()) return usage();

  // SIGINT and SIGTERM end the loop between packets; a reader of standard
  // output that has gone is a failed write, not a signal.
  signal(SIGPIPE, SIG_IGN);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  sigprocmask(SIG_BLOCK, &stop, nullptr);
  android::base::unique_fd stop_fd(signalfd(-1, &stop, SFD_CLOEXEC | SFD_NONBLOCK));

  ilmtap::Collector collector;
  if (!stop_fd.ok() || !collector.listen(name)) {
    if (errno == EADDRINUSE) {
      fprintf(stderr, "ilmtap: @%s is taken: another collector listens on it\n", name.c_str());
    } else {
      fprintf(stderr, "ilmtap: cannot listen on @%s: %s\n", name.c_str(), strerror(errno));
    }
    return 1;
  }

  android::base::unique_fd owned;
  int out = -1;
  if (file != nullptr) {
    if (strcmp(file, "-") == 0) {
      out = STDOUT_FILENO;
    } else {
      owned.reset(TEMP_FAILURE_RETRY(open(file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)));
      if (!owned.ok()) {
        fprintf(stderr, "ilmtap: cannot write %s: %s\n", file, strerror(errno));
        return 1;
      }
      out = owned.get();
    }
    if (!ilmtap::write_file_header(out)) {
      fprintf(stderr, "ilmtap: cannot write the capture: %s\n", strerror(errno));
      return 1;
    }
  }
  fprintf(stderr, "ilmtap: listening on @%s\n", name.c_str());

  bool failed = false;
  uint64_t refused = 0;
  uint64_t taken = collector.run(
      stop_fd.get(), count,
      [&](const ilmtap::TapPacket& p) {
        struct timeval now;
        gettimeofday(&now, nullptr);
        failed = out >= 0 ? !ilmtap::write_record(out, p.bytes, p.len, now) : !print_line(p);
        return !failed;
      },
      &refused);
  if (failed) fprintf(stderr, "ilmtap: output failed: %s\n", strerror(errno));
  fprintf(stderr, "ilmtap: %llu packets", static_cast<unsigned long long>(taken));
  if (refused > 0) fprintf(stderr, ", %llu messages refused", static_cast<unsigned long long>(refused));
  fprintf(stderr, "\n");
  return failed ? 1 : 0;
}
