// The test kit's speed-up over real time: its large run (tests/kit/many_sleepers,
// 1,000 tasks of 60 rounds of blocking work that sleeps 1 s and a sleep_for of
// 1 s, 120 s of virtual time) as a child process. The speed-up is the run's own:
// from its start to the driver's close, as the child measures it; building and
// digesting the trace after it is in the child's whole time, given beside.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace {

struct child_run {
  double virtual_ms;
  double run_ms;
  double whole_ms;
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
  const double whole_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
  unsigned long long virtual_ms = 0;
  unsigned long long run_ms = 0;
  if (status != 0 || std::sscanf(said.c_str(), "%llu ms of virtual time in %llu ms of real time",
                                 &virtual_ms, &run_ms) != 2) {
    throw std::runtime_error("many_sleepers failed: " + said);
  }
  return {static_cast<double>(virtual_ms), static_cast<double>(run_ms), whole_ms};
}

void BM_many_sleepers_child(benchmark::State& state) {
  double virtual_ms = 0;
  double run_ms = 0;
  double whole_ms = 0;
  for (auto _ : state) {
    try {
      const child_run run = run_many_sleepers();
      virtual_ms += run.virtual_ms;
      run_ms += run.run_ms;
      whole_ms += run.whole_ms;
      state.SetIterationTime(run.run_ms / 1000);
    } catch (const std::exception& failure) {
      state.SkipWithError(failure.what());
      return;
    }
  }
  state.counters["virtual_ms_per_real_ms"] = virtual_ms / run_ms;
  state.counters["whole_child_ms"] = whole_ms / static_cast<double>(state.iterations());
}
BENCHMARK(BM_many_sleepers_child)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
