/*
 * Runs the program's entry on a thread of its own and steers it from the test's thread through
 * posted messages and a virtual clock. The constructor starts the thread and waits for it to
 * settle; after that, a post or a move of the clock ends in settle(), so the test looks at the
 * program while it is at rest. Work for the UI thread travels as a message to a hidden helper
 * window. The entry's result or exception is stored before ended_ is set, and close() joins the
 * thread and hands it to the test.
 */
#include <tideloom/program_driver.h>

#include <cstdio>
#include <cstdlib>
#include <latch>
#include <memory>
#include <stdexcept>
#include <utility>

namespace tideloom::test_kit {

namespace {

constexpr const wchar_t* helper_class = L"tideloom_program_driver_t";
constexpr UINT run_work_message = WM_APP + 0x3D1;

// Work the test hands to the UI thread; shared, so that a call that never runs
// leaves nothing dangling behind.
struct ui_call {
  std::function<void()> work;
  // Stored with release after error is written and loaded with acquire in on_ui_thread, so a true
  // value makes error readable there.
  std::atomic<bool> done{false};
  std::exception_ptr error;
};

LRESULT CALLBACK helper_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case run_work_message: {
      // The message carries a heap-allocated shared_ptr; taking it into a unique_ptr frees that
      // copy on return, while the test's own copy keeps the call alive.
      const std::unique_ptr<std::shared_ptr<ui_call>> call(
          reinterpret_cast<std::shared_ptr<ui_call>*>(lparam));
      // An exception must not cross the dispatch: it goes back to the test.
      try {
        (*call)->work();
      } catch (...) {
        (*call)->error = std::current_exception();
      }
      (*call)->done.store(true, std::memory_order_release);
      return 0;
    }
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// A window of the driver's own on the UI thread: it gives the thread its message
// queue before the entry runs, so that settling waits for the program's loop, and
// it carries the work the test hands to that thread.
HWND create_helper_window() {
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = helper_procedure;
  window_class.lpszClassName = helper_class;
  RegisterClassW(&window_class);
  return CreateWindowExW(0, helper_class, L"", 0, 0, 0, 0, 0, nullptr, nullptr,
                         GetModuleHandleW(nullptr), nullptr);
}

std::string narrow(const wchar_t* text) {
  std::string out;
  for (; text != nullptr && *text != L'\0'; ++text) {
    out += *text < 0x80 ? static_cast<char>(*text) : '?';
  }
  return out;
}

std::string described(const wchar_t* class_name, const wchar_t* caption) {
  return "of class '" + (class_name ? narrow(class_name) : std::string("any")) + "' captioned '" +
         (caption ? narrow(caption) : std::string("anything")) + "'";
}

}  // namespace

program_driver::program_driver(std::function<int()> entry) {
  static std::atomic<bool> started{false};
  // The flag is never cleared, so a second driver is refused even after the first has been
  // destroyed.
  if (started.exchange(true)) {
    throw std::logic_error("program_driver: one per process, as the program and the clock are process-wide");
  }
  // Comes before the UI thread exists, so the entry runs on virtual time from its first line.
  use_test_clock();
  std::latch queue_owned{1};
  ui_thread_ = std::thread([this, &queue_owned, entry = std::move(entry)] {
    helper_ = create_helper_window();
    // Counted down after helper_ is set, so once wait() returns, the test's thread can read
    // helper_ and settle() meets a thread that has its message queue.
    queue_owned.count_down();
    try {
      exit_code_ = entry();
    } catch (...) {
      entry_error_ = std::current_exception();
    }
    // Set last, with release: a thread that sees running() turn false may read exit_code_ and
    // entry_error_.
    ended_.store(true, std::memory_order_release);
  });
  queue_owned.wait();
  settle();
}

program_driver::~program_driver() {
  if (joined_) return;
  try {
    // std::invalid_argument is a std::logic_error, so a program with no window left to close also
    // takes the path that lets time run out.
    if (running()) close();
  } catch (const std::logic_error&) {
    // A test that ended without closing: let time run out so that the program can end.
    run_until_idle();
  } catch (...) {
  }
  // Destroying a joinable std::thread would end the process without naming the cause, so the
  // account is printed first.
  if (running()) {
    std::fprintf(stderr, "program_driver: the program does not end: %s\n", what_still_waits().c_str());
    std::abort();
  }
  finish();
}

HWND program_driver::window(const wchar_t* class_name, const wchar_t* caption) const {
  // Passing the last match back in continues the search after it. The helper is a top-level window
  // too, and a null class name would match it.
  for (HWND found = nullptr; (found = FindWindowExW(nullptr, found, class_name, caption));) {
    if (found != helper_) return found;
  }
  throw std::invalid_argument("program_driver: no top-level window " + described(class_name, caption));
}

HWND program_driver::control(HWND parent, int id) const {
  if (HWND found = GetDlgItem(parent, id)) return found;
  throw std::invalid_argument("program_driver: no control of id " + std::to_string(id));
}

HWND program_driver::control(HWND parent, const wchar_t* class_name, const wchar_t* caption) const {
  if (HWND found = FindWindowExW(parent, nullptr, class_name, caption)) return found;
  throw std::invalid_argument("program_driver: no control " + described(class_name, caption));
}

std::wstring program_driver::text(HWND window) const {
  // One more than the length, for the terminator GetWindowTextW writes; resize then cuts to the
  // count copied. "Start" takes a buffer of 6 and ends at 5.
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

void program_driver::click(HWND button) { post(button, BM_CLICK); }

void program_driver::post(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (!running()) throw std::logic_error("program_driver: the program has ended");
  if (!PostMessageW(window, message, wparam, lparam)) {
    throw std::runtime_error("program_driver: the message could not be posted");
  }
  settle();
}

LRESULT program_driver::send(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  LRESULT result = 0;
  on_ui_thread([&] { result = SendMessageW(window, message, wparam, lparam); });
  return result;
}

void program_driver::on_ui_thread(const std::function<void()>& work) {
  auto call = std::make_shared<ui_call>();
  call->work = work;
  auto posted = std::make_unique<std::shared_ptr<ui_call>>(call);
  post(helper_, run_work_message, 0, reinterpret_cast<LPARAM>(posted.get()));
  // A post that fails throws before this line and leaves the pointer with `posted`, which frees
  // it. After a successful one the helper procedure owns it, so it is let go here without a
  // delete.
  posted.release();
  // post() has already settled the process, so work not done by now is blocked or was not
  // dispatched.
  if (!call->done.load(std::memory_order_acquire)) {
    throw std::logic_error("program_driver: the work on the UI thread has not returned: " + what_still_waits());
  }
  if (call->error) std::rethrow_exception(call->error);
}

void program_driver::advance_to(std::uint64_t ms) {
  if (ms < now()) throw std::invalid_argument("program_driver: that time has passed");
  // Stops at each deadline up to and including `ms`. From 30,000 with a sleep due at 60,000,
  // advance_to(90,000) halts at 60,000, lets the program react, and only then goes on to 90,000.
  while (advance_to_next(ms)) {
  }
  // The qualifier picks the clock's own function; the bare name would find this member and
  // recurse.
  test_kit::advance_to(ms);
  settle();
}

bool program_driver::advance_to_next(std::uint64_t limit) {
  const std::optional<std::uint64_t> deadline = next_deadline();
  if (!deadline || *deadline > limit) return false;
  test_kit::advance_to(*deadline);
  settle();
  return true;
}

std::uint64_t program_driver::run_until_idle(std::uint64_t limit) {
  // Reacting to one deadline may set another, so a program that keeps rearming a timer needs a
  // `limit` for this loop to end.
  while (advance_to_next(limit)) {
  }
  return now();
}

void program_driver::settle() { wait_until_quiescent(); }

int program_driver::close(HWND target) {
  if (running()) {
    if (target == nullptr) target = window(nullptr);
    post(target, WM_CLOSE);
    if (running()) {
      throw std::logic_error("program_driver: the program still runs after its window closed: " +
                             what_still_waits());
    }
  }
  finish();
  // The exchange clears the stored exception, so it is thrown once; a further close() returns
  // exit_code_, still -1 because the entry gave no result.
  if (entry_error_) std::rethrow_exception(std::exchange(entry_error_, nullptr));
  return exit_code_;
}

bool program_driver::running() const { return !ended_.load(std::memory_order_acquire); }

std::string program_driver::what_still_waits() const {
  std::string account;
  if (const std::optional<std::uint64_t> deadline = next_deadline()) {
    account = "at " + std::to_string(now()) + " ms it waits on virtual time, next due at " +
              std::to_string(*deadline) + " ms (advance_to or run_until_idle lets it come)";
  } else {
    account = "at " + std::to_string(now()) +
              " ms nothing is due on virtual time: it waits for a message no one sends";
  }
  if (const std::size_t threads = live_background_threads(); threads != 0) {
    account += "; " + std::to_string(threads) + " background thread(s) alive";
  }
  if (account_) account += "; " + account_();
  return account;
}

void program_driver::finish() {
  if (joined_) return;
  // Reached once ended_ is set, so the join waits just for the thread's last steps. joined_ lets
  // close() be called again, as a second join would throw.
  ui_thread_.join();
  joined_ = true;
}

}  // namespace tideloom::test_kit
