// The Windows face's real-clock figures of the waits, beside the lateness rows of
// the benchmarks on Linux, where Google Benchmark is not built: on an idle UI
// thread, from a with_timeout deadline to its task meeting cancel_t; how long
// sleep_for(1, 5 and 12 ms) lasts; and from an event's set() on a background
// thread to its waiter running. It prints figures and never fails on them.
// Usage: wait_lateness [runs]
#include <tideloom/event.h>
#include <tideloom/platform.h>
#include <tideloom/runtime.h>
#include <tideloom/timeout.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "message_loop.h"
#include "percentile.h"

using namespace tideloom;
using namespace std::chrono_literals;

namespace {

// The performance counter, which the runtime's deadlines are kept in, in milliseconds.
double counter_ms() {
  static const double ticks_per_ms = [] {
    LARGE_INTEGER frequency{};
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(frequency.QuadPart) / 1000.0;
  }();
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  return static_cast<double>(now.QuadPart) / ticks_per_ms;
}

// Runs `measure` `runs` times on one task of no group, so that its waits claim
// nothing, while the UI thread has nothing else to do; returns each run's figure.
template <class Measure>
std::vector<double> on_an_idle_ui_thread(long runs, Measure measure) {
  std::vector<double> samples;
  bool done = false;
  task_options_t{}.spawn([&] {
    for (long i = 0; i < runs; ++i) samples.push_back(measure());
    done = true;
  });
  test_support::pump_until([&done] { return done; });
  return samples;
}

// From the deadline of a 12 ms scope around a sleep of an hour to the sleep's cancel_t.
double timeout_to_cancel_ms() {
  double met = 0;
  const double due = counter_ms() + 12;
  with_timeout(12ms, [&met] {
    try {
      sleep_for(1h);
    } catch (const cancel_t&) {
      met = counter_ms();
      throw;
    }
  });
  return met - due;
}

// A thread of the program's own that stamps the counter and sets the event on
// each request, after a pause long enough for the waiter to have parked. Requests
// go through a semaphore of the system's: GCC 12's std::counting_semaphore lost
// one here under load, leaving the waiter parked for good.
class setter_thread {
 public:
  explicit setter_thread(event& signal)
      : asked_(CreateSemaphoreW(nullptr, 0, 1, nullptr)), thread_([this, &signal] {
          for (;;) {
            WaitForSingleObject(asked_, INFINITE);
            if (stopping_) return;
            Sleep(2);
            set_at_ms_ = counter_ms();
            signal.set();
          }
        }) {}
  ~setter_thread() {
    stopping_ = true;
    ask();
    thread_.join();
    CloseHandle(asked_);
  }
  setter_thread(const setter_thread&) = delete;
  setter_thread& operator=(const setter_thread&) = delete;

  void ask() { ReleaseSemaphore(asked_, 1, nullptr); }
  double set_at_ms() const { return set_at_ms_; }

 private:
  HANDLE asked_;
  std::atomic<bool> stopping_{false};
  std::atomic<double> set_at_ms_{0};
  std::thread thread_;
};

void print_spread(const char* what, const std::vector<double>& samples) {
  std::printf("wait_lateness: %s: p50 %.2f ms, p99 %.2f ms, max %.2f ms over %zu runs\n", what,
              bench::percentile(samples, 0.50), bench::percentile(samples, 0.99),
              bench::percentile(samples, 1.0), samples.size());
}

}  // namespace

int main(int argc, char** argv) {
  const long runs = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 200;
  print_spread("from a 12 ms with_timeout deadline to cancel_t (lateness)",
               on_an_idle_ui_thread(runs, timeout_to_cancel_ms));
  for (const int length_ms : {1, 5, 12}) {
    const auto samples = on_an_idle_ui_thread(runs, [length_ms] {
      const double began = counter_ms();
      sleep_for(std::chrono::milliseconds{length_ms});
      return counter_ms() - began;
    });
    char what[64];
    std::snprintf(what, sizeof what, "sleep_for(%d ms) lasted", length_ms);
    print_spread(what, samples);
  }
  event signal;
  setter_thread setter{signal};
  const auto woken = on_an_idle_ui_thread(runs, [&] {
    setter.ask();
    signal.wait();
    const double waited = counter_ms() - setter.set_at_ms();
    signal.reset();
    return waited;
  });
  std::printf("wait_lateness: from an event's set() on a background thread to its waiter running:"
              " median %.1f us, p99 %.1f us over %zu runs\n",
              1000.0 * bench::percentile(woken, 0.50), 1000.0 * bench::percentile(woken, 0.99),
              woken.size());
  return 0;
}
