// stackctl: the operator's tool for a running stack server.
#include <signal.h>

#include "stackctl_cli.h"

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  return stackctl_run(argc, argv);
}
