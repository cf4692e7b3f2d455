// sleep_for beside many sleepers: arming and ending a sleep as the heap of
// sleepers grows, how late a sleep wakes on an idle UI thread, how long short
// sleeps last beside Boost.Fiber's, and how soon stoppable blocking work ends
// once its task is marked.
#include <benchmark/benchmark.h>

#include <boost/fiber/all.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <thread>
#include <vector>

#include "lateness.h"
#include "message_loop.h"
#include "task_to_its_end.h"

using namespace tideloom;
using tideloom::bench::run_task_to_its_end;
using namespace std::chrono_literals;

namespace {

using tideloom::test_support::pump_until;

// Roots of no group, so that no sleeper's claim marks another; they sleep an
// hour and are cancelled when the set goes.
class sleepers {
 public:
  explicit sleepers(std::int64_t count) {
    handles_.reserve(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) {
      handles_.push_back(task_options_t{0, 0, false}.spawn([this, i] {
        try {
          sleep_for(std::chrono::hours{1} + std::chrono::milliseconds{i % 1000});
        } catch (const cancel_t&) {
          ++woken_;
        }
      }));
    }
  }
  sleepers(const sleepers&) = delete;
  sleepers& operator=(const sleepers&) = delete;
  ~sleepers() {
    for (const task_handle& handle : handles_) handle.cancel();
    pump_until([this] { return woken_ == handles_.size(); });
  }

 private:
  std::vector<task_handle> handles_;
  std::size_t woken_ = 0;
};

double threads_in_process() {
  const std::filesystem::directory_iterator threads{"/proc/self/task"};
  return static_cast<double>(std::distance(begin(threads), end(threads)));
}

// One more task's sleep, armed in the heap of N sleepers (earlier than all of
// them, so it rises to the top and arms the timer) and ended by its handle.
void BM_sleep_arm_and_end(benchmark::State& state) {
  const double threads_before = threads_in_process();
  const sleepers parked{state.range(0)};
  state.counters["threads_added"] = threads_in_process() - threads_before;
  for (auto _ : state) {
    bool ended = false;
    const task_handle sleeper = task_options_t{0, 0, false}.spawn([&ended] {
      try {
        sleep_for(1min);
      } catch (const cancel_t&) {
      }
      ended = true;
    });
    sleeper.cancel();
    pump_until([&ended] { return ended; });
  }
}
BENCHMARK(BM_sleep_arm_and_end)->Arg(0)->Arg(100)->Arg(10000)->Arg(100000)->UseRealTime();

// A sleep of 12 ms on an idle UI thread, on the real clock: the counters give how
// long after its due time it woke.
void BM_sleep_lateness(benchmark::State& state) {
  bench::measure_lateness(state, [] { sleep_for(12ms); });
}
BENCHMARK(BM_sleep_lateness)->UseRealTime()->MinTime(1.5);

// How long a sleep of range(0) ms lasts, from the call to the task's next step on
// an idle UI thread: the figure is each iteration's own length.
void BM_ours_sleep_length(benchmark::State& state) {
  const std::chrono::milliseconds length{state.range(0)};
  run_task_to_its_end(task_options_t{0, 0, false}, [&] {
    for (auto _ : state) {
      const auto start = std::chrono::steady_clock::now();
      sleep_for(length);
      state.SetIterationTime(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
  });
}
BENCHMARK(BM_ours_sleep_length)->Arg(1)->Arg(5)->Arg(12)->UseManualTime()->Unit(benchmark::kMillisecond);

// The same sleep on a Boost.Fiber fiber of the same process.
void BM_peer_sleep_length(benchmark::State& state) {
  const std::chrono::milliseconds length{state.range(0)};
  boost::fibers::fiber sleeper([&] {
    for (auto _ : state) {
      const auto start = std::chrono::steady_clock::now();
      boost::this_fiber::sleep_for(length);
      state.SetIterationTime(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
  });
  sleeper.join();
}
BENCHMARK(BM_peer_sleep_length)->Arg(1)->Arg(5)->Arg(12)->UseManualTime()->Unit(benchmark::kMillisecond);

// From the mark to the task's end, for work that looks at its token every
// millisecond and would otherwise run for a minute.
void BM_stop_after_mark(benchmark::State& state) {
  for (auto _ : state) {
    std::atomic<bool> working{false};
    bool ended = false;
    const task_handle task = task_options_t{0, 0, false}.spawn([&] {
      try {
        run_blocking([&](std::stop_token token) {
          working = true;
          post_schedule();
          for (int ms = 0; ms < 60'000 && !token.stop_requested(); ++ms) {
            std::this_thread::sleep_for(1ms);
          }
        });
      } catch (const cancel_t&) {
      }
      ended = true;
    });
    pump_until([&working] { return working.load(); });
    const auto marked = std::chrono::steady_clock::now();
    task.cancel();
    pump_until([&ended] { return ended; });
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - marked).count());
  }
}
BENCHMARK(BM_stop_after_mark)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
