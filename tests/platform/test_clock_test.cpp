#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "recorder.h"
#include "ui_thread.h"
#include "screen.h"
#include "testing.h"
#include "win32_layer.h"

namespace {

using namespace tideloom::test_kit;

// (tag, virtual time) of every WM_APP the UI thread handled, in order.
using timeline = std::vector<std::pair<WPARAM, std::uint64_t>>;

std::mutex seen_mutex;
timeline seen;

timeline seen_so_far() {
  std::lock_guard lock(seen_mutex);
  return seen;
}

struct nap {
  HWND target;
  DWORD milliseconds;
  WPARAM tag;
  // Waited for instead of the sleep when given, as the runtime's deadline waker does.
  HANDLE timer;
};

unsigned nap_then_post(void* raw) {
  const nap job = *static_cast<nap*>(raw);
  delete static_cast<nap*>(raw);
  if (job.timer == nullptr) {
    Sleep(job.milliseconds);
  } else if (WaitForSingleObject(job.timer, INFINITE) != WAIT_OBJECT_0) {
    return 1;
  }
  PostMessageW(job.target, WM_APP, job.tag, 0);
  return 0;
}

// A background thread that sleeps and then posts its tag, as the runtime's blocking work does.
void start_nap(HWND target, DWORD milliseconds, WPARAM tag, HANDLE timer = nullptr) {
  const auto handle =
      _beginthreadex(nullptr, 0, nap_then_post, new nap{target, milliseconds, tag, timer}, 0, nullptr);
  ASSERT_NE(handle, 0u);
  CloseHandle(reinterpret_cast<HANDLE>(handle));
}

constexpr WPARAM chain_first = 10;
constexpr WPARAM chain_last = 13;
constexpr UINT sleep_on_ui = WM_APP + 1;
constexpr UINT start_ties = WM_APP + 2;
constexpr UINT nested_start = WM_APP + 3;
constexpr UINT tie_woke = WM_APP + 4;

// A background thread that dawdles for a while of real time before it sleeps,
// as a thread the system was slow to run would, and posts its tag when it wakes;
// with `again`, it then sleeps once more and posts `again_tag`.
struct tie_sleeper {
  HWND target;
  DWORD milliseconds;
  WPARAM tag;
  DWORD again = 0;
  WPARAM again_tag = 0;
};

std::atomic<unsigned> dawdle_seed{1};

void dawdle() {
  unsigned x = dawdle_seed.fetch_add(0x9E3779B9u, std::memory_order_relaxed);
  x ^= x >> 15;
  std::atomic<unsigned> spin{0};
  while (spin.fetch_add(1, std::memory_order_relaxed) < x % 20'000) {
  }
}

unsigned sleep_and_post_tie(void* raw) {
  const tie_sleeper job = *static_cast<tie_sleeper*>(raw);
  delete static_cast<tie_sleeper*>(raw);
  dawdle();
  Sleep(job.milliseconds);
  PostMessageW(job.target, tie_woke, job.tag, 0);
  if (job.again == 0) return 0;
  dawdle();
  Sleep(job.again);
  PostMessageW(job.target, tie_woke, job.again_tag, 0);
  return 0;
}

void start_tie(const tie_sleeper& job) {
  const auto handle =
      _beginthreadex(nullptr, 0, sleep_and_post_tie, new tie_sleeper(job), 0, nullptr);
  if (handle == 0) throw std::runtime_error("no thread for a tie sleeper");
  CloseHandle(reinterpret_cast<HANDLE>(handle));
}

// The order of tags the ties scenario posts, the same in every run.
std::mutex tie_mutex;
std::vector<std::pair<WPARAM, std::uint64_t>> tie_order;

// Everything starts in one millisecond: threads started one after another, one
// from a nested message loop, one woken that sleeps again, and one the UI starts
// on that wake-up, all of whose sleeps end together at +200 ms.
void start_tie_scenario(HWND window) {
  start_tie({window, 100, 0, 100, 6});
  start_tie({window, 200, 1});
  start_tie({window, 200, 2});
  PostMessageW(window, nested_start, 0, 0);
  MSG message;
  bool nested_done = false;
  while (!nested_done && GetMessageW(&message, nullptr, 0, 0) > 0) {
    nested_done = message.message == nested_start;
    DispatchMessageW(&message);
  }
  start_tie({window, 200, 3});
}

// What the UI does to a waitable timer when it handles the tag `touches_timer`.
constexpr WPARAM touches_timer = 20;
struct timer_touch {
  HANDLE timer = nullptr;
  BOOL (*touch)(HANDLE) = nullptr;
};
timer_touch touch_on_tag;

// Tags of the chain make the UI start the next nap, as a task that parks again would.
LRESULT timeline_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_APP: {
      std::lock_guard lock(seen_mutex);
      seen.emplace_back(wparam, now_ms());
    }
      if (wparam >= chain_first && wparam < chain_last) start_nap(window, 100, wparam + 1);
      if (wparam == touches_timer && touch_on_tag.touch) touch_on_tag.touch(touch_on_tag.timer);
      return 0;
    case sleep_on_ui:
      Sleep(static_cast<DWORD>(wparam));
      PostMessageW(window, WM_APP, 0, 0);
      return 0;
    case start_ties:
      start_tie_scenario(window);
      return 0;
    case nested_start:
      start_tie({window, 200, 5});
      return 0;
    case tie_woke: {
      std::lock_guard lock(tie_mutex);
      tie_order.emplace_back(wparam, now_ms());
    }
      if (wparam == 0) start_tie({window, 100, 4});
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

// The test's thread drives; a UI thread of its own owns the window and loops.
class test_clock : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(ui.registered()); }

  HWND window = nullptr;
  tideloom::platform_tests::ui_thread ui{L"timeline_t", timeline_procedure, {&window, 1}};
};

