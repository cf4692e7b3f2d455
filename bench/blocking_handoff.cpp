// run_blocking of an empty callable, from the call until the task runs again:
// a new thread, the task parked meanwhile, and its resumption posted back.
#include <benchmark/benchmark.h>

#include "message_loop.h"

using namespace tideloom;

namespace {

void BM_run_blocking_round_trip(benchmark::State& state) {
  bool done = false;
  task_options_t{1, 0, false}.spawn([&state, &done] {
    for (auto _ : state) run_blocking([] {});
    done = true;
  });
  tideloom::test_support::pump_until([&done] { return done; });
}
BENCHMARK(BM_run_blocking_round_trip)->UseRealTime();

}  // namespace
