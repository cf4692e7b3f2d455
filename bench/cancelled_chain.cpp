// How a chain of N cancelled members ends, per task: every member must be told
// once, so the cost of a task stays flat however long its chain is.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <stdexcept>

#include "cancelled_sleepers.h"
#include "message_loop.h"

using namespace tideloom;

namespace {

constexpr task_options_t root_options{1, 0, false};

// A root whose `children` all park in join, and which joins last; returns the root.
task_t* park_chain_in_join(std::int64_t children) {
  task_t* root = nullptr;
  root_options.spawn([&root, children] {
    root = current_task;
    for (std::int64_t i = 0; i < children; ++i) task_options_t{}.spawn([] { join(); });
    join();
  });
  return root;
}

// A claim from outside every task marks the whole complete chain before its pass
// runs; the pass then ends every member cancelled.
void end_chain_after_claim(std::int64_t children) {
  task_t* const root = park_chain_in_join(children);
  preempt(1, 0);
  tideloom::test_support::pump_until([root] { return !root->in_use; });
}

// A root whose `children` each throw; they end cancelled, and so does the root.
void end_chain_of_throwing_children(std::int64_t children) {
  task_t* root = nullptr;
  root_options.spawn([&root, children] {
    root = current_task;
    for (std::int64_t i = 0; i < children; ++i) {
      task_options_t{}.spawn([] { throw std::runtime_error("child failed"); });
    }
  });
  tideloom::test_support::pump_until([root] { return !root->in_use; });
}

template <void (*end_chain)(std::int64_t)>
void BM_cancelled_chain(benchmark::State& state) {
  const auto children = state.range(0);
  // The records exist before the first timed run, as in a program that has run a while.
  end_chain(children);
  for (auto _ : state) end_chain(children);
  state.counters["tasks"] = static_cast<double>(children + 1);
  state.counters["per_task"] = benchmark::Counter(
      static_cast<double>(children + 1) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// N sleepers that one claim marks, from the mark to the last end; parking them is not timed.
void BM_claimed_sleepers_end(benchmark::State& state) {
  const auto children = state.range(0);
  tideloom::bench::cancel_sleepers(tideloom::bench::park_sleepers(children));
  for (auto _ : state) {
    state.PauseTiming();
    task_t* const root = tideloom::bench::park_sleepers(children);
    state.ResumeTiming();
    tideloom::bench::cancel_sleepers(root);
  }
  state.counters["tasks"] = static_cast<double>(children + 1);
  state.counters["per_task"] = benchmark::Counter(
      static_cast<double>(children + 1) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_claimed_sleepers_end)
    ->Arg(1000)->Arg(10000)->Arg(100000)
    ->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_cancelled_chain<end_chain_after_claim>)
    ->Name("BM_claimed_chain_ends")
    ->Arg(1000)->Arg(10000)->Arg(100000)
    ->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_cancelled_chain<end_chain_of_throwing_children>)
    ->Name("BM_throwing_children_end")
    ->Arg(1000)->Arg(10000)->Arg(100000)
    ->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
