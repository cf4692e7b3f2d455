// A window class for tests whose procedure writes down every message it gets.
#pragma once

#include <mutex>
#include <vector>

#include "win32_layer.h"

namespace tideloom::platform_tests {

struct delivery {
  HWND window;
  UINT message;
  WPARAM wparam;
  LPARAM lparam;

  bool operator==(const delivery&) const = default;
};

// Shared by every recorder window of the process; safe from any thread.
class delivery_log {
 public:
  void add(const delivery& entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(entry);
  }
  std::vector<delivery> entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }
  std::vector<delivery> of(UINT message) const {
    std::vector<delivery> found;
    for (const delivery& entry : entries()) {
      if (entry.message == message) found.push_back(entry);
    }
    return found;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<delivery> entries_;
};

inline delivery_log& deliveries() {
  static delivery_log log;
  return log;
}

inline LRESULT recording_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  deliveries().add({window, message, wparam, lparam});
  return DefWindowProcW(window, message, wparam, lparam);
}

// Like recording_procedure, and ends the thread's loop once destroyed, as a main window does.
inline LRESULT main_recording_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_DESTROY) PostQuitMessage(0);
  return recording_procedure(window, message, wparam, lparam);
}

inline constexpr const wchar_t* recorder_class = L"recorder_t";
inline constexpr const wchar_t* main_recorder_class = L"main_recorder_t";

inline void register_recorders() {
  static const bool registered = [] {
    WNDCLASSW description{};
    description.hInstance = GetModuleHandleW(nullptr);
    description.lpfnWndProc = recording_procedure;
    description.lpszClassName = recorder_class;
    const bool plain = RegisterClassW(&description) != 0;
    description.lpfnWndProc = main_recording_procedure;
    description.lpszClassName = main_recorder_class;
    return plain && RegisterClassW(&description) != 0;
  }();
  (void)registered;
}

// A recorder window; a child when `parent` is given.
inline HWND make_recorder(const wchar_t* text = L"", HWND parent = nullptr, int id = 0) {
  register_recorders();
  const DWORD style = parent != nullptr ? WS_CHILD | WS_VISIBLE : WS_OVERLAPPEDWINDOW;
  return CreateWindowExW(0, recorder_class, text, style, 0, 0, 100, 100, parent,
                         reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(id)),
                         GetModuleHandleW(nullptr), nullptr);
}

// A top-level recorder whose destruction ends the message loop.
inline HWND make_main_recorder(const wchar_t* text = L"") {
  register_recorders();
  return CreateWindowExW(0, main_recorder_class, text, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                         CW_USEDEFAULT, 400, 300, nullptr, nullptr, GetModuleHandleW(nullptr),
                         nullptr);
}

// Runs the calling thread's message loop until WM_QUIT; returns its code.
inline int run_loop() {
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return static_cast<int>(message.wParam);
}

}  // namespace tideloom::platform_tests
