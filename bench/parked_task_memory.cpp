// What a parked task costs the process: resident memory and mappings per task,
// with ten thousand tasks parked in join on their 1 MiB reserved stacks.
#include <benchmark/benchmark.h>

#include <cstddef>

#include "message_loop.h"
#include "process_memory.h"

using namespace tideloom;

namespace {

constexpr std::size_t parked_tasks = 10'000;

// A root that spawns `children` children which all park in join, and then
// joins itself; returns once the whole chain has run to its end.
void run_joined_chain(std::size_t children, void (*while_all_parked)()) {
  task_t* root = nullptr;
  task_options_t{1, 0, false}.spawn([&root, children] {
    root = current_task;
    for (std::size_t i = 0; i < children; ++i) task_options_t{}.spawn([] { join(); });
    join();
  });
  while_all_parked();
  tideloom::test_support::pump_until([root] { return !root->in_use; });
}

tideloom::test_support::memory_use before;
tideloom::test_support::memory_use after;

void BM_parked_task_memory(benchmark::State& state) {
  // Makes what every process makes once (the scheduler window, the queue, the
  // first records), so that only the tasks themselves are counted below.
  run_joined_chain(1, [] {});
  for (auto _ : state) {
    before = tideloom::test_support::read_memory_use();
    run_joined_chain(parked_tasks - 1, [] { after = tideloom::test_support::read_memory_use(); });
  }
  const auto tasks = static_cast<double>(parked_tasks);
  state.counters["resident_bytes_per_task"] =
      (static_cast<double>(after.resident_bytes) - static_cast<double>(before.resident_bytes)) /
      tasks;
  state.counters["mappings_per_task"] =
      (static_cast<double>(after.mappings) - static_cast<double>(before.mappings)) / tasks;
}
// Only the first run in a process sees fresh stacks; later ones reuse the records.
BENCHMARK(BM_parked_task_memory)->Iterations(1)->Repetitions(1)->UseRealTime();

}  // namespace
