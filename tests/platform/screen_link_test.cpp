/*
 * Checks what the window model tells the screen plugged into it, and that an idle message loop
 * waits in that screen. A fake screen writes down each callback as a line of text and counts its
 * waits; the fixture installs it before each test and removes it afterwards. Tests make and change
 * windows, then compare the lines in order. The fake locks all its state, because one test reads
 * the wait count and posts from a second thread while the loop runs.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bounded_wait.h"
#include "recorder.h"
#include "screen.h"
#include "win32_layer.h"

namespace {

using namespace tideloom::platform_tests;
using tideloom::platform::describe_window;

// Writes down what the model tells it; waits like a toolkit loop with nothing to do.
class fake_screen : public tideloom::platform::screen {
 public:
  // The text is read before `note` takes the lock, so no window call is made while the mutex is
  // held.
  void window_shown(HWND window) override { note(L"shown " + text_of(window)); }
  void text_changed(HWND window) override { note(L"changed " + text_of(window)); }
  void window_destroyed(HWND window) override {
    // Still a live handle here: the screen may look at the window one last time.
    note(L"destroyed " + describe_window(window).text);
  }
  void wait_for_events(std::optional<std::chrono::milliseconds> at_most) override {
    std::unique_lock lock(mutex_);
    // Counted under the lock, which is released only when the wait begins or the call ends. A
    // thread that sees the new count can therefore wake this one without the wake being lost.
    ++waits_;
    if (at_most) {
      // The flag, not the notification, ends the wait early: a wake that came before the wait
      // still counts, and a spurious one is ignored.
      woken_.wait_for(lock, *at_most, [this] { return wake_pending_; });
    } else {
      woken_.wait(lock, [this] { return wake_pending_; });
    }
    // Uses up the wake. Several wakes before this point count as one, so the loop has to look at
    // its whole queue after each wait.
    wake_pending_ = false;
  }
  void wake() override {
    std::lock_guard lock(mutex_);
    wake_pending_ = true;
    woken_.notify_all();
  }

  std::vector<std::wstring> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  int waits() {
    std::lock_guard lock(mutex_);
    return waits_;
  }

 private:
  static std::wstring text_of(HWND window) {
    // Holds 63 characters and the terminator; GetWindowTextW cuts a longer text, so test windows
    // need short ones.
    wchar_t buffer[64];
    GetWindowTextW(window, buffer, 64);
    return buffer;
  }
  void note(std::wstring event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }

  std::mutex mutex_;
  std::condition_variable woken_;
  bool wake_pending_ = false;
  int waits_ = 0;
  std::vector<std::wstring> events_;
};

class screen_link : public ::testing::Test {
 protected:
  void SetUp() override { tideloom::platform::set_screen(&screen); }
  // Uninstalled before the member is destroyed, so the model isn't left with a pointer to a dead
  // screen.
  void TearDown() override { tideloom::platform::set_screen(nullptr); }

  fake_screen screen;
};

TEST_F(screen_link, a_top_level_window_is_announced_once_when_first_shown) {
  const HWND top = make_main_recorder(L"main");
  const HWND child = make_recorder(L"child", top, 1);
  EXPECT_TRUE(screen.events().empty()) << "creation alone shows nothing";
  // Neither showing the child nor showing the parent a second time may add a line.
  EXPECT_TRUE(ShowWindow(child, SW_SHOW));
  EXPECT_TRUE(ShowWindow(top, SW_SHOW));
  EXPECT_TRUE(ShowWindow(top, SW_SHOW));
  EXPECT_EQ(screen.events(), (std::vector<std::wstring>{L"shown main"}));
  EXPECT_NE(describe_window(top).style & WS_VISIBLE, 0u);
}

TEST_F(screen_link, edits_report_changes_only_once_their_window_is_on_screen) {
  const HWND top = make_main_recorder(L"main");
  const HWND log = CreateWindowExW(0, L"EDIT", L"log", WS_CHILD | WS_VISIBLE | ES_READONLY, 0, 0,
                                   10, 10, top, reinterpret_cast<HMENU>(2), nullptr, nullptr);
  const HWND hidden = CreateWindowExW(0, L"EDIT", L"hidden", WS_CHILD, 0, 0, 10, 10, top,
                                      reinterpret_cast<HMENU>(3), nullptr, nullptr);
  // The top window is not shown yet, so this selection must not be reported.
  SendMessageW(log, EM_SETSEL, 0, 0);
  ShowWindow(top, SW_SHOW);
  // Moves the caret behind the three letters of "log". This reports one change, and the insertion
  // at that point then reports "log!".
  SendMessageW(log, EM_SETSEL, 3, 3);
  SendMessageW(log, EM_REPLACESEL, 0, reinterpret_cast<LPARAM>(L"!"));
  // This edit was made without WS_VISIBLE, so it stays silent although its parent is on screen.
  SendMessageW(hidden, EM_SETSEL, 0, -1);
  EXPECT_EQ(screen.events(),
            (std::vector<std::wstring>{L"shown main", L"changed log", L"changed log!"}));
}

TEST(text_change, starts_where_the_text_first_changed_since_it_was_last_taken) {
  using tideloom::platform::take_text_change;
  const HWND edit = CreateWindowExW(0, L"EDIT", L"ab", WS_CHILD | ES_MULTILINE, 0, 0, 10, 10,
                                    make_recorder(), reinterpret_cast<HMENU>(4), nullptr, nullptr);
  // Selects start to end and puts `text` in its place. With start equal to end it only inserts.
  const auto replace = [edit](int start, int end, const wchar_t* text) {
    SendMessageW(edit, EM_SETSEL, static_cast<WPARAM>(start), end);
    SendMessageW(edit, EM_REPLACESEL, 0, reinterpret_cast<LPARAM>(text));
  };
  // Written as from:text:start-end. Each call takes the change, so the next one is measured from
  // there.
  const auto taken = [edit] {
    const auto change = take_text_change(edit);
    return std::to_wstring(change.from) + L":" + change.text + L":" +
           std::to_wstring(change.selection_start) + L"-" + std::to_wstring(change.selection_end);
  };
  EXPECT_EQ(taken(), L"0:ab:0-0") << "the first take is the whole text";
  // With nothing changed, `from` is the length of the text, here 2, and the changed part is empty.
  EXPECT_EQ(taken(), L"2::0-0") << "nothing changed";
  SendMessageW(edit, EM_SETSEL, 0, 1);
  EXPECT_EQ(taken(), L"2::0-1") << "a selection changes no text";
  replace(2, 2, L"cd");
  EXPECT_EQ(taken(), L"2:cd:4-4") << "an append is only what was appended";
  // Turns "abcd" into "aXcd", and the next line makes it "aXcd!". The earlier change is at 1, so
  // the take is all from there on, "Xcd!", with the caret at 5.
  replace(1, 2, L"X");
  replace(4, 4, L"!");
  EXPECT_EQ(taken(), L"1:Xcd!:5-5") << "two changes: from the earlier one";
}

TEST_F(screen_link, every_destroyed_window_is_reported_while_its_handle_still_works) {
  const HWND top = make_main_recorder(L"main");
  make_recorder(L"child", top, 1);
  // The close is only queued, so the destruction happens inside run_loop, which ends on the quit
  // the main recorder posts. The child is reported before its parent, and neither had to be shown
  // first.
  tideloom::platform::post_close(top);
  run_loop();
  EXPECT_EQ(screen.events(), (std::vector<std::wstring>{L"destroyed child", L"destroyed main"}));
}

// A loop that waited on anything but the screen, or a post that did not wake
// the screen, would leave this test hanging.
TEST_F(screen_link, an_idle_loop_waits_in_the_screen_until_a_post_from_elsewhere_wakes_it) {
  const HWND top = make_main_recorder(L"main");
  std::thread poster([&] {
    // Holds the posts back until the loop has entered the screen's wait, so that they have to wake
    // it.
    EXPECT_TRUE(tideloom::test_support::wait_until([&] { return screen.waits() != 0; },
                                                   "the loop to wait in the screen"));
    PostMessageW(top, WM_APP, 1, 0);
    // Closing destroys the main recorder, whose procedure then posts the quit with code 0 that
    // ends run_loop.
    PostMessageW(top, WM_CLOSE, 0, 0);
  });
  EXPECT_EQ(run_loop(), 0);
  poster.join();
  EXPECT_EQ(deliveries().of(WM_APP).size(), 1u);
  EXPECT_EQ(deliveries().of(WM_DESTROY).size(), 1u);
}

}  // namespace