TEST_F(test_clock, sleepers_wake_in_deadline_order_at_their_exact_times) {
  start_nap(window, 300, 3);
  start_nap(window, 100, 1);
  start_nap(window, 200, 2);
  advance_to(1000);
  EXPECT_EQ(seen_so_far(), (timeline{{1, 100}, {2, 200}, {3, 300}}));
  EXPECT_EQ(now_ms(), 1000u);
  EXPECT_EQ(next_deadline(), std::nullopt);
  EXPECT_EQ(live_background_threads(), 0u) << "each has returned before the process settled";
}

TEST_F(test_clock, advancing_wakes_exactly_the_sleepers_that_are_due) {
  start_nap(window, 100, 1);
  start_nap(window, 500, 2);
  advance_to(300);
  EXPECT_EQ(seen_so_far(), (timeline{{1, 100}}));
  EXPECT_EQ(now_ms(), 300u);
  EXPECT_EQ(next_deadline(), std::optional<std::uint64_t>(500));
  EXPECT_EQ(live_background_threads(), 1u);
  advance_to(500);
  EXPECT_EQ(seen_so_far(), (timeline{{1, 100}, {2, 500}}));
  EXPECT_THROW(advance_to(499), std::invalid_argument);
}

TEST_F(test_clock, what_the_ui_starts_on_a_wake_up_is_timed_from_that_wake_up) {
  start_nap(window, 100, chain_first);
  advance_to(1000);
  EXPECT_EQ(seen_so_far(), (timeline{{10, 100}, {11, 200}, {12, 300}, {13, 400}}));
}

TEST_F(test_clock, sleepers_due_together_wake_in_the_order_they_fell_asleep) {
  for (WPARAM tag : {WPARAM{1}, WPARAM{2}, WPARAM{3}}) {
    start_nap(window, 100, tag);
    wait_until_quiescent();
  }
  advance_to(100);
  EXPECT_EQ(seen_so_far(), (timeline{{1, 100}, {2, 100}, {3, 100}}));
}

