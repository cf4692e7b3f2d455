// How late a wait that should end 12 ms on (above the timer's 10 ms minimum)
// lets its task run again on an idle UI thread, on the real clock.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "percentile.h"
#include "task_to_its_end.h"

namespace tideloom::bench {

// Runs `wait_12_ms` on a task once per iteration and sets the counters late_p50_ms
// and late_p99_ms: how long after its due time each wait ended.
template <class Wait>
void measure_lateness(benchmark::State& state, Wait wait_12_ms) {
  using namespace std::chrono_literals;
  std::vector<double> late_ms;
  run_task_to_its_end(task_options_t{0, 0, false}, [&] {
    for (auto _ : state) {
      const auto due = std::chrono::steady_clock::now() + 12ms;
      wait_12_ms();
      late_ms.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - due).count());
    }
  });
  state.counters["late_p50_ms"] = percentile(late_ms, 0.50);
  state.counters["late_p99_ms"] = percentile(late_ms, 0.99);
}

}  // namespace tideloom::bench
