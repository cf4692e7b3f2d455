/*
 * Runs the calling thread's message queue by hand, either until WM_QUIT or in rounds. A round
 * posts a marker behind what is already queued and dispatches until the marker comes back, so it
 * ends even when nothing else was waiting.
 */
#include "message_loop.h"

using namespace tideloom;

namespace tideloom::test_support {

namespace {

// Outside the runtime's own two messages, so that the scheduler window ignores it.
constexpr UINT settled_marker = WM_APP + 100;

}  // namespace

WPARAM pump_until_quit() {
  MSG message{};
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return message.wParam;
}

void dispatch_queued() {
  PostMessageW(get_fiber_window(), settled_marker, 0, 0);
  MSG message{};
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (message.message == settled_marker) return;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

bool dispatch_queued_until(const std::function<bool()>& done, int rounds) {
  // Checked before each round, so a condition that already holds dispatches nothing.
  for (int round = 0; round < rounds && !done(); ++round) dispatch_queued();
  return done();
}

HWND make_message_window(WNDPROC procedure, const wchar_t* class_name) {
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = class_name;
  // The result is ignored: a repeated call fails because the name is taken, and the class
  // registered first still serves.
  RegisterClassW(&window_class);
  return CreateWindowExW(0, class_name, L"", 0, 0, 0, 1, 1, nullptr, nullptr,
                         GetModuleHandleW(nullptr), nullptr);
}

}  // namespace tideloom::test_support
