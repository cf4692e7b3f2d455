// The traced program's interrupts: each signal that ends a run from outside
// closes the main window as its close button would, so that the trace is written.
#include <gtest/gtest.h>

#include <csignal>

#include "close_on_interrupt.h"
#include "demo.h"
#include "message_loop.h"

namespace {

int closes = 0;

LRESULT CALLBACK counting_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CLOSE:
      ++closes;
      return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// A terminal that hangs up sends SIGHUP: uncaught, it would end the run with no trace.
TEST(close_on_interrupt, each_of_int_term_and_hup_closes_the_main_window) {
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = counting_proc;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"close_on_interrupt_test_t";
  ASSERT_NE(RegisterClassW(&window_class), 0);
  main_window = CreateWindowExW(0, L"close_on_interrupt_test_t", L"", 0, 0, 0, 0, 0, nullptr,
                                nullptr, window_class.hInstance, nullptr);
  ASSERT_NE(main_window, nullptr);
  tideloom::traced::close_main_window_on_interrupt();
  int raised = 0;
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    ASSERT_EQ(std::raise(signal_number), 0);
    ++raised;
    tideloom::test_support::pump_until([&] { return closes == raised; });
    EXPECT_EQ(closes, raised) << "signal " << signal_number;
  }
}

}  // namespace
