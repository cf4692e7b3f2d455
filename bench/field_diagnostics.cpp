// What the field's diagnostics cost: a task's life with the stall guard on beside
// it off, a window's destruction marking its bound tasks beside a claim marking a
// chain, and a dump of 100,000 parked tasks, with what it allocates.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <ostream>
#include <streambuf>
#include <vector>

#include <tideloom/diagnostics.h>

#include "internal/operations.h"
#include "message_loop.h"
#include "parked_load.h"
#include "replaced_new.h"

using namespace tideloom;

namespace {

constexpr task_options_t root_options{1, 0, false};

void ignore_stall(const stall&) {}

template <bool guarded>
void BM_task_life_guard(benchmark::State& state) {
  if (guarded) set_stall_handler(std::chrono::milliseconds{100}, ignore_stall);
  for (auto _ : state) root_options.spawn([] {});
  if (guarded) set_stall_handler(std::chrono::milliseconds{100}, nullptr);
}
BENCHMARK(BM_task_life_guard<false>)->Name("BM_task_life_guard_off")->UseRealTime();
BENCHMARK(BM_task_life_guard<true>)->Name("BM_task_life_guard_on")->UseRealTime();

constexpr int windows_destroyed = 1000;
constexpr int tasks_per_window = 10;

LRESULT CALLBACK plain_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  return DefWindowProcW(window, message, wparam, lparam);
}

HWND make_window() {
  static const bool registered = [] {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = plain_proc;
    window_class.lpszClassName = L"bench_bound_window_t";
    return RegisterClassW(&window_class) != 0;
  }();
  (void)registered;
  return CreateWindowExW(0, L"bench_bound_window_t", L"", 0, 0, 0, 0, 0, nullptr, nullptr,
                         nullptr, nullptr);
}

int bound_in_use = 0;

// Counts itself out however the body leaves, so that the wait reads no registry.
struct bound_body_count {
  bound_body_count() { ++bound_in_use; }
  ~bound_body_count() { --bound_in_use; }
  bound_body_count(const bound_body_count&) = delete;
  bound_body_count& operator=(const bound_body_count&) = delete;
};

// Spawns one window's bound tasks: ten roots of trees of their own, asleep, or one
// root and nine children parked in join, as the claim row's chain is.
void spawn_ten_sleeping_roots(HWND window) {
  const task_options_t bound{.groups = 0, .window = window};
  for (int i = 0; i < tasks_per_window; ++i) {
    bound.spawn([] {
      const bound_body_count counted;
      sleep_for(std::chrono::hours{1});
    });
  }
}

void spawn_a_joined_tree_of_ten(HWND window) {
  task_options_t{.groups = 0, .window = window}.spawn([] {
    const bound_body_count counted;
    for (int i = 1; i < tasks_per_window; ++i) {
      task_options_t{}.spawn([] {
        const bound_body_count child_counted;
        join();
      });
    }
    join();
  });
}

// The destruction marks every bound task, and they end cancelled.
template <void (*spawn_bound)(HWND)>
void BM_windows_destroyed(benchmark::State& state) {
  std::vector<HWND> windows(windows_destroyed);
  for (auto _ : state) {
    state.PauseTiming();
    for (HWND& window : windows) window = make_window();
    state.ResumeTiming();
    for (HWND window : windows) spawn_bound(window);
    // WM_CLOSE destroys the window on both faces, as its close button would.
    for (HWND window : windows) SendMessageW(window, WM_CLOSE, 0, 0);
    tideloom::test_support::pump_until([] { return bound_in_use == 0; });
  }
  state.counters["per_task"] = benchmark::Counter(
      static_cast<double>(windows_destroyed * tasks_per_window) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_windows_destroyed<spawn_ten_sleeping_roots>)
    ->Name("BM_windows_destroyed_sleeping_roots")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_windows_destroyed<spawn_a_joined_tree_of_ten>)
    ->Name("BM_windows_destroyed_joined_trees")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);


// A sink that keeps nothing: what the dump costs, not the stream.
class null_sink final : public std::streambuf {
 protected:
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
};

// Last of the group: its parked set stays, admitted, for the rest of the process.
void BM_dump_parked_tasks(benchmark::State& state) {
  bench::park_ours_until(static_cast<std::size_t>(state.range(0)));
  null_sink sink;
  std::ostream out{&sink};
  std::size_t allocations = 0;
  for (auto _ : state) {
    const test_support::allocation_counter counted;
    dump_tasks(out);
    allocations = counted.count();
  }
  state.counters["allocations"] = static_cast<double>(allocations);
}
BENCHMARK(BM_dump_parked_tasks)->Arg(100000)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
