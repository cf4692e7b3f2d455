#include "close_on_interrupt.h"

#include <fstream>
#include <system_error>
#include <utility>

#include <tideloom/diagnostics.h>

#include "demo.h"
#include "interrupt_watch.h"

namespace tideloom::traced {

namespace {

HWND relay = nullptr;
std::filesystem::path dump_path;
bool dumped_before = false;

// A dump that cannot be written is lost; the run goes on.
void write_dump() {
  std::ofstream out(dump_path, dumped_before ? std::ios::app : std::ios::trunc);
  if (dumped_before) out << '\n';
  dumped_before = true;
  dump_tasks(out);
}

// On the UI thread, where the main window may be read: the watch itself cannot
// know whether the window exists yet, and this runs only from the program's loop.
LRESULT CALLBACK relay_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_INTERRUPTED:
      if (main_window) PostMessageW(main_window, WM_CLOSE, 0, 0);
      return 0;
    case WM_DUMP_REQUESTED:
      if (!dump_path.empty()) write_dump();
      return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

void close_main_window_on_interrupt() {
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = relay_proc;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"tideloom_traced_relay_t";
  RegisterClassW(&window_class);
  // Never shown: it only gives the watch a window of this thread to post to.
  relay = CreateWindowExW(0, L"tideloom_traced_relay_t", L"", 0, 0, 0, 0, 0, nullptr,
                                     nullptr, window_class.hInstance, nullptr);
  if (!relay) {
    throw std::system_error(std::make_error_code(std::errc::not_enough_memory),
                            "cannot make the window that hears interrupts");
  }
  watch_interrupts(relay);
}

void dump_tasks_on_request(std::filesystem::path dump_file) {
  dump_path = std::move(dump_file);
  watch_dump_requests(relay);
}

}  // namespace tideloom::traced
