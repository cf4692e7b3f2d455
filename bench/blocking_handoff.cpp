// run_blocking of an empty callable, from the call until the task runs again:
// a new thread, the task parked meanwhile, and its resumption posted back.
#include <benchmark/benchmark.h>

#include "task_to_its_end.h"

using namespace tideloom;
using tideloom::bench::run_task_to_its_end;

namespace {

void BM_run_blocking_round_trip(benchmark::State& state) {
  run_task_to_its_end(task_options_t{1, 0, false}, [&] {
    for (auto _ : state) run_blocking([] {});
  });
}
BENCHMARK(BM_run_blocking_round_trip)->UseRealTime();

}  // namespace
