// A trivial root task's whole life on a pooled record: spawn, run, end, with no
// join and no wait, both from the thread's own stack and from a task's fiber.
#include <benchmark/benchmark.h>

#include <tideloom/pool.h>

#include "internal/operations.h"

using namespace tideloom;

namespace {

constexpr task_options_t root_options{1, 0, false};

void BM_task_life_from_thread(benchmark::State& state) {
  for (auto _ : state) root_options.spawn([] {});
}
BENCHMARK(BM_task_life_from_thread)->UseRealTime();

// A root spawned while the thread runs on a fiber, as when a click arrives in a
// message loop nested inside a task: there current_task is null, so the spawn
// makes a root and needs no conversion of the thread.
void BM_task_life_from_task(benchmark::State& state) {
  root_options.spawn([&state] {
    task_t* const host = current_task;
    current_task = nullptr;
    for (auto _ : state) root_options.spawn([] {});
    current_task = host;
  });
}
BENCHMARK(BM_task_life_from_task)->UseRealTime();

// A life whose record is trimmed as soon as it is free, as a program that keeps no
// spare stack pays: each spawn makes a fiber and its stack again, each trim gives
// them back.
void BM_task_life_then_trim(benchmark::State& state) {
  for (auto _ : state) {
    root_options.spawn([] {});
    trim_task_pool(0);
  }
}
BENCHMARK(BM_task_life_then_trim)->UseRealTime();

}  // namespace
