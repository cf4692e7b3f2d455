// Runs a program's own wWinMain (or any entry a test names) headless on the
// layer's virtual clock, and uses it as a person or another program would:
// finds its windows and controls, clicks, sends and posts messages, reads
// texts, lets virtual time pass and closes it. Every call returns once the
// process has settled, so what it did is final when the call returns.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <utility>

#include <tideloom/platform.h>

#include "testing.h"

namespace tideloom::test_kit {

// Calls wWinMain with an empty command line and SW_SHOW.
int run_wwinmain();

// One per process: the program's state, like the runtime's and the clock's, is process-wide.
class program_driver {
 public:
  // Starts wWinMain (empty command line, SW_SHOW) on a UI thread of its own.
  program_driver();
  // Starts `entry` on a UI thread of its own; its result is the exit code. The
  // thread has a message queue before `entry` runs. Switches the process to
  // virtual time, so no thread may have slept before. Throws std::logic_error
  // for a second driver in one process.
  explicit program_driver(std::function<int()> entry);
  // Closes the program if the test did not; aborts with a message when it cannot end.
  ~program_driver();
  program_driver(const program_driver&) = delete;
  program_driver& operator=(const program_driver&) = delete;

  // The first top-level window of that class and caption (null: any); throws
  // std::invalid_argument when there is none.
  HWND window(const wchar_t* class_name, const wchar_t* caption = nullptr) const;
  // The child of `parent` with that control id, or that class and caption; throws
  // std::invalid_argument when there is none.
  HWND control(HWND parent, int id) const;
  HWND control(HWND parent, const wchar_t* class_name, const wchar_t* caption) const;
  // The window's text.
  std::wstring text(HWND window) const;

  // A user's click on a button, as a posted BM_CLICK.
  void click(HWND button);
  // Posts the message to the window's thread. Throws std::runtime_error when the post fails.
  void post(HWND window, UINT message, WPARAM wparam = 0, LPARAM lparam = 0);
  // Sends the message on the window's own thread (the UI thread) and returns its result.
  LRESULT send(HWND window, UINT message, WPARAM wparam = 0, LPARAM lparam = 0);
  // Runs `work` on the UI thread, between two of its messages.
  void on_ui_thread(const std::function<void()>& work);

  // Lets virtual time pass up to `ms`, stopping at each time a sleep ends or a
  // timer falls due on the way. Throws std::invalid_argument for a time past.
  void advance_to(std::uint64_t ms);
  void advance_by(std::uint64_t ms) { advance_to(now() + ms); }
  // Moves to the next time a sleep ends or a timer falls due, if it is not
  // after `limit`; false, and time unmoved, when there is none.
  bool advance_to_next(std::uint64_t limit = std::numeric_limits<std::uint64_t>::max());
  // Moves from deadline to deadline until none is left or the next lies after
  // `limit`; returns the time then.
  std::uint64_t run_until_idle(std::uint64_t limit = std::numeric_limits<std::uint64_t>::max());
  // Waits until every thread of the process waits for a message or on virtual time.
  void settle();

  // Posts WM_CLOSE to `window` (null: the program's first top-level window) and
  // returns the exit code once the entry has returned. Throws std::logic_error,
  // naming what still waits, when the program is still running after settling,
  // and rethrows what the entry let through.
  int close(HWND window = nullptr);

  std::uint64_t now() const { return now_ms(); }
  bool running() const;
  // A short account of what keeps the program from ending: the next deadline, if
  // any, and the background threads still alive.
  std::string what_still_waits() const;
  // Adds what `account` says to what_still_waits(), such as
  // trace::still_waiting's naming of a recorder's tasks; called on the test's thread.
  void add_to_account(std::function<std::string()> account) { account_ = std::move(account); }

 private:
  void start(std::function<int()> entry);
  void finish();

  std::thread ui_thread_;
  HWND helper_ = nullptr;
  std::atomic<bool> ended_{false};
  bool joined_ = false;
  int exit_code_ = -1;
  std::exception_ptr entry_error_;
  std::function<std::string()> account_;
};

}  // namespace tideloom::test_kit
