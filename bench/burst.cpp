// A trivial task's life after a burst of N tasks that were all in use at once and
// have all ended, so the registry holds N free records; bursts grow in order.
#include <benchmark/benchmark.h>

#include "message_loop.h"

using namespace tideloom;

namespace {

constexpr task_options_t root_options{1, 0, false};

// A root and N - 1 children that all join; the one pass their chain asks for ends them.
void burst_of(std::size_t tasks) {
  if (tasks == 0) return;
  task_t* root = nullptr;
  root_options.spawn([&root, tasks] {
    root = current_task;
    for (std::size_t i = 1; i < tasks; ++i) task_options_t{}.spawn([] { join(); });
    join();
  });
  tideloom::test_support::pump_until([root] { return !root->in_use; });
}

void BM_ours_task_life_after_burst(benchmark::State& state) {
  static std::size_t largest = 0;
  const auto tasks = static_cast<std::size_t>(state.range(0));
  if (tasks > largest) {
    burst_of(tasks);
    largest = tasks;
  }
  for (auto _ : state) root_options.spawn([] {});
  state.counters["burst"] = static_cast<double>(tasks);
}
BENCHMARK(BM_ours_task_life_after_burst)->Arg(0)->Arg(100)->Arg(10000)->Arg(100000)->UseRealTime();

}  // namespace
