// A UI thread of its own for tests whose own thread drives the test clock.
#pragma once

#include <latch>
#include <span>
#include <thread>

#include "recorder.h"
#include "screen.h"
#include "testing.h"
#include "win32_layer.h"

namespace tideloom::platform_tests {

class ui_thread {
 public:
  // Switches to the test clock, registers `class_name` for `procedure` and makes
  // each of `windows` a top-level window of the new thread, which then loops
  // until the first one's procedure quits.
  ui_thread(const wchar_t* class_name, WNDPROC procedure, std::span<HWND> windows)
      : first_(windows.front()) {
    tideloom::test_kit::use_test_clock();
    WNDCLASSW description{};
    description.lpfnWndProc = procedure;
    description.lpszClassName = class_name;
    registered_ = RegisterClassW(&description) != 0;
    std::latch created(1);
    thread_ = std::thread([&] {
      for (HWND& window : windows) {
        window = CreateWindowExW(0, class_name, L"", WS_OVERLAPPEDWINDOW, 0, 0, 10, 10, nullptr,
                                 nullptr, nullptr, nullptr);
      }
      created.count_down();
      run_loop();
    });
    created.wait();
    first_ = windows.front();
  }
  ui_thread(const ui_thread&) = delete;
  ui_thread& operator=(const ui_thread&) = delete;
  ~ui_thread() { close(); }

  bool registered() const { return registered_; }
  // Closes the first window as its close button would and waits for the thread's end.
  void close() {
    if (!thread_.joinable()) return;
    tideloom::platform::post_close(first_);
    thread_.join();
  }

 private:
  HWND first_;
  bool registered_ = false;
  std::thread thread_;
};

}  // namespace tideloom::platform_tests
