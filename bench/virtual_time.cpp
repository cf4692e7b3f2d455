// The test kit's speed-up over real time: its large run (tests/kit/many_sleepers,
// 1,000 tasks of 60 rounds of blocking work that sleeps 1 s and a sleep_for of
// 1 s, 120 s of virtual time) as a child process, timed from its start to its
// exit, trace and transcript included.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace {

struct child_run {
  double virtual_ms;
  double real_ms;
};

// Runs the program to its end; what it says of virtual time is on its stderr.
child_run run_many_sleepers() {
  const auto began = std::chrono::steady_clock::now();
  FILE* const child = popen(TIDELOOM_MANY_SLEEPERS " 2>&1 >/dev/null", "r");
  if (child == nullptr) throw std::runtime_error("many_sleepers did not start");
  std::string said;
  std::array<char, 256> chunk;
  while (std::fgets(chunk.data(), chunk.size(), child) != nullptr) said += chunk.data();
  const int status = pclose(child);
  const double real_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
  unsigned long long virtual_ms = 0;
  if (status != 0 || std::sscanf(said.c_str(), "%llu ms of virtual time", &virtual_ms) != 1) {
    throw std::runtime_error("many_sleepers failed: " + said);
  }
  return {static_cast<double>(virtual_ms), real_ms};
}

void BM_many_sleepers_child(benchmark::State& state) {
  double virtual_ms = 0;
  double real_ms = 0;
  for (auto _ : state) {
    try {
      const child_run run = run_many_sleepers();
      virtual_ms += run.virtual_ms;
      real_ms += run.real_ms;
      state.SetIterationTime(run.real_ms / 1000);
    } catch (const std::exception& failure) {
      state.SkipWithError(failure.what());
      return;
    }
  }
  state.counters["virtual_ms_per_real_ms"] = virtual_ms / real_ms;
}
BENCHMARK(BM_many_sleepers_child)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
