// stackctl as a whole process against the stack-server emulator, beside a
// minimal client process linked with the same platform libraries doing the
// same log-mask exchange.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bench_pairs.h"

// The spawned programs get this process's environment, including the BT_SYSROOT that setup sets
// before any spawn.
extern char** environ;

namespace {

// Pid of the running emulator; -1 when there is none, so stop_emulator does nothing after its
// first call.
pid_t g_emulator = -1;

// Runs a program with its output thrown away; its exit status.
int run(const std::vector<std::string>& args) {
  // The argv pointers borrow args' strings, so args must outlive the spawn; the const_cast only
  // fits posix_spawn's signature.
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only stdout is thrown away; stderr still reaches the benchmark's terminal.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  // Retried when a signal interrupts the wait, so the exchange is never counted as finished early.
  TEMP_FAILURE_RETRY(waitpid(pid, &status, 0));
  // A child killed by a signal counts as -1, a failure, the same as one that could not be spawned.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void stop_emulator() {
  if (g_emulator > 0) {
    // SIGTERM, then a wait that reaps the child so that no zombie is left at exit.
    kill(g_emulator, SIGTERM);
    waitpid(g_emulator, nullptr, 0);
    g_emulator = -1;
  }
}

bool start_emulator(const std::string& root) {
  std::string program = btbench::sibling_program("stackemu");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("--no-devdb"), nullptr};
  int rc = posix_spawn(&g_emulator, argv[0], &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  atexit(stop_emulator);
  std::string sock = root + "/dev/socket/bt.int.adp.mr2";
  // Waits up to 500 polls of 10 ms, about five seconds, for the emulator's socket file to appear
  // under the root.
  for (int i = 0; i < 500; ++i) {
    struct stat st;
    if (stat(sock.c_str(), &st) == 0) return true;
    usleep(10000);
  }
  return false;
}

void spawn_loop(benchmark::State& state, const std::vector<std::string>& args) {
  for (auto _ : state) {
    // The first failing exchange stops the loop and marks the row skipped instead of timing
    // failures.
    if (run(args) != 0) {
      state.SkipWithError("the exchange failed");
      break;
    }
  }
}

btbench::Setup g_setup([] {
  std::string root = btbench::scratch_dir();
  setenv("BT_SYSROOT", root.c_str(), 1);
  std::string cmd = "mkdir -p '" + root + "/dev/socket' '" + root + "/data/@btzem'";
  if (system(cmd.c_str()) != 0) abort();
  // The tools bind the fixed name "btlogmask": keep it away from anything
  // else on the machine.
  if (!btbench::enter_private_netns()) {
    fprintf(stderr, "note: no private network namespace; \"btlogmask\" is shared\n");
  }
  if (!start_emulator(root)) {
    fprintf(stderr, "stackemu did not start\n");
    exit(1);
  }
  std::vector<std::string> stackctl = {btbench::sibling_program("stackctl"), "1", "1ff", "1", "0"};
  std::vector<std::string> client = {btbench::sibling_program("bench_min_client"), "1ff", "1", "0"};
  // Wall-clock time, because the work happens in child processes; stackctl may take at most 1.15
  // times the minimal client's time per run.
  btbench::pair(
      "stackctl 1 (process) vs minimal client", btbench::Goal::kTimeAtMost, 1.15,
      [stackctl](benchmark::State& s) { spawn_loop(s, stackctl); },
      [client](benchmark::State& s) { spawn_loop(s, client); }, btbench::Clock::kWall);
});

}  // namespace
