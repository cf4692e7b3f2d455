#include <atomic>
#include <string>
#include <thread>
#include <system_error>

#include "interrupt_watch.h"

namespace tideloom::traced {

namespace {

std::atomic<HWND> relay_window{nullptr};

// The system runs this on a thread of its own, from which posting is safe.
BOOL WINAPI on_console_event(DWORD event) {
  const bool console_closed = event == CTRL_CLOSE_EVENT;
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && !console_closed) return FALSE;
  PostMessageW(relay_window.load(), WM_INTERRUPTED, 0, 0);
  // The next interrupt meets the default handler, which ends the process.
  SetConsoleCtrlHandler(on_console_event, FALSE);
  // A closed console ends the process as this returns, so it waits here for the
  // run to end and write its trace, until the system's own time limit ends it.
  if (console_closed) Sleep(INFINITE);
  return TRUE;
}

}  // namespace

void watch_interrupts(HWND relay) {
  relay_window.store(relay);
  if (!SetConsoleCtrlHandler(on_console_event, TRUE)) {
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                            "cannot watch for interrupts");
  }
}

void watch_dump_requests(HWND relay) {
  const std::wstring name = L"Local\\tideloom-traced-dump-" + std::to_wstring(GetCurrentProcessId());
  HANDLE const requested = CreateEventW(nullptr, FALSE, FALSE, name.c_str());
  if (!requested) {
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                            "cannot watch for dump requests");
  }
  std::thread([relay, requested] {
    while (WaitForSingleObject(requested, INFINITE) == WAIT_OBJECT_0) {
      PostMessageW(relay, WM_DUMP_REQUESTED, 0, 0);
    }
  }).detach();
}

}  // namespace tideloom::traced
