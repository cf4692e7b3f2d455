#include <gtest/gtest.h>

#include <cstdint>
#include <latch>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "recorder.h"
#include "screen.h"
#include "testing.h"
#include "win32_layer.h"

namespace {

using namespace tideloom::testing;
using tideloom::platform_tests::run_loop;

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
};

unsigned nap_then_post(void* raw) {
  const nap job = *static_cast<nap*>(raw);
  delete static_cast<nap*>(raw);
  Sleep(job.milliseconds);
  PostMessageW(job.target, WM_APP, job.tag, 0);
  return 0;
}

// A background thread that sleeps and then posts its tag, as the runtime's blocking work does.
void start_nap(HWND target, DWORD milliseconds, WPARAM tag) {
  const auto handle = _beginthreadex(nullptr, 0, nap_then_post, new nap{target, milliseconds, tag}, 0, nullptr);
  ASSERT_NE(handle, 0u);
  CloseHandle(reinterpret_cast<HANDLE>(handle));
}

constexpr WPARAM chain_first = 10;
constexpr WPARAM chain_last = 13;
constexpr UINT sleep_on_ui = WM_APP + 1;

// Tags of the chain make the UI start the next nap, as a task that parks again would.
LRESULT timeline_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_APP: {
      std::lock_guard lock(seen_mutex);
      seen.emplace_back(wparam, now_ms());
    }
      if (wparam >= chain_first && wparam < chain_last) start_nap(window, 100, wparam + 1);
      return 0;
    case sleep_on_ui:
      Sleep(static_cast<DWORD>(wparam));
      PostMessageW(window, WM_APP, 0, 0);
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
  void SetUp() override {
    use_test_clock();
    WNDCLASSW description{};
    description.lpfnWndProc = timeline_procedure;
    description.lpszClassName = L"timeline_t";
    ASSERT_NE(RegisterClassW(&description), 0);
    std::latch created(1);
    ui = std::thread([&] {
      window = CreateWindowExW(0, L"timeline_t", L"", WS_OVERLAPPEDWINDOW, 0, 0, 10, 10, nullptr,
                               nullptr, nullptr, nullptr);
      created.count_down();
      run_loop();
    });
    created.wait();
  }

  void TearDown() override {
    if (!ui.joinable()) return;
    tideloom::platform::post_close(window);
    ui.join();
  }

  HWND window = nullptr;
  std::thread ui;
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
  tideloom::platform::post_close(window);
  ui.join();
  advance_to(200);
  EXPECT_TRUE(seen_so_far().empty()) << "the window was gone when the sleeper posted";
  EXPECT_EQ(live_background_threads(), 0u);
}

}  // namespace
