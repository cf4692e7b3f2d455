// Smoke run of a program on Windows or Wine, driven from outside as a user would:
// start it, click a button of its window, wait for a line in its log box, close
// the window, and pass on the program's exit code. Every wait has a bound.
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
  std::fprintf(stderr, "click_and_close: %s (error %lu)\n", what, GetLastError());
  return 1;
}

int fail(const char* what, const std::wstring& name) {
  std::fprintf(stderr, "click_and_close: %s \"%ls\" (error %lu)\n", what, name.c_str(),
               GetLastError());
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

// What to do with the program's window, from the command line.
struct expectation {
  std::wstring title;
  std::wstring button;
  std::wstring line;
};

std::wstring widen(const char* text) {
  const int size = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size > 0 ? size : 1), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), size);
  wide.resize(wide.size() - 1);
  return wide;
}

int drive(HANDLE program, const expectation& expected) {
  // The top-level window exists before its controls do: wait for all three.
  HWND main_window = nullptr;
  HWND button = nullptr;
  HWND log = nullptr;
  const bool ready = poll_until(window_timeout_ms, [&] {
    main_window = FindWindowW(nullptr, expected.title.c_str());
    if (main_window) {
      button = FindWindowExW(main_window, nullptr, L"Button", expected.button.c_str());
      log = FindWindowExW(main_window, nullptr, L"Edit", nullptr);
    }
    return (button && log) || WaitForSingleObject(program, 0) == WAIT_OBJECT_0;
  });
  if (WaitForSingleObject(program, 0) == WAIT_OBJECT_0) {
    return fail("the program ended before it could be clicked");
  }
  if (!ready || !main_window) return fail("no top-level window appeared named", expected.title);
  if (!button) return fail("the main window has no button", expected.button);
  if (!log) return fail("the main window has no log box");
  // A program still starting up counts as hung to a timed send; wait until it
  // first waits for input.
  if (WaitForInputIdle(program, window_timeout_ms) != 0) {
    return fail("the program never came to wait for input");
  }

  DWORD_PTR ignored = 0;
  if (!SendMessageTimeoutW(button, BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, message_timeout_ms,
                           &ignored)) {
    return fail("the click was not handled in time on", expected.button);
  }
  if (!poll_until(log_timeout_ms,
                  [&] { return window_text(log).find(expected.line) != std::wstring::npos; })) {
    return fail("the log never showed", expected.line);
  }
  if (!PostMessageW(main_window, WM_CLOSE, 0, 0)) return fail("could not post WM_CLOSE");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: click_and_close PROGRAM.exe WINDOW-TITLE BUTTON-CAPTION LOG-LINE\n");
    return 2;
  }
  const expectation expected{widen(argv[2]), widen(argv[3]), widen(argv[4])};
  std::string command_line = std::string("\"") + argv[1] + "\"";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(nullptr, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    return fail("could not start the program");
  }
  CloseHandle(process.hThread);

  int result = drive(process.hProcess, expected);
  if (result != 0) {
    TerminateProcess(process.hProcess, 1);
  } else if (WaitForSingleObject(process.hProcess, exit_timeout_ms) != WAIT_OBJECT_0) {
    TerminateProcess(process.hProcess, 1);
    result = fail("the program did not exit after WM_CLOSE");
  } else if (result == 0) {
    DWORD exit_code = 1;
    GetExitCodeProcess(process.hProcess, &exit_code);
    if (exit_code != 0) {
      std::fprintf(stderr, "click_and_close: the program exited with %lu\n", exit_code);
      result = 1;
    }
  }
  CloseHandle(process.hProcess);
  return result;
}
