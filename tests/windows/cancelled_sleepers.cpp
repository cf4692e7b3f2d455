// The Windows face's figure beside bench_cancelled_chain's row on Linux, where
// Google Benchmark is not built: N sleepers that one claim cancels, from the mark
// to the last end; then the throw and catch of cancel_t alone, off any fiber, and
// as many tasks ending by a throw of their own, with no wake-up to deliver.
// Usage: cancelled_sleepers [N]
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "cancelled_sleepers.h"

using namespace tideloom;

namespace {

using clock_type = std::chrono::steady_clock;

double milliseconds_since(clock_type::time_point start) {
  return std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
}

[[gnu::noinline]] void throw_cancel() { throw cancel_t{}; }

}  // namespace

int main(int argc, char** argv) {
  const long sleepers = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 25'000;
  // The records exist before the timed run, as in a program that has run a while.
  bench::cancel_sleepers(bench::park_sleepers(sleepers - 1));
  task_t* const root = bench::park_sleepers(sleepers - 1);
  const auto marked = clock_type::now();
  bench::cancel_sleepers(root);
  const double cancelled_ms = milliseconds_since(marked);
  const auto thrown = clock_type::now();
  for (long i = 0; i < sleepers; ++i) {
    try {
      throw_cancel();
    } catch (const cancel_t&) {
    }
  }
  const double thrown_ms = milliseconds_since(thrown);
  // The same number of tasks ended by a throw of their own: a throw and an end on
  // each fiber, without a wake-up message.
  task_t* thrower = nullptr;
  const auto spawned = clock_type::now();
  task_options_t{1, 0, false}.spawn([&thrower, sleepers] {
    thrower = current_task;
    for (long i = 1; i < sleepers; ++i) task_options_t{}.spawn([] { throw cancel_t{}; });
  });
  tideloom::test_support::pump_until([thrower] { return !thrower->in_use; });
  const double throwing_ms = milliseconds_since(spawned);
  std::printf("cancelled_sleepers: %ld sleepers cancelled by one claim end in %.1f ms, %.2f us each;"
              " %ld throws of cancel_t off a fiber take %.1f ms, %.2f us each;"
              " %ld tasks that throw it end in %.1f ms, %.2f us each\n",
              sleepers, cancelled_ms, 1000.0 * cancelled_ms / sleepers, sleepers, thrown_ms,
              1000.0 * thrown_ms / sleepers, sleepers, throwing_ms, 1000.0 * throwing_ms / sleepers);
  return 0;
}
