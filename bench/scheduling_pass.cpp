// The scheduling pass and preempt over registries of growing size. Every record
// holds a parked root that the pass may not resume: the pass visits only complete
// chains, so none of them, and the slope per record shows whatever still grows
// with the registry.
#include <benchmark/benchmark.h>

#include <stdexcept>

#include "internal/operations.h"

using namespace tideloom;

namespace {

// Grows the registry to `count` records, each a root parked outside any join;
// the registry only grows, so the sizes must come in ascending order.
void park_roots_until(std::size_t count) {
  if (task_registry().size() > count) throw std::logic_error("the registry only grows");
  while (task_registry().size() < count) {
    task_options_t{1, 0, false}.spawn([] { SwitchToFiber(current_task->return_fiber); });
  }
}

void BM_scheduling_pass(benchmark::State& state) {
  const auto records = static_cast<std::size_t>(state.range(0));
  park_roots_until(records);
  HWND const scheduler = get_fiber_window();
  for (auto _ : state) SendMessageW(scheduler, WM_TASK_SCHEDULE, 0, 0);
  state.counters["records"] = static_cast<double>(records);
}

// Every parked root shares the group at no higher priority: the first claim marks
// them all, and the measured ones, finding none left unmarked, mark nothing.
void BM_preempt(benchmark::State& state) {
  const auto records = static_cast<std::size_t>(state.range(0));
  park_roots_until(records);
  for (auto _ : state) benchmark::DoNotOptimize(preempt(1, 0));
  state.counters["records"] = static_cast<double>(records);
}

BENCHMARK(BM_scheduling_pass)->Arg(10)->UseRealTime();
BENCHMARK(BM_preempt)->Arg(10)->UseRealTime();
BENCHMARK(BM_scheduling_pass)->Arg(100)->UseRealTime();
BENCHMARK(BM_preempt)->Arg(100)->UseRealTime();
BENCHMARK(BM_scheduling_pass)->Arg(1000)->UseRealTime();
BENCHMARK(BM_preempt)->Arg(1000)->UseRealTime();

}  // namespace
