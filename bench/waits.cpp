// The everyday waits, ours beside Boost.Fiber's nearest in the same process: an
// event set from another thread, a timeout armed and disarmed without firing as
// timeouts pile up, a value from blocking work beside the void form, a yield, and
// how late a deadline ends a sleep on an idle UI thread.
#include <benchmark/benchmark.h>

#include <boost/fiber/all.hpp>

#include <atomic>
#include <chrono>
#include <semaphore>
#include <thread>
#include <vector>

#include <tideloom/blocking_result.h>
#include <tideloom/event.h>
#include <tideloom/timeout.h>
#include <tideloom/yield.h>

#include "lateness.h"
#include "message_loop.h"
#include "task_to_its_end.h"

using namespace tideloom;
using tideloom::bench::run_task_to_its_end;
using namespace std::chrono_literals;

namespace {

using tideloom::test_support::pump_until;

// A thread of the program's own that does one thing on each request.
template <class Action>
class worker {
 public:
  explicit worker(Action action)
      : thread_([this, action] {
          for (;;) {
            asked_.acquire();
            if (stopping_) return;
            action();
          }
        }) {}
  ~worker() {
    stopping_ = true;
    asked_.release();
    thread_.join();
  }
  worker(const worker&) = delete;
  worker& operator=(const worker&) = delete;
  void ask() { asked_.release(); }

 private:
  std::counting_semaphore<> asked_{0};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// From asking a thread to set an event to the waiting task running again.
void BM_ours_event_set_from_thread(benchmark::State& state) {
  event signal;
  worker setter{[&signal] { signal.set(); }};
  run_task_to_its_end(task_options_t{0, 0, false}, [&] {
    for (auto _ : state) {
      setter.ask();
      signal.wait();
      signal.reset();
    }
  });
}
BENCHMARK(BM_ours_event_set_from_thread)->UseRealTime();

// The same through a Boost.Fiber condition variable that another thread notifies.
void BM_peer_condition_notified_from_thread(benchmark::State& state) {
  boost::fibers::mutex mutex;
  boost::fibers::condition_variable changed;
  bool set = false;
  worker setter{[&] {
    {
      std::lock_guard lock{mutex};
      set = true;
    }
    changed.notify_one();
  }};
  boost::fibers::fiber waiter{[&] {
    for (auto _ : state) {
      setter.ask();
      std::unique_lock lock{mutex};
      changed.wait(lock, [&set] { return set; });
      set = false;
    }
  }};
  waiter.join();
}
BENCHMARK(BM_peer_condition_notified_from_thread)->UseRealTime();

// Roots of no group, each parked in an event wait inside a scope of an hour: as
// many armed timeouts as asked, ended when the set goes.
class armed_timeouts {
 public:
  explicit armed_timeouts(std::int64_t count) {
    for (std::int64_t i = 0; i < count; ++i) {
      task_options_t{0, 0, false}.spawn([this] {
        with_timeout(1h, [this] { release_.wait(); });
        ++ended_;
      });
    }
    count_ = count;
  }
  ~armed_timeouts() {
    release_.set();
    pump_until([this] { return ended_ == count_; });
  }
  armed_timeouts(const armed_timeouts&) = delete;
  armed_timeouts& operator=(const armed_timeouts&) = delete;

 private:
  event release_;
  std::int64_t count_ = 0;
  std::int64_t ended_ = 0;
};

// One more task whose minute-long scope is armed while it waits on an event and
// disarmed when the event is set, beside N armed timeouts; compare with the
// sleep armed and ended by its handle (bench_sleeping's BM_sleep_arm_and_end).
void BM_ours_timeout_arm_and_disarm(benchmark::State& state) {
  const armed_timeouts parked{state.range(0)};
  event go;
  for (auto _ : state) {
    bool ended = false;
    task_options_t{0, 0, false}.spawn([&] {
      with_timeout(1min, [&go] { go.wait(); });
      ended = true;
    });
    go.set();
    pump_until([&ended] { return ended; });
    go.reset();
  }
}
BENCHMARK(BM_ours_timeout_arm_and_disarm)->Arg(0)->Arg(100)->Arg(10000)->Arg(100000)->UseRealTime();

// Boost.Fiber's nearest: a wait_for of a minute that another fiber's notify ends.
void BM_peer_condition_wait_for(benchmark::State& state) {
  boost::fibers::mutex mutex;
  boost::fibers::condition_variable changed;
  for (auto _ : state) {
    bool set = false;
    boost::fibers::fiber waiter{[&] {
      std::unique_lock lock{mutex};
      changed.wait_for(lock, 1min, [&set] { return set; });
    }};
    boost::fibers::fiber setter{[&] {
      {
        std::lock_guard lock{mutex};
        set = true;
      }
      changed.notify_one();
    }};
    waiter.join();
    setter.join();
  }
}
BENCHMARK(BM_peer_condition_wait_for)->UseRealTime();

// run_blocking of work that returns a value beside the void form, in one process.
void BM_ours_run_blocking_void(benchmark::State& state) {
  run_task_to_its_end(task_options_t{0, 0, false}, [&] {
    for (auto _ : state) run_blocking([] {});
  });
}
BENCHMARK(BM_ours_run_blocking_void)->UseRealTime();

void BM_ours_run_blocking_value(benchmark::State& state) {
  run_task_to_its_end(task_options_t{0, 0, false}, [&] {
    for (auto _ : state) benchmark::DoNotOptimize(run_blocking([] { return 42; }));
  });
}
BENCHMARK(BM_ours_run_blocking_value)->UseRealTime();

// A yield's round trip: one posted message and a switch each way.
void BM_ours_yield(benchmark::State& state) {
  run_task_to_its_end(task_options_t{0, 0, false}, [&] {
    for (auto _ : state) yield();
  });
}
BENCHMARK(BM_ours_yield)->UseRealTime();

// A task's life beside it, as the yield's target is counted against one.
void BM_ours_task_life_beside_yield(benchmark::State& state) {
  for (auto _ : state) task_options_t{0, 0, false}.spawn([] {});
}
BENCHMARK(BM_ours_task_life_beside_yield)->UseRealTime();

void BM_peer_yield(benchmark::State& state) {
  boost::fibers::fiber yielder{[&state] {
    for (auto _ : state) boost::this_fiber::yield();
  }};
  yielder.join();
}
BENCHMARK(BM_peer_yield)->UseRealTime();

// A deadline of 12 ms ending a sleep of an hour on an idle UI thread, on the real
// clock: how long after it the task met cancel_t.
void BM_timeout_lateness(benchmark::State& state) {
  bench::measure_lateness(state, [] { with_timeout(12ms, [] { sleep_for(1h); }); });
}
BENCHMARK(BM_timeout_lateness)->UseRealTime()->MinTime(1.5);

}  // namespace