// Threads that keep every CPU busy while they live, so that the system runs the
// sleepers late and in an order of its own.
class background_load {
 public:
  background_load() {
    for (auto& worker : workers_) {
      worker = std::thread([this] {
        while (!stop_.load(std::memory_order_relaxed)) {
        }
      });
    }
  }
  ~background_load() {
    stop_ = true;
    for (auto& worker : workers_) worker.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::array<std::thread, 3> workers_;
};

TEST_F(test_clock, sleeps_that_end_together_wake_in_the_order_they_began_however_threads_run) {
  const background_load load;
  // By when each sleep began: tags 1, 2, 5, 3 at +0 in the order their threads
  // started, then at +100 the woken thread's own next sleep (6) before the one
  // the UI started on that wake-up (4).
  const std::vector<WPARAM> expected{0, 1, 2, 5, 3, 6, 4};
  for (int run = 0; run < 1000; ++run) {
    const std::uint64_t start = now_ms();
    PostMessageW(window, start_ties, 0, 0);
    wait_until_quiescent();
    advance_to(start + 200);
    std::lock_guard lock(tie_mutex);
    std::vector<WPARAM> tags;
    for (const auto& [tag, ms] : tie_order) {
      tags.push_back(tag);
      ASSERT_EQ(ms, start + (tag == 0 ? 100 : 200)) << "run " << run << ", tag " << tag;
    }
    ASSERT_EQ(tags, expected) << "run " << run;
    tie_order.clear();
  }
}

LARGE_INTEGER hundred_ns_from_now(LONGLONG ms) {
  LARGE_INTEGER relative;
  relative.QuadPart = -ms * 10'000;
  return relative;
}

// A timer that falls due when the UI cancels or sets it, while the sleeps that end
// then are being woken, still wakes its waiter after them, as one due by itself does.
TEST_F(test_clock, a_timer_due_by_a_call_wakes_its_waiter_after_the_sleeps_that_end_then) {
  const struct {
    const char* name;
    LONGLONG set_for_ms;
    BOOL (*touch)(HANDLE);
  } cases[] = {
      {"due by itself", 5, nullptr},
      {"cancelled when due", 5, CancelWaitableTimer},
      {"set again for now", 1000,
       [](HANDLE timer) {
         const LARGE_INTEGER now = hundred_ns_from_now(0);
         return SetWaitableTimer(timer, &now, 0, nullptr, nullptr, FALSE);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint64_t start = now_ms();
    const HANDLE timer = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
    ASSERT_NE(timer, nullptr);
    touch_on_tag = {timer, c.touch};
    const LARGE_INTEGER due = hundred_ns_from_now(c.set_for_ms);
    ASSERT_TRUE(SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE));
    // The timer's waiter posts 22; the two sleeps end together, the first touching the timer.
    start_nap(window, 0, 22, timer);
    start_nap(window, 5, touches_timer);
    start_nap(window, 5, 21);
    advance_to(start + 10);
    EXPECT_EQ(seen_so_far(), (timeline{{touches_timer, start + 5}, {21, start + 5}, {22, start + 5}}));
    EXPECT_EQ(live_background_threads(), 0u);
    CloseHandle(timer);
    std::lock_guard lock(seen_mutex);
    seen.clear();
  }
}

TEST_F(test_clock, a_post_is_handled_before_the_process_counts_as_settled) {
  for (WPARAM tag = 0; tag < 200; ++tag) {
    start_nap(window, 0, tag);
    wait_until_quiescent();
    const timeline now_seen = seen_so_far();
    ASSERT_EQ(now_seen.size(), tag + 1);
    ASSERT_EQ(now_seen.back().first, tag);
  }
}

TEST_F(test_clock, a_ui_thread_asleep_on_the_clock_counts_as_idle) {
  PostMessageW(window, sleep_on_ui, 250, 0);
  advance_to(1000);
  EXPECT_EQ(seen_so_far(), (timeline{{0, 250}}));
}

TEST_F(test_clock, a_ui_thread_that_has_ended_no_longer_holds_the_clock_back) {
  start_nap(window, 100, 1);
  ui.close();
  advance_to(200);
  EXPECT_TRUE(seen_so_far().empty()) << "the window was gone when the sleeper posted";
  EXPECT_EQ(live_background_threads(), 0u);
}

}  // namespace
