/*
 * Pins down where yield() lets a task go on relative to posted calls and window input. In the
 * ordering tests the task, the posted calls and the recording window append to one journal, whose
 * finished order is compared as a whole. spawn_root runs a task up to its first yield before the
 * pump dispatches anything, so "step 1" comes first even after an earlier post. The last test
 * follows a cancellation mark instead.
 */
#include <string>
#include <vector>

#include <tideloom/yield.h>

#include "runtime_fixture.h"
#ifndef _WIN32
#include "testing.h"
#endif

using namespace runtime_test;

class yield_test : public runtime_fixture {};

namespace {

// A window that writes down the input it gets, as a button would act on a click.
journal* input_seen = nullptr;

// Shared by the recorder and the expected lists, so both spell an entry alike: WM_KEYDOWN with 'K'
// gives "input 256 75".
std::string input_entry(UINT message, WPARAM wparam) {
  return "input " + std::to_string(message) + " " + std::to_string(wparam);
}

LRESULT CALLBACK input_recorder(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
#ifdef _WIN32
    case WM_KEYDOWN:
    case WM_KEYUP:
#endif
      input_seen->add(input_entry(message, wparam));
      return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

HWND make_input_recorder(journal& seen) {
  // Set before the window exists, since its procedure writes through this pointer; the journal
  // must outlive the window's input.
  input_seen = &seen;
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = input_recorder;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"yield_test_input_t";
  RegisterClassW(&window_class);
  return CreateWindowExW(0, L"yield_test_input_t", L"", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                         200, 200, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
}

}  // namespace

#ifndef _WIN32
// The system hands posted messages out before input, so the yield's resume alone
// would overtake a click waiting in the input queue.
TEST_F(yield_test, a_yield_lets_the_input_queued_when_it_began_through_and_later_input_after_it) {
  tideloom::test_kit::use_test_clock();
  journal seen;
  const HWND target = make_input_recorder(seen);
  spawn_root(1, 0, [&] {
    seen.add("step 1");
    tideloom::test_kit::queue_input(target, WM_LBUTTONDOWN, 1, 0);
    // Runs while the task is suspended in yield(), so the second click is queued at a later clock
    // time than the yield began and has to wait until after step 2.
    post_call([&] {
      tideloom::test_kit::advance_to(5);
      tideloom::test_kit::queue_input(target, WM_LBUTTONUP, 2, 0);
      seen.add("posted");
    });
    yield();
    seen.add("step 2");
  });
  // Counts entries instead of waiting for the task to end, because the last click arrives after
  // its final step.
  pump_until([&] { return seen.entries.size() == 5; });
  EXPECT_EQ(seen.entries,
            (std::vector<std::string>{"step 1", "posted", input_entry(WM_LBUTTONDOWN, 1), "step 2",
                                      input_entry(WM_LBUTTONUP, 2)}));
}
#else
// Real input, queued by the system for the focused window.
TEST_F(yield_test, a_yield_lets_keys_typed_before_it_through) {
  journal seen;
  const HWND target = make_input_recorder(seen);
  SetForegroundWindow(target);
  SetFocus(target);
  // The condition never holds, so the full 64 rounds run and focus messages can settle; entries
  // recorded meanwhile are cleared below.
  dispatch_queued_until([] { return false; });
  ASSERT_EQ(GetFocus(), target) << "the test's window has no focus to type into";
  seen.entries.clear();
  spawn_root(1, 0, [&] {
    seen.add("step 1");
    INPUT keys[2]{};
    for (INPUT& key : keys) {
      key.type = INPUT_KEYBOARD;
      key.ki.wVk = 'K';
    }
    keys[1].ki.dwFlags = KEYEVENTF_KEYUP;
    if (SendInput(2, keys, sizeof(INPUT)) != 2) seen.add("not sent");
    // Queued by the system's input thread: wait until the keys are in the queue.
    MSG waiting;
    while (!PeekMessageW(&waiting, nullptr, 0, 0, PM_NOREMOVE | PM_QS_INPUT)) Sleep(1);
    post_call([&] { seen.add("posted"); });
    yield();
    seen.add("step 2");
  });
  pump_until_all_ended();
  EXPECT_EQ(seen.entries, (std::vector<std::string>{"step 1", "posted", input_entry(WM_KEYDOWN, 'K'),
                                                    input_entry(WM_KEYUP, 'K'), "step 2"}));
}
#endif

TEST_F(yield_test, a_yield_lets_what_was_queued_before_it_through_and_claims_nothing) {
  journal seen;
  post_call([&] { seen.add("queued before the task"); });
  spawn_root(1, 0, [&] {
    seen.add("step 1");
    post_call([&] { seen.add("queued by the task"); });
    yield();
    seen.add("step 2");
    yield();
    seen.add("step 3");
  });
  // A root of group 1 admitted beside it: a claim by the yielding task would mark it.
  bool neighbour_cancelled = true;
  // The flag starts as true, so the final check passes only if this task got past run_blocking and
  // read itself as unmarked.
  spawn_root(1, 0, [&] {
    run_blocking([] {});
    neighbour_cancelled = current_task->cancelled;
  });
  pump_until_all_ended();
  EXPECT_EQ(seen.entries, (std::vector<std::string>{"step 1", "queued before the task",
                                                    "queued by the task", "step 2", "step 3"}));
  EXPECT_FALSE(neighbour_cancelled);
}

TEST_F(yield_test, a_mark_stays_pending_across_a_yield_and_off_a_fiber_it_does_nothing) {
  yield();
  std::string seen;
  const task_handle task = task_options_t{0, 0, false}.spawn([&] {
    yield();
    seen = current_task->cancelled ? "still marked" : "not marked";
  });
  // Marks the task before anything is pumped. Had yield() thrown on the mark, `seen` would stay
  // empty.
  EXPECT_TRUE(task.cancel());
  pump_until_all_ended();
  EXPECT_EQ(seen, "still marked");
}
