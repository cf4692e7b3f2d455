// What a call costs with N tasks parked that it does not touch, ours beside
// Boost.Fiber's nearest operation, in one process: each row first brings both
// runtimes to its N (parked_load.h), so the rows run in ascending order of N.
#include <benchmark/benchmark.h>

#include <boost/fiber/all.hpp>

#include <malloc.h>

#include <memory>
#include <thread>

#include "joined_pair.h"
#include "task_to_its_end.h"
#include "parked_load.h"

using namespace tideloom;
using tideloom::bench::run_task_to_its_end;

namespace {

constexpr task_options_t root_options{1, 0, false};

void park_both(benchmark::State& state) {
  const auto parked = static_cast<std::size_t>(state.range(0));
  bench::park_ours_until(parked);
  bench::park_peers_until(parked);
  state.counters["parked"] = static_cast<double>(parked);
}

void BM_ours_task_life(benchmark::State& state) {
  park_both(state);
  for (auto _ : state) root_options.spawn([] {});
}

// launch::dispatch runs the new fiber at once, as spawn enters its task: the
// peer's fastest way to run a fiber.
constexpr auto at_once = boost::fibers::launch::dispatch;

void BM_peer_task_life(benchmark::State& state) {
  park_both(state);
  for (auto _ : state) boost::fibers::fiber(at_once, [] {}).join();
}

void BM_ours_joined_pair(benchmark::State& state) {
  park_both(state);
  for (auto _ : state) bench::run_joined_pair();
}

void BM_peer_joined_pair(benchmark::State& state) {
  park_both(state);
  for (auto _ : state) {
    boost::fibers::fiber(at_once, [] { boost::fibers::fiber(at_once, [] {}).join(); }).join();
  }
}

void BM_ours_run_blocking(benchmark::State& state) {
  park_both(state);
  run_task_to_its_end(root_options, [&] {
    for (auto _ : state) run_blocking([] {});
  });
}

void BM_peer_future_from_thread(benchmark::State& state) {
  park_both(state);
  for (auto _ : state) {
    auto promise = std::make_shared<boost::fibers::promise<void>>();
    auto future = promise->get_future();
    std::thread([promise] { promise->set_value(); }).detach();
    future.wait();
  }
}

// A root that has joined and parks again: a complete chain that every pass
// visits, with nobody in it waiting to be resumed.
task_t* complete_chain() {
  static task_t* const chain = [] {
    task_t* joined = nullptr;
    root_options.spawn([&joined] {
      joined = current_task;
      join();
      for (;;) SwitchToFiber(joined->return_fiber);
    });
    return joined;
  }();
  return chain;
}

void BM_ours_pass_one_chain_ready(benchmark::State& state) {
  park_both(state);
  complete_chain();
  HWND const scheduler = get_fiber_window();
  for (auto _ : state) SendMessageW(scheduler, WM_TASK_SCHEDULE, 0, 0);
}

// Every parked task is foreign and marked by the first claim; later ones mark nothing.
void BM_ours_claim_marking_nothing_new(benchmark::State& state) {
  park_both(state);
  preempt(1, 0);
  for (auto _ : state) benchmark::DoNotOptimize(preempt(1, 0));
}

void growth_rows(benchmark::internal::Benchmark* row) {
  row->UseRealTime();
}

#define TIDELOOM_GROWTH_ROW(parked)                                                        \
  BENCHMARK(BM_ours_task_life)->Arg(parked)->Apply(growth_rows);                          \
  BENCHMARK(BM_peer_task_life)->Arg(parked)->Apply(growth_rows);                          \
  BENCHMARK(BM_ours_joined_pair)->Arg(parked)->Apply(growth_rows);                        \
  BENCHMARK(BM_peer_joined_pair)->Arg(parked)->Apply(growth_rows);                        \
  BENCHMARK(BM_ours_run_blocking)->Arg(parked)->Apply(growth_rows);                       \
  BENCHMARK(BM_peer_future_from_thread)->Arg(parked)->Apply(growth_rows);                 \
  BENCHMARK(BM_ours_pass_one_chain_ready)->Arg(parked)->Apply(growth_rows);               \
  BENCHMARK(BM_ours_claim_marking_nothing_new)->Arg(parked)->Apply(growth_rows)

TIDELOOM_GROWTH_ROW(0);
TIDELOOM_GROWTH_ROW(100);
TIDELOOM_GROWTH_ROW(10000);
TIDELOOM_GROWTH_ROW(100000);

}  // namespace

int main(int argc, char** argv) {
  // The peer takes each fiber's stack from malloc. By default glibc hands a freed
  // block at the heap's top back to the kernel and faults it in again at the next
  // start, so that, depending on where the parked fibers' stacks lie, a start and
  // join of two fibers measured 0.55 us or 10 to 16 us. Kept in the heap, the
  // peer's figures measure its own work, as ours reuse their records and stacks.
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  bench::release_peers();
  return 0;
}
