/*
 * Checks window timers by writing a transcript of what a UI thread handles and comparing it with
 * expected lines. The test's thread moves the virtual clock and posts requests; `timer_procedure`
 * carries them out on the thread that owns the windows and notes each outcome with its time. Most
 * scenarios are rows of a table, each with a script and its full transcript. The remaining tests
 * look at the next deadline, at the return values of arming, and at a message loop on the real
 * clock.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "recorder.h"
#include "ui_thread.h"
#include "screen.h"
#include "testing.h"
#include "win32_layer.h"

namespace {

using namespace tideloom::test_kit;

// What the UI thread handled, as "<virtual ms> <what>" lines.
std::mutex seen_mutex;
// Nothing here empties it, so comparing the whole transcript needs a process in which no earlier
// test has noted anything.
std::vector<std::string> seen;

void note(const std::string& what) {
  std::lock_guard lock(seen_mutex);
  seen.push_back(std::to_string(now_ms()) + " " + what);
}

// Hands out a copy, so the caller can compare it while the UI thread goes on noting.
std::vector<std::string> seen_so_far() {
  std::lock_guard lock(seen_mutex);
  return seen;
}

// Requests the test posts to the UI thread, which owns the windows: wParam picks
// the window (0 or 1), lParam carries an id and a period or a length.
constexpr UINT arm = WM_APP + 1;
constexpr UINT kill = WM_APP + 2;
constexpr UINT sleep_on_ui = WM_APP + 3;
constexpr UINT sleep_then_kill = WM_APP + 4;
constexpr UINT tagged = WM_APP + 5;
constexpr UINT follow_up = WM_APP + 6;

// The id takes the upper 32 bits and the length the lower 32: id 1 with 100 ms gives 4294967296 +
// 100 = 4294967396. This needs a 64-bit LPARAM.
LPARAM pack(UINT_PTR id, DWORD ms) { return static_cast<LPARAM>((id << 32) | ms); }
UINT_PTR id_of(LPARAM packed) { return static_cast<UINT_PTR>(packed) >> 32; }
DWORD ms_of(LPARAM packed) { return static_cast<DWORD>(packed & 0xFFFFFFFF); }

// Filled on the UI thread before the `ui_thread` constructor returns, so the test's thread can
// read them from then on.
HWND windows[2];

std::string window_name(HWND window) { return window == windows[0] ? "w0" : "w1"; }

// Arming and killing happen here because SetTimer refuses a window that belongs to another thread.
LRESULT timer_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_TIMER:
      // The tick is written next to the stamp from `note`, so a transcript also shows that
      // GetTickCount64 agrees with the virtual clock.
      note("timer " + window_name(window) + ":" + std::to_string(wparam) + " lParam " +
           std::to_string(lparam) + " tick " + std::to_string(GetTickCount64()));
      return 0;
    case arm:
      note(std::string("arm ") + (SetTimer(window, id_of(lparam), ms_of(lparam), nullptr) != 0
                                      ? "ok"
                                      : "refused"));
      return 0;
    case kill:
      note(std::string("kill ") + (KillTimer(window, id_of(lparam)) ? "ok" : "none"));
      return 0;
    case sleep_on_ui:
      // Blocks the whole message loop, so timers fall due while nothing can fetch their messages.
      Sleep(ms_of(lparam));
      return 0;
    case sleep_then_kill:
      Sleep(ms_of(lparam));
      // Still inside the same message, so the loop has had no chance to fetch a timer message that
      // fell due during the sleep.
      note(std::string("kill ") + (KillTimer(window, id_of(lparam)) ? "ok" : "none"));
      return 0;
    case tagged:
      note("post " + std::to_string(wparam));
      // Posted only once the first message is being handled, which shows whether a later post
      // still goes ahead of a timer already due.
      PostMessageW(window, follow_up, wparam, 0);
      return 0;
    case follow_up:
      note("follow-up " + std::to_string(wparam));
      return 0;
    case WM_DESTROY:
      note("destroyed " + window_name(window));
      // Only the first window ends the loop; closing the second leaves the thread running.
      if (window == windows[0]) PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

unsigned sleep_then_post(void* raw) {
  // The pointer itself is the number of milliseconds and is never dereferenced.
  const auto ms = static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(raw));
  Sleep(ms);
  PostMessageW(windows[0], tagged, ms, 0);
  return 0;
}

// Two windows on a UI thread of its own; the test's thread drives the clock.
class window_timers : public ::testing::Test {
 public:
  // Posts a request to the UI thread at `ms` and lets it settle.
  void at(std::uint64_t ms, int window, UINT request, UINT_PTR id = 0, DWORD length = 0) {
    advance_to(ms);
    PostMessageW(windows[window], request, 0, pack(id, length));
    // Settling after every request keeps several requests at the same millisecond in the order of
    // the calls.
    wait_until_quiescent();
  }

 protected:
  // Checked here because a fatal assertion can't be used in a constructor.
  void SetUp() override { ASSERT_TRUE(ui.registered()); }

  tideloom::platform_tests::ui_thread ui{L"timers_t", timer_procedure, windows};
};

struct timer_case {
  const char* name;
  std::vector<std::string> expected;
  void (*script)(window_timers&);
};

// Makes GoogleTest show the case's name in messages instead of the bytes of the struct.
void PrintTo(const timer_case& named, std::ostream* out) { *out << named.name; }

class timer_behaviour : public window_timers, public ::testing::WithParamInterface<timer_case> {};

// Each script's requests, then time runs to 1000 ms.
const timer_case timer_cases[] = {
    {"falls_due_every_period_until_killed",
     {"0 arm ok", "100 timer w0:1 lParam 0 tick 100", "200 timer w0:1 lParam 0 tick 200",
      "250 kill ok", "260 kill none"},
     [](window_timers& t) {
       t.at(0, 0, arm, 1, 100);
       t.at(250, 0, kill, 1);
       t.at(260, 0, kill, 1);
     }},
    {"arming_again_replaces_the_period_and_restarts_it",
     {"0 arm ok", "50 arm ok", "350 timer w0:1 lParam 0 tick 350",
      "650 timer w0:1 lParam 0 tick 650", "700 kill ok"},
     [](window_timers& t) {
       t.at(0, 0, arm, 1, 100);
       // The new period counts from 50, so the timer is due at 50 + 300 = 350 and then 650; the
       // old due time of 100 passes silently.
       t.at(50, 0, arm, 1, 300);
       t.at(700, 0, kill, 1);
     }},
    {"a_timer_armed_again_comes_after_those_armed_since",
     {"0 arm ok", "0 arm ok", "0 arm ok", "100 timer w0:2 lParam 0 tick 100",
      "100 timer w0:1 lParam 0 tick 100", "200 timer w0:2 lParam 0 tick 200",
      "200 timer w0:1 lParam 0 tick 200", "250 kill ok", "250 kill ok"},
     [](window_timers& t) {
       t.at(0, 0, arm, 1, 100);
       t.at(0, 0, arm, 2, 100);
       // Arming timer 1 again moves it behind timer 2, and that order holds at 200 as well.
       t.at(0, 0, arm, 1, 100);
       t.at(250, 0, kill, 1);
       t.at(250, 0, kill, 2);
     }},
    {"each_window_and_id_is_a_timer_of_its_own",
     {"0 arm ok", "0 arm ok", "0 arm ok", "300 timer w0:1 lParam 0 tick 300",
      "300 timer w1:1 lParam 0 tick 300", "400 timer w0:2 lParam 0 tick 400", "500 kill ok",
      "500 kill ok", "500 kill ok"},
     [](window_timers& t) {
       t.at(0, 0, arm, 1, 300);
       t.at(0, 1, arm, 1, 300);
       t.at(0, 0, arm, 2, 400);
       t.at(500, 0, kill, 1);
       t.at(500, 1, kill, 1);
       t.at(500, 0, kill, 2);
     }},
    {"a_late_loop_gets_one_message_and_the_rhythm_goes_on",
     {"0 arm ok", "400 timer w0:1 lParam 0 tick 400", "500 timer w0:1 lParam 0 tick 500",
      "550 kill ok"},
     [](window_timers& t) {
       t.at(0, 0, arm, 1, 100);
       // The loop sleeps from 50 to 400. The due times 100, 200, 300 and 400 become a single
       // message at 400, and the next still comes at 500.
       t.at(50, 0, sleep_on_ui, 0, 350);
       t.at(550, 0, kill, 1);
     }},
    {"killing_takes_back_a_message_that_was_due",
     {"0 arm ok", "150 kill ok"},
     [](window_timers& t) {
       t.at(0, 0, arm, 1, 100);
       // The timer falls due at 100, in the middle of a sleep from 50 to 150, and is killed before
       // the loop runs again, so no timer line appears.
       t.at(50, 0, sleep_then_kill, 1, 100);
     }},
    {"a_destroyed_window_takes_its_timers_along",
     {"0 arm ok", "100 timer w1:1 lParam 0 tick 100", "150 destroyed w1"},
     [](window_timers& t) {
       t.at(0, 1, arm, 1, 100);
       // The default handling of WM_CLOSE destroys the window. No kill is requested, so the check
       // for a next deadline shows that the timer went with it.
       t.at(150, 1, WM_CLOSE);
     }},
    {"a_period_below_ten_milliseconds_is_ten",
     {"0 arm ok", "10 timer w0:1 lParam 0 tick 10", "20 timer w0:1 lParam 0 tick 20",
      "25 kill ok"},
     [](window_timers& t) {
       t.at(0, 0, arm, 1, 0);
       t.at(25, 0, kill, 1);
     }},
    {"sleeps_ending_with_a_timer_and_what_they_post_come_first",
     {"0 arm ok", "100 post 100", "100 follow-up 100", "100 timer w0:1 lParam 0 tick 100",
      "150 kill ok"},
     [](window_timers& t) {
       t.at(0, 0, arm, 1, 100);
       const auto handle = _beginthreadex(nullptr, 0, sleep_then_post,
                                          reinterpret_cast<void*>(std::uintptr_t{100}), 0, nullptr);
       ASSERT_NE(handle, 0u);
       CloseHandle(reinterpret_cast<HANDLE>(handle));
       // Lets the new thread begin its sleep at 0, so that it ends at 100 together with the timer.
       // Moving the clock earlier could make the sleep start late.
       wait_until_quiescent();
       t.at(150, 0, kill, 1);
     }},
};

TEST_P(timer_behaviour, as_win32_gives_it) {
  GetParam().script(*this);
  // Runs well past the last request so that a timer wrongly left alive would add lines.
  advance_to(1000);
  EXPECT_EQ(seen_so_far(), GetParam().expected);
  EXPECT_EQ(next_deadline(), std::nullopt) << "no timer is left armed";
}

// The name becomes part of the test's name, so it may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(window_timers, timer_behaviour, ::testing::ValuesIn(timer_cases),
                         [](const auto& named) { return std::string(named.param.name); });

TEST_F(window_timers, the_clock_stops_at_an_armed_timer) {
  at(0, 0, arm, 1, 250);
  EXPECT_EQ(next_deadline(), std::optional<std::uint64_t>(250));
  advance_to(250);
  EXPECT_EQ(next_deadline(), std::optional<std::uint64_t>(500)) << "the next period";
  EXPECT_EQ(seen_so_far().back(), "250 timer w0:1 lParam 0 tick 250");
}

// Never called; it only supplies a non-null timer procedure to be refused.
void a_procedure(HWND, UINT, UINT_PTR, DWORD) {}

TEST_F(window_timers, what_arming_returns_and_refuses) {
  EXPECT_EQ(SetTimer(windows[0], 1, 100, nullptr), 0u) << "a window of another thread";
  EXPECT_EQ(SetTimer(nullptr, 1, 100, nullptr), 0u) << "no window";
  EXPECT_EQ(SetTimer(reinterpret_cast<HWND>(std::uintptr_t{0x7777}), 1, 100, nullptr), 0u)
      << "a stale window";
  EXPECT_FALSE(KillTimer(windows[0], 1)) << "nothing armed";
  // Made on the test's own thread, so the refusal that follows is due to the procedure and not to
  // ownership.
  const HWND own = tideloom::platform_tests::make_recorder();
  EXPECT_EQ(SetTimer(own, 1, 100, a_procedure), 0u) << "a timer procedure";
  EXPECT_EQ(SetTimer(own, 12345, 100, nullptr), 12345u) << "a window's timer is known by its id";
  EXPECT_EQ(SetTimer(own, 0, 100, nullptr), 1u) << "id 0, which would read as failure";
  EXPECT_TRUE(KillTimer(own, 12345));
  // The timer armed with id 0 was reported as 1, yet it is killed by the id it was given.
  EXPECT_TRUE(KillTimer(own, 0));
  EXPECT_EQ(next_deadline(), std::nullopt);
}

// Without the test clock: GetMessageW wakes for the timer with nothing posted.
TEST(window_timers_on_the_real_clock, a_waiting_loop_wakes_for_a_due_timer) {
  const HWND window = tideloom::platform_tests::make_recorder();
  const ULONGLONG armed_at = GetTickCount64();
  ASSERT_NE(SetTimer(window, 5, 20, nullptr), 0u);
  MSG message{};
  // Demands 1 because GetMessageW returns 0 for a quit and -1 for an error.
  ASSERT_EQ(GetMessageW(&message, nullptr, 0, 0), 1);
  EXPECT_EQ(message.hwnd, window);
  EXPECT_EQ(message.message, WM_TIMER);
  EXPECT_EQ(message.wParam, 5u);
  // Only a lower bound, since a real scheduler may wake the thread later.
  EXPECT_GE(GetTickCount64(), armed_at + 20);
  EXPECT_TRUE(KillTimer(window, 5));
}

}  // namespace
