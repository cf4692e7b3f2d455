// The traced twin of the program on Windows or Wine, driven as a user would:
// start tideloom-traced.exe with a trace file, click "task B", wait for both of
// its starting lines, click "task C", wait for its line, close the window, and
// pass on the program's exit code. scripts/test-windows.sh checks the trace.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

constexpr DWORD window_timeout_ms = 30000;
constexpr DWORD log_timeout_ms = 20000;
constexpr DWORD exit_timeout_ms = 20000;
constexpr DWORD poll_ms = 50;
constexpr UINT message_timeout_ms = 5000;

int fail(const char* what) {
  std::fprintf(stderr, "traced_b_then_c: %s (error %lu)\n", what, GetLastError());
  return 1;
}

template <typename Found>
bool poll_until(DWORD timeout_ms, Found found) {
  const ULONGLONG deadline = GetTickCount64() + timeout_ms;
  while (!found()) {
    if (GetTickCount64() >= deadline) return false;
    Sleep(poll_ms);
  }
  return true;
}

std::wstring window_text(HWND window) {
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, message_timeout_ms,
                           &length)) {
    return {};
  }
  std::wstring text(length + 1, L'\0');
  DWORD_PTR copied = 0;
  if (!SendMessageTimeoutW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()),
                           SMTO_ABORTIFHUNG, message_timeout_ms, &copied)) {
    return {};
  }
  text.resize(copied);
  return text;
}

// Clicks the button captioned `caption` and waits until the log shows `line`.
int click_and_see(HWND main_window, HWND log, const wchar_t* caption, const wchar_t* line) {
  HWND const button = FindWindowExW(main_window, nullptr, L"Button", caption);
  if (!button) return fail("a button is missing");
  DWORD_PTR ignored = 0;
  if (!SendMessageTimeoutW(button, BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, message_timeout_ms,
                           &ignored)) {
    return fail("a click was not handled in time");
  }
  if (!poll_until(log_timeout_ms,
                  [&] { return window_text(log).find(line) != std::wstring::npos; })) {
    return fail("the log never showed the line a click should start");
  }
  return 0;
}

int drive(HANDLE program) {
  HWND main_window = nullptr;
  HWND log = nullptr;
  poll_until(window_timeout_ms, [&] {
    main_window = FindWindowW(nullptr, L"tideloom");
    if (main_window) log = FindWindowExW(main_window, nullptr, L"Edit", nullptr);
    return log != nullptr || WaitForSingleObject(program, 0) == WAIT_OBJECT_0;
  });
  if (!log) return fail("no window \"tideloom\" with its log box appeared");
  if (const int failed = click_and_see(main_window, log, L"task B, pri: 0", L"starting task BB")) {
    return failed;
  }
  if (const int failed = click_and_see(main_window, log, L"task C, pri: 1", L"starting task C")) {
    return failed;
  }
  if (!PostMessageW(main_window, WM_CLOSE, 0, 0)) return fail("could not post WM_CLOSE");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: traced_b_then_c PATH-TO-tideloom-traced.exe TRACE.json\n");
    return 2;
  }
  std::string command_line = std::string("\"") + argv[1] + "\" \"" + argv[2] + "\"";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(nullptr, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    return fail("could not start the program");
  }
  CloseHandle(process.hThread);

  int result = drive(process.hProcess);
  if (result != 0) {
    TerminateProcess(process.hProcess, 1);
  } else if (WaitForSingleObject(process.hProcess, exit_timeout_ms) != WAIT_OBJECT_0) {
    TerminateProcess(process.hProcess, 1);
    result = fail("the program did not exit after WM_CLOSE");
  } else {
    DWORD exit_code = 1;
    GetExitCodeProcess(process.hProcess, &exit_code);
    if (exit_code != 0) {
      std::fprintf(stderr, "traced_b_then_c: the program exited with %lu\n", exit_code);
      result = 1;
    }
  }
  CloseHandle(process.hProcess);
  return result;
}
