// Main of every benchmark program: runs the registered pairs, interleaved,
// several times each, and prints the ratio of medians for every pair.
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bench_pairs.h"
#include "private_netns.h"

namespace btbench {
namespace {

// Info and debug lines would measure the logger, not the code: every
// benchmark runs with them filtered, and says so.
constexpr const char* kLogTags = "*:w";

// One entry per registered pair, in registration order. `what` is the prefix of the two benchmark
// names "<what>/deliverable" and "<what>/reference", and print_ratios finds both sides' samples by
// that prefix.
struct PairInfo {
  std::string what;
  Goal goal;
  double target;
  Clock clock;
};

// `small` and `large` are `what` names of registered pairs. Each pair's median deliverable time is
// divided by its units, so the two per-unit times can be compared.
struct GrowthInfo {
  std::string what;
  std::string small;
  double small_units;
  std::string large;
  double large_units;
  double target;
};

// A function-local static is built on first use, so pair() calls made from static Setup objects in
// other files find a constructed vector whatever order the files are initialized in.
std::vector<PairInfo>& pairs() {
  static std::vector<PairInfo> p;
  return p;
}

std::vector<GrowthInfo>& growths() {
  static std::vector<GrowthInfo> g;
  return g;
}

// Filled by Setup constructors during static initialization; main calls them in that order.
std::vector<std::function<void()>>& setups() {
  static std::vector<std::function<void()>> s;
  return s;
}

// Every directory made by scratch_dir, removed by remove_scratch at exit.
std::vector<std::string>& scratch_dirs() {
  static std::vector<std::string> d;
  return d;
}

// Runs once at exit, registered by scratch_dir; a failed removal is only reported, and the next
// directory is still tried.
void remove_scratch() {
  for (const std::string& dir : scratch_dirs()) {
    std::string cmd = "rm -rf '" + dir + "'";
    if (system(cmd.c_str()) != 0) fprintf(stderr, "could not remove %s\n", dir.c_str());
  }
}

const char* clock_name(Clock clock) {
  switch (clock) {
    case Clock::kThreadCpu: return "cpu";
    case Clock::kProcessCpu: return "proc";
    case Clock::kWall: return "wall";
  }
  // Reached only by a value that is none of the three enumerators.
  return "?";
}

// v is taken by value so sorting leaves the caller's samples in order: {3,1,2} gives 2, {4,1,3,2}
// sorts to 1,2,3,4 and gives 2.5. An empty list gives 0, which print_ratios treats as no data.
double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Keeps every repetition's time per iteration and shows only the medians.
class PairReporter : public benchmark::ConsoleReporter {
 public:
  // Colored defaults on a terminal; plain tabular output when stdout is a pipe or file.
  PairReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

  // Both wall and CPU samples are kept for every run, because each pair picks its clock only when
  // the table is printed. Samples from all repetitions of a name accumulate under that name.
  void ReportRuns(const std::vector<Run>& runs) override {
    std::vector<Run> shown;
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration) {
        // Runs that failed or were skipped add no sample, and the iteration check keeps the
        // division below from dividing by zero.
        if (!run.error_occurred && run.iterations > 0) {
          double n = static_cast<double>(run.iterations);
          // For example, 1000 iterations with 0.002 s real time accumulated store 2e-6 s, printed
          // later as 2.000us.
          wall_[run.run_name.function_name].push_back(run.real_accumulated_time / n);
          cpu_[run.run_name.function_name].push_back(run.cpu_accumulated_time / n);
        }
        // A repeated benchmark shows only its median aggregate line, not each repetition or the
        // mean and spread.
        if (run.repetitions <= 1) shown.push_back(run);
      } else if (run.aggregate_name == "median") {
        shown.push_back(run);
      }
    }
    if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
  }

  // Prints the table; returns the number of pairs that missed their goal.
  int print_ratios() const {
    printf(
        "\nRatios of medians, deliverable against its reference in the same process "
        "(logging: ANDROID_LOG_TAGS='%s', info and debug lines filtered out)\n",
        kLogTags);
    printf("%-44s %6s %5s %12s %12s %7s %9s\n", "what", "runs", "clock", "deliverable", "reference",
           "ratio", "goal");
    int missed = 0;
    for (const PairInfo& p : pairs()) {
      // For kProcessCpu the CPU figure is the whole process's, because pair() asked the library to
      // measure it that way.
      const auto& times = p.clock == Clock::kWall ? wall_ : cpu_;
      auto d = times.find(p.what + "/deliverable");
      auto r = times.find(p.what + "/reference");
      // A pair lacking samples on either side, for example one skipped with an error in every
      // repetition, is left out and not counted as missed.
      if (d == times.end() || r == times.end()) continue;
      double dm = median(d->second);
      double rm = median(r->second);
      if (dm <= 0 || rm <= 0) continue;
      bool throughput = p.goal == Goal::kThroughputAtLeast;
      // Example: reference 9us and deliverable 10us give 0.9 for a throughput goal, which meets
      // ">= 0.90"; a time goal would compute 10/9 = 1.111 instead.
      double ratio = throughput ? rm / dm : dm / rm;
      bool ok = throughput ? ratio >= p.target : ratio <= p.target;
      if (!ok) ++missed;
      char goal[32];
      snprintf(goal, sizeof(goal), "%s %.2f", throughput ? ">=" : "<=", p.target);
      // The runs column is the smaller sample count of the two sides.
      printf("%-44s %6zu %5s %10.3fus %10.3fus %7.3f %9s %s\n", p.what.c_str(),
             std::min(d->second.size(), r->second.size()), clock_name(p.clock),
             dm * 1e6, rm * 1e6, ratio, goal, ok ? "met" : "MISSED");
    }
    for (const GrowthInfo& g : growths()) {
      // A growth line uses the clock of its large pair and is dropped when no pair of that name
      // was registered.
      auto info = std::find_if(pairs().begin(), pairs().end(),
                               [&](const PairInfo& p) { return p.what == g.large; });
      if (info == pairs().end()) continue;
      const auto& times = info->clock == Clock::kWall ? wall_ : cpu_;
      auto s = times.find(g.small + "/deliverable");
      auto l = times.find(g.large + "/deliverable");
      if (s == times.end() || l == times.end()) continue;
      double per_small = median(s->second) / g.small_units;
      double per_large = median(l->second) / g.large_units;
      if (per_small <= 0 || per_large <= 0) continue;
      // Example: 500us over 250 units is 2us per unit; 160000us over 64000 units is 2.5us; the
      // ratio 1.25 meets "<= 1.30".
      double ratio = per_large / per_small;
      bool ok = ratio <= g.target;
      if (!ok) ++missed;
      char goal[32];
      snprintf(goal, sizeof(goal), "<= %.2f", g.target);
      printf("%-44s %6zu %5s %10.3fus %10.3fus %7.3f %9s %s\n", g.what.c_str(),
             std::min(s->second.size(), l->second.size()),
             clock_name(info->clock), per_large * 1e6, per_small * 1e6, ratio,
             goal, ok ? "met" : "MISSED");
    }
    printf(
        "(%s is the reference's time over the deliverable's; %s the deliverable's over the "
        "reference's; a growth line shows the deliverable's time per unit in the larger pair, in the "
        "smaller, and the first over the second)\n",
        ">= goals: throughput ratio", "<= goals: time ratio");
    return missed;
  }

