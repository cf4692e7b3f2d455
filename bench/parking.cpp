// Parking N tasks at once, ours (a root and N - 1 children in join, the root
// parked outside any join) beside Boost.Fiber's (N fibers on a condition variable);
// each repetition parks them afresh and releases them outside the timing.
#include <benchmark/benchmark.h>

#include <boost/fiber/all.hpp>

#include <vector>

#include "message_loop.h"

using namespace tideloom;

namespace {

void BM_ours_park(benchmark::State& state) {
  const auto tasks = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    task_t* root = nullptr;
    task_options_t{1, 0, false}.spawn([&root, tasks] {
      root = current_task;
      for (std::size_t i = 1; i < tasks; ++i) task_options_t{}.spawn([] { join(); });
      SwitchToFiber(root->return_fiber);
      join();
    });
    state.PauseTiming();
    enter_task(root);
    tideloom::test_support::pump_until([root] { return !root->in_use; });
    state.ResumeTiming();
  }
}

void BM_peer_park(benchmark::State& state) {
  const auto fibers = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    boost::fibers::mutex mutex;
    boost::fibers::condition_variable released;
    bool release = false;
    std::size_t waiting = 0;
    std::vector<boost::fibers::fiber> parked;
    parked.reserve(fibers);
    for (std::size_t i = 0; i < fibers; ++i) {
      parked.emplace_back([&] {
        std::unique_lock lock{mutex};
        ++waiting;
        released.wait(lock, [&release] { return release; });
      });
    }
    while (waiting < fibers) boost::this_fiber::yield();
    state.PauseTiming();
    {
      std::unique_lock lock{mutex};
      release = true;
    }
    released.notify_all();
    for (auto& fiber : parked) fiber.join();
    state.ResumeTiming();
  }
}

BENCHMARK(BM_ours_park)->Arg(1000)->Arg(100000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_peer_park)->Arg(1000)->Arg(100000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
