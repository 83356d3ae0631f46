// stackemu: the bundled stand-in for the stack server.
//
//   stackemu [options]           run the emulator (until SIGINT or SIGTERM)
//   stackemu ctl <command ...>   send a control command to a running one
//
// Options (the same commands as the control interface, see commands.cpp):
//   --silent REQ  --reply-id REQ=ID  --status REQ=BYTE  --payload REQ:OFF=HEX
//   --set KEY=VALUE  --record FILE  --pcap FILE|-  --no-devdb
//   stackemu --names             every message identifier it knows, with its name
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "emu.h"
#include "server.h"

namespace {

void usage() {
  fputs(
      "usage: stackemu [--silent REQ] [--reply-id REQ=ID] [--status REQ=BYTE]\n"
      "                [--payload REQ:OFF=HEX] [--set KEY=VALUE] [--record FILE]\n"
      "                [--pcap FILE|-] [--no-devdb]\n"
      "       stackemu ctl <command ...>\n"
      "       stackemu --names\n"
      "Fixed paths are taken under $BT_SYSROOT.\n",
      stderr);
}

// "A=B" (or "A:B=C") into words.
std::vector<std::string> split_option(const std::string& verb, const std::string& arg) {
  std::vector<std::string> words{verb};
  std::string cur;
  for (char c : arg) {
    if (c == '=' || c == ':') {
      words.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  words.push_back(cur);
  return words;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && strcmp(argv[1], "ctl") == 0) {
    return emu::run_control_client(std::vector<std::string>(argv + 2, argv + argc));
  }
  if (argc == 2 && strcmp(argv[1], "--names") == 0) {
    for (const auto& [id, name] : emu::all_names()) printf("%u %s\n", id, name.c_str());
    return 0;
  }
  emu::Options opts;
  for (int i = 1; i < argc; ++i) {
    std::string opt = argv[i];
    if (opt == "--no-devdb") {
      opts.write_devdb = false;
      continue;
    }
    if (opt == "-h" || opt == "--help") {
      usage();
      return 0;
    }
    if (i + 1 >= argc) {
      usage();
      return 2;
    }
    std::string arg = argv[++i];
    std::vector<std::string> words;
    if (opt == "--record") {
      opts.record_path = arg;
      continue;
    } else if (opt == "--pcap") {
      opts.pcap_path = arg;
      continue;
    } else if (opt == "--silent") {
      words = {"silent", arg};
    } else if (opt == "--reply-id" || opt == "--status" || opt == "--payload" || opt == "--set") {
      words = split_option(opt.substr(2), arg);
    } else {
      usage();
      return 2;
    }
    std::string reply = emu::apply_command(opts, words);
    if (reply != "ok") {
      fprintf(stderr, "stackemu: %s %s: %s\n", opt.c_str(), arg.c_str(), reply.c_str());
      return 2;
    }
  }
  return emu::run_server(opts);
}
