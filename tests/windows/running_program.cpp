/*
 * Starts a program as a child process and works its window from outside through window messages.
 * The constructor returns once the window, its log box and the expected number of buttons are
 * found, and the other methods rely on those handles. Clicks are posted and not waited for, so a
 * caller learns their effect by reading the log afterwards. Reads of the log use sends with a time
 * limit, which keeps a hung program from blocking the test. Closing waits for the exit code, and
 * the destructor ends a program that still runs.
 */
#include "running_program.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

namespace tideloom::windows_tests {
namespace {

constexpr DWORD window_timeout_ms = 30000;
constexpr DWORD exit_timeout_ms = 20000;
constexpr DWORD poll_ms = 20;
constexpr UINT message_timeout_ms = 5000;

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + " (error " + std::to_string(GetLastError()) + ")");
}

// Checks before it looks at the clock, so `found` runs at least once even with a timeout of 0. A
// check that itself blocks is not cut short and can carry the wait past the deadline.
template <typename Found>
bool poll_until(DWORD timeout_ms, Found found) {
  const ULONGLONG deadline = GetTickCount64() + timeout_ms;
  while (!found()) {
    if (GetTickCount64() >= deadline) return false;
    Sleep(poll_ms);
  }
  return true;
}

// An empty result means no answer in time, which callers must tell apart from a length of 0.
std::optional<std::size_t> text_length(HWND window) {
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, message_timeout_ms,
                           &length)) {
    return std::nullopt;
  }
  return length;
}

// The text of a window of another process; none when it does not answer in time.
std::optional<std::wstring> window_text(HWND window) {
  const std::optional<std::size_t> length = text_length(window);
  if (!length) return std::nullopt;
  // WM_GETTEXT counts the terminating null in the buffer size but not in its result: 5 characters
  // need a buffer of 6 and report 5, to which the text is then cut.
  std::wstring text(*length + 1, L'\0');
  DWORD_PTR copied = 0;
  if (!SendMessageTimeoutW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()),
                           SMTO_ABORTIFHUNG, message_timeout_ms, &copied)) {
    return std::nullopt;
  }
  text.resize(copied);
  return text;
}

// The top-level window titled `title` of the process `id`; other copies of the
// program may run beside it.
HWND main_window_of(DWORD id, const std::wstring& title) {
  // The callback captures nothing, so it can convert to a plain function pointer; what it seeks
  // and what it finds travel through this struct.
  struct search {
    DWORD id;
    const std::wstring& title;
    HWND found;
  } wanted{id, title, nullptr};
  EnumWindows(
      [](HWND window, LPARAM context) -> BOOL {
        auto& sought = *reinterpret_cast<search*>(context);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        // Room for 63 characters and the null, so a longer title would not match.
        wchar_t text[64] = {};
        GetWindowTextW(window, text, 64);
        if (owner != sought.id || std::wstring(text) != sought.title) return TRUE;
        sought.found = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&wanted));
  return wanted.found;
}

}  // namespace

running_program::running_program(const std::string& path,
                                 const std::vector<std::string>& arguments,
                                 const window_shape& shape) {
  // The quotes keep a path with spaces together, since the program's name is taken from the
  // command line.
  std::string command_line = "\"" + path + "\"";
  for (const std::string& argument : arguments) command_line += " \"" + argument + "\"";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  if (!CreateProcessA(nullptr, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process_)) {
    fail("could not start " + path);
  }
  CloseHandle(process_.hThread);
  // The top-level window exists before its controls do: wait for all of them.
  const bool ready = poll_until(window_timeout_ms, [&] {
    window_ = main_window_of(process_.dwProcessId, shape.title);
    // An ended program stops the polling at once instead of using up the 30 s; the check after the
    // loop turns that into its own error.
    if (!window_ || ended()) return ended();
    log_ = FindWindowExW(window_, nullptr, L"Edit", nullptr);
    // Starts afresh each round, so that buttons gathered in an incomplete round do not count.
    buttons_.clear();
    for (HWND button = FindWindowExW(window_, nullptr, L"Button", nullptr); button;
         button = FindWindowExW(window_, button, L"Button", nullptr)) {
      // A button that does not answer, or shows no caption yet, is looked at again next round.
      const std::optional<std::wstring> caption = window_text(button);
      if (!caption || caption->empty()) return false;
      buttons_[*caption] = button;
    }
    // Captions are the keys, so two buttons with the same caption count as one towards
    // `shape.buttons`.
    return log_ && buttons_.size() == shape.buttons;
  });
  if (ended()) fail("the program ended before it could be used");
  if (!ready) fail("no window with its buttons and a log appeared");
}

running_program::~running_program() {
  // After a successful close() the process has ended and just its handle is left to release.
  if (!ended()) TerminateProcess(process_.hProcess, 1);
  CloseHandle(process_.hProcess);
}

bool running_program::ended() const {
  // A timeout of 0 makes this a check that returns at once.
  return WaitForSingleObject(process_.hProcess, 0) == WAIT_OBJECT_0;
}

void running_program::click(char letter) {
  // Goes by the control's id from the demo's button table, not by the captions gathered at the
  // start.
  const demo::button* const shown = demo::button_for_letter(static_cast<wchar_t>(letter));
  HWND const button = shown ? GetDlgItem(window_, shown->id) : nullptr;
  if (!button) throw std::invalid_argument("no button for task " + std::string(1, letter));
  if (!PostMessageW(button, BM_CLICK, 0, 0)) fail("could not post a click");
}

void running_program::click(const std::wstring& caption) {
  const auto found = buttons_.find(caption);
  if (found == buttons_.end()) throw std::invalid_argument("no button with that caption");
  if (!PostMessageW(found->second, BM_CLICK, 0, 0)) fail("could not post a click");
}

bool running_program::log_shows(const std::wstring& line, DWORD timeout_ms) const {
  // Matches a whole line, and not before its line break has arrived.
  return poll_until(timeout_ms, [&] {
    // A program still busy starting up answers no message; that is no failure yet.
    const std::vector<std::wstring> lines = finished_lines(window_text(log_).value_or(L""));
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  });
}

std::wstring running_program::log() const {
  std::optional<std::wstring> text = window_text(log_);
  if (!text) fail("the log did not answer within 5 s");
  return *std::move(text);
}

// Counts line breaks too, two characters each, and spares copying the text, which suits frequent
// polling of a long log.
std::size_t running_program::log_length() const {
  const std::optional<std::size_t> length = text_length(log_);
  if (!length) fail("the log did not answer within 5 s");
  return *length;
}

DWORD running_program::close() {
  if (!PostMessageW(window_, WM_CLOSE, 0, 0)) fail("could not post WM_CLOSE");
  if (WaitForSingleObject(process_.hProcess, exit_timeout_ms) != WAIT_OBJECT_0) {
    fail("the program did not exit after WM_CLOSE");
  }
  // Starts at 1 so that a failed query does not read as success.
  DWORD exit_code = 1;
  GetExitCodeProcess(process_.hProcess, &exit_code);
  return exit_code;
}

// Text after the last line break is left out as still being written: "a\r\nb" gives just "a", the
// search resuming at 3 and finding no further break.
std::vector<std::wstring> finished_lines(const std::wstring& log) {
  std::vector<std::wstring> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = log.find(L"\r\n", start)) != std::wstring::npos; start = end + 2) {
    lines.push_back(log.substr(start, end - start));
  }
  return lines;
}

}  // namespace tideloom::windows_tests
