// A root that spawns N trivial children which all join, resumed by the one
// scheduling pass that the completed chain asks for; reported per task.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "message_loop.h"

using namespace tideloom;

namespace {

void BM_task_chain(benchmark::State& state) {
  const auto children = state.range(0);
  for (auto _ : state) {
    task_t* root = nullptr;
    task_options_t{1, 0, false}.spawn([&root, children] {
      root = current_task;
      for (std::int64_t i = 0; i < children; ++i) task_options_t{}.spawn([] {});
    });
    tideloom::test_support::pump_until([root] { return !root->in_use; });
  }
  state.counters["tasks"] = static_cast<double>(children + 1);
}
BENCHMARK(BM_task_chain)->Arg(1)->Arg(8)->Arg(64)->UseRealTime();

}  // namespace
