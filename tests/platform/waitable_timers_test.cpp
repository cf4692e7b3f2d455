/*
 * Checks waitable timers: which arguments are refused, when a signal appears, what clears it and
 * how a blocked thread is woken. On the test clock the test's thread sets timers and advances
 * time, looking at the signal with a zero timeout or letting background threads block on it and
 * note their wake-ups. The fixture supplies a UI thread whose only task is to exist and settle. A
 * last test measures waits on the real clock with the performance counter.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "testing.h"
#include "ui_thread.h"
#include "win32_layer.h"

namespace {

using namespace tideloom::test_kit;

// Due times are counted in units of 100 ns, and 10,000 of them make a millisecond.
constexpr LONGLONG counts_per_ms = 10'000;

LARGE_INTEGER from_now(LONGLONG hundred_ns) {
  LARGE_INTEGER due;
  // A negative due time is relative to now, so 1 ms becomes -10,000. Zero stays zero and falls due
  // at once.
  due.QuadPart = -hundred_ns;
  return due;
}

HANDLE make_timer() {
  // Manual reset is not asked for, so a successful wait takes the signal away.
  return CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                TIMER_ALL_ACCESS);
}

LRESULT CALLBACK quit_on_destroy(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // Ends the UI thread's loop when its window is closed; without it, joining that thread in the
  // fixture's destructor would never finish.
  if (message == WM_DESTROY) PostQuitMessage(0);
  return DefWindowProcW(window, message, wparam, lparam);
}

// The test clock, with a UI thread of its own to settle in.
class waitable_timers_on_the_test_clock : public ::testing::Test {
  // Must be declared before `ui_`, whose constructor fills it through a span. Members are
  // destroyed in reverse, so the thread is joined before the array goes.
  std::array<HWND, 1> windows_{};
  tideloom::platform_tests::ui_thread ui_{L"quiet", quit_on_destroy, windows_};
};

TEST(waitable_timers, refuse_what_they_do_not_know) {
  EXPECT_EQ(CreateWaitableTimerExW(nullptr, L"named", 0, TIMER_ALL_ACCESS), nullptr);
  EXPECT_EQ(CreateWaitableTimerExW(nullptr, nullptr, 0x1, TIMER_ALL_ACCESS), nullptr)
      << "manual reset";
  const HANDLE timer = make_timer();
  ASSERT_NE(timer, nullptr);
  const LARGE_INTEGER soon = from_now(counts_per_ms);
  LARGE_INTEGER absolute;
  // Positive, hence an absolute time, which is refused.
  absolute.QuadPart = 1;
  const auto routine = [](LPVOID, DWORD, DWORD) {};
  EXPECT_FALSE(SetWaitableTimer(timer, &absolute, 0, nullptr, nullptr, FALSE));
  EXPECT_FALSE(SetWaitableTimer(timer, nullptr, 0, nullptr, nullptr, FALSE));
  // From here each call differs from an accepted one in a single argument: a period, a completion
  // routine, then the resume flag.
  EXPECT_FALSE(SetWaitableTimer(timer, &soon, 10, nullptr, nullptr, FALSE));
  EXPECT_FALSE(SetWaitableTimer(timer, &soon, 0, routine, nullptr, FALSE));
  EXPECT_FALSE(SetWaitableTimer(timer, &soon, 0, nullptr, nullptr, TRUE));
  EXPECT_EQ(WaitForSingleObject(timer, 5), WAIT_FAILED) << "only 0 and INFINITE";
  EXPECT_TRUE(CloseHandle(timer));
  EXPECT_FALSE(CloseHandle(timer));
  // Setting, cancelling and waiting must all refuse the handle once it is closed.
  EXPECT_FALSE(SetWaitableTimer(timer, &soon, 0, nullptr, nullptr, FALSE));
  EXPECT_FALSE(CancelWaitableTimer(timer));
  EXPECT_EQ(WaitForSingleObject(timer, 0), WAIT_FAILED);
}

// A timer's signal on the test clock, looked at without waiting.
TEST_F(waitable_timers_on_the_test_clock, a_signal_comes_at_the_due_time_and_one_wait_takes_it) {
  LARGE_INTEGER frequency;
  ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
  // 10,000,000 counts a second, so the counter ticks in the same 100 ns units as due times.
  EXPECT_EQ(frequency.QuadPart, 1000 * counts_per_ms);
  const HANDLE timer = make_timer();
  EXPECT_EQ(WaitForSingleObject(timer, 0), WAIT_TIMEOUT) << "not set";
  // 25 * 10,000 / 10 = 25,000 units, or 2.5 ms. The clock moves in whole milliseconds, so there is
  // no signal at 2 and there is one at 3.
  const LARGE_INTEGER in_two_and_a_half_ms = from_now(25 * counts_per_ms / 10);
  ASSERT_TRUE(SetWaitableTimer(timer, &in_two_and_a_half_ms, 0, nullptr, nullptr, FALSE));
  advance_to(2);
  EXPECT_EQ(WaitForSingleObject(timer, 0), WAIT_TIMEOUT);
  advance_to(3);
  LARGE_INTEGER now;
  ASSERT_TRUE(QueryPerformanceCounter(&now));
  EXPECT_EQ(now.QuadPart, 3 * counts_per_ms);
  EXPECT_EQ(WaitForSingleObject(timer, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(timer, 0), WAIT_TIMEOUT) << "a wait resets it";

  const LARGE_INTEGER in_one_ms = from_now(counts_per_ms);
  ASSERT_TRUE(SetWaitableTimer(timer, &in_one_ms, 0, nullptr, nullptr, FALSE));
  ASSERT_TRUE(CancelWaitableTimer(timer));
  advance_to(10);
  EXPECT_EQ(WaitForSingleObject(timer, 0), WAIT_TIMEOUT) << "cancelled before its time";
  // Set at 10 and due at 11, so this time the cancel comes after the signal.
  ASSERT_TRUE(SetWaitableTimer(timer, &in_one_ms, 0, nullptr, nullptr, FALSE));
  advance_to(11);
  ASSERT_TRUE(CancelWaitableTimer(timer));
  EXPECT_EQ(WaitForSingleObject(timer, 0), WAIT_OBJECT_0) << "a signal is kept by a cancel";
  ASSERT_TRUE(SetWaitableTimer(timer, &in_one_ms, 0, nullptr, nullptr, FALSE));
  advance_to(12);
  // The timer signalled at 12 and nobody waited. Setting it anew drops that signal and moves the
  // due time to 13.
  ASSERT_TRUE(SetWaitableTimer(timer, &in_one_ms, 0, nullptr, nullptr, FALSE));
  EXPECT_EQ(WaitForSingleObject(timer, 0), WAIT_TIMEOUT) << "setting it again clears a signal";
  CloseHandle(timer);
}

std::mutex events_mutex;
std::vector<std::string> events;

void note(const std::string& what) {
  std::lock_guard lock(events_mutex);
  events.push_back(std::to_string(now_ms()) + " " + what);
}

unsigned wait_twice(void* timer) {
  for (int i = 0; i < 2; ++i) {
    // Any other result ends the thread without a note, so a failed wait shows up as a missing line
    // in `events`.
    if (WaitForSingleObject(static_cast<HANDLE>(timer), INFINITE) != WAIT_OBJECT_0) return 1;
    note("timer");
  }
  return 0;
}

unsigned sleep_five(void*) {
  Sleep(5);
  note("sleep");
  return 0;
}

void start(unsigned (*procedure)(void*), void* argument) {
  const auto thread = _beginthreadex(nullptr, 0, procedure, argument, 0, nullptr);
  ASSERT_NE(thread, 0u);
  // Closing the handle doesn't end the thread; the test learns of its end from the count of
  // background threads.
  CloseHandle(reinterpret_cast<HANDLE>(thread));
}

// A waiter sleeps until its timer falls due, after the sleeps that end then, and
// leaves the process quiet meanwhile, set or not.
TEST_F(waitable_timers_on_the_test_clock, a_waiter_sleeps_until_its_timer_falls_due) {
  const HANDLE timer = make_timer();
  start(wait_twice, timer);
  wait_until_quiescent();
  EXPECT_EQ(next_deadline(), std::nullopt) << "a timer not set is no event";
  const LARGE_INTEGER in_five_ms = from_now(5 * counts_per_ms);
  ASSERT_TRUE(SetWaitableTimer(timer, &in_five_ms, 0, nullptr, nullptr, FALSE));
  // Started after the timer was set, yet its line is expected first: at an equal time sleeps end
  // before timers, whichever began earlier.
  start(sleep_five, nullptr);
  // Both threads must be blocked before the clock moves, or the sleep could begin later than 0.
  wait_until_quiescent();
  EXPECT_EQ(next_deadline(), 5u);
  advance_to(7);
  // Due immediately, at 7, which releases the second wait of `wait_twice`.
  const LARGE_INTEGER now = from_now(0);
  ASSERT_TRUE(SetWaitableTimer(timer, &now, 0, nullptr, nullptr, FALSE));
  wait_until_quiescent();
  EXPECT_EQ(live_background_threads(), 0u);
  std::lock_guard lock(events_mutex);
  EXPECT_EQ(events, (std::vector<std::string>{"5 sleep", "5 timer", "7 timer"}));
}

// On the real clock a wait ends no sooner than the timer's time, as the counter tells.
TEST(waitable_timers, on_the_real_clock_a_wait_never_ends_early) {
  const HANDLE timer = make_timer();
  // No delay, 0.3 ms and 2 ms, so a time below one millisecond is covered too.
  for (const LONGLONG hundred_ns : {LONGLONG{0}, LONGLONG{3'000}, 2 * counts_per_ms}) {
    LARGE_INTEGER begun;
    LARGE_INTEGER ended;
    // Read before the timer is set, so the measured span contains the whole delay and may only be
    // longer.
    QueryPerformanceCounter(&begun);
    const LARGE_INTEGER due = from_now(hundred_ns);
    ASSERT_TRUE(SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE));
    EXPECT_EQ(WaitForSingleObject(timer, INFINITE), WAIT_OBJECT_0);
    QueryPerformanceCounter(&ended);
    // Compares counts directly with the due time, which relies on the counter ticking in 100 ns
    // units here as well.
    EXPECT_GE(ended.QuadPart - begun.QuadPart, hundred_ns);
  }
  CloseHandle(timer);
}

}  // namespace
