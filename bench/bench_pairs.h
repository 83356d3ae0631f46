// Side-by-side benchmarks: every deliverable runs beside a reference loop
// written here, in the same process, and the program ends with the ratio of
// their medians over the repetitions.
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <string>

namespace btbench {

enum class Goal {
  kThroughputAtLeast,  // reference time / deliverable time >= goal
  kTimeAtMost,         // deliverable time / reference time <= goal
};

// What a pair is timed by. Work done on the benchmark's own thread is timed
// by that thread's processor time, which other processes on a shared machine
// disturb far less; work shared with threads of the program by the
// processor time of the whole process; work that waits on other processes by
// the wall clock.
enum class Clock {
  kThreadCpu,
  kProcessCpu,
  kWall,
};

using BenchFn = std::function<void(benchmark::State&)>;

// Registers "<what>/deliverable" and "<what>/reference".
void pair(const std::string& what, Goal goal, double target, BenchFn deliverable, BenchFn reference,
          Clock clock = Clock::kThreadCpu);

// Registers a check of how the deliverable's time per unit of work grows
// from one registered pair to another: its median time per unit in the
// pair "large" over that in the pair "small", against a goal (at most).
void growth(const std::string& what, const std::string& small, double small_units,
            const std::string& large, double large_units, double target);

// Runs set_up when the program starts (after the logging filter is in
// place), where the pairs are registered:
//   static btbench::Setup setup([] { btbench::pair(...); });
struct Setup {
  explicit Setup(std::function<void()> set_up);
};

// A fresh directory under /dev/shm (or /tmp), removed with its content at exit.
std::string scratch_dir();

// Enters a private network namespace, as the tests do; false where the
// system allows none.
bool enter_private_netns();

// Path of a program built beside this one (same bin directory).
std::string sibling_program(const std::string& name);

}  // namespace btbench
