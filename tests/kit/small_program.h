// A program for the kit's tests: one window, whose close ends the message loop;
// the tests spawn its tasks on its UI thread through the driver.
#pragma once

#include <functional>

#include <tideloom/program_driver.h>
#include <tideloom/runtime.h>

namespace tideloom::kit_tests {

inline constexpr const wchar_t* small_window_class = L"small_program_t";

// The program's window: WM_CLOSE ends the loop, unless `close_when_done` is set,
// which then runs instead and must end the loop itself.
inline std::function<void()> close_when_done;

inline LRESULT CALLBACK small_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CLOSE:
      if (close_when_done) {
        close_when_done();
        return 0;
      }
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

inline int small_program() {
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = small_window_proc;
  window_class.lpszClassName = small_window_class;
  RegisterClassW(&window_class);
  HWND window = CreateWindowExW(0, small_window_class, L"small program", WS_OVERLAPPEDWINDOW, 0, 0,
                                200, 100, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  ShowWindow(window, SW_SHOW);
  MSG message{};
  while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
  return 0;
}

}  // namespace tideloom::kit_tests