 private:
  // Seconds per iteration, one sample per repetition, keyed by the full benchmark name such as
  // "<what>/deliverable".
  std::map<std::string, std::vector<double>> wall_;
  std::map<std::string, std::vector<double>> cpu_;
};

// Prefix match, so "--benchmark_repetitions=3" counts; argv[0] is skipped.
bool has_flag(int argc, char** argv, const char* name) {
  for (int i = 1; i < argc; ++i) {
    if (strncmp(argv[i], name, strlen(name)) == 0) return true;
  }
  return false;
}

}  // namespace

Setup::Setup(std::function<void()> set_up) { setups().push_back(std::move(set_up)); }

void pair(const std::string& what, Goal goal, double target, BenchFn deliverable, BenchFn reference,
          Clock clock) {
  pairs().push_back({what, goal, target, clock});
  for (auto* b : {benchmark::RegisterBenchmark((what + "/deliverable").c_str(), deliverable),
                  benchmark::RegisterBenchmark((what + "/reference").c_str(), reference)}) {
    // The library then sizes iteration counts and reports by wall time, while the CPU time stays
    // available in cpu_.
    b->UseRealTime();
    if (clock == Clock::kProcessCpu) b->MeasureProcessCPUTime();
  }
}

void growth(const std::string& what, const std::string& small, double small_units,
            const std::string& large, double large_units, double target) {
  growths().push_back({what, small, small_units, large, large_units, target});
}

std::string scratch_dir() {
  // /dev/shm is preferred when writable; otherwise /tmp.
  const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string tmpl = std::string(base) + "/btbenchXXXXXX";
  // mkdtemp rewrites its template in place, so it needs a writable, NUL-terminated copy.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) {
    perror("mkdtemp");
    exit(1);
  }
  // atexit is registered only with the first directory, so remove_scratch runs once and removes
  // them all.
  if (scratch_dirs().empty()) atexit(remove_scratch);
  scratch_dirs().push_back(buf.data());
  return buf.data();
}

bool enter_private_netns() { return bttest::enter_private_netns(); }

std::string sibling_program(const std::string& name) {
  char self[PATH_MAX];
  // readlink does not add a NUL; the size minus one leaves room for it. On failure the bare name
  // is returned.
  ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (n <= 0) return name;
  self[n] = '\0';
  std::string dir(self);
  // Example: "/out/bin/bench_x" becomes "/out/bin", then "/out/bin/<name>".
  dir.erase(dir.rfind('/'));
  return dir + "/" + name;
}

}  // namespace btbench

int main(int argc, char** argv) {
  // The host log layer reads the filter when it is loaded: set it and start
  // again when it is not the benchmark's.
  const char* tags = getenv("ANDROID_LOG_TAGS");
  // After the re-exec the variable matches, so this branch is taken at most once; execv returns
  // only on failure.
  if (tags == nullptr || strcmp(tags, btbench::kLogTags) != 0) {
    setenv("ANDROID_LOG_TAGS", btbench::kLogTags, 1);
    execv("/proc/self/exe", argv);
    perror("execv");
    return 1;
  }

  // Setups run after the filter is in place and before Initialize, so every pair is registered
  // before the library reads its filter flags.
  for (auto& set_up : btbench::setups()) set_up();

  // Defaults are added only when the caller gave none. The strings must outlive Initialize, which
  // reads through these pointers. Random interleaving mixes both sides' repetitions, so they meet
  // the same machine load.
  std::vector<char*> args(argv, argv + argc);
  std::string reps = "--benchmark_repetitions=9";
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  if (!btbench::has_flag(argc, argv, "--benchmark_repetitions")) args.push_back(&reps[0]);
  if (!btbench::has_flag(argc, argv, "--benchmark_enable_random_interleaving")) {
    args.push_back(&interleave[0]);
  }
  // n excludes the trailing null. Initialize removes the flags it knows and lowers n.
  int n = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&n, args.data());
  // Anything left after argv[0] is an unknown argument, and the program stops with 1.
  if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;

  btbench::PairReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratios();
  benchmark::Shutdown();
  // Timing never fails a run: the ratios are for people to read.
  return 0;
}
