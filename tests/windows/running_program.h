// A program on Windows or Wine (the real one, or the example), started and driven
// from outside as a user would: its window and controls found, its buttons
// clicked, its log read back, its window closed. Every wait has a bound; a
// failure throws std::runtime_error.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "catalogue.h"

namespace tideloom::windows_tests {

// How a program's main window is known: its title and how many buttons it shows.
struct window_shape {
  std::wstring title;
  std::size_t buttons;
};
inline const window_shape demo_window{L"tideloom", demo::buttons.size()};

class running_program {
 public:
  // Starts the program with `arguments`, each quoted, and waits until its window
  // shows its buttons and its log.
  explicit running_program(const std::string& path, const std::vector<std::string>& arguments = {},
                           const window_shape& shape = demo_window);
  // Ends the program if it still runs.
  ~running_program();
  running_program(const running_program&) = delete;
  running_program& operator=(const running_program&) = delete;

  // Queues a click on the demo's button of `letter` and returns at once,
  // as a click whose task waits for admission is handled only when it is admitted.
  void click(char letter);
  // The same for the button captioned `caption`.
  void click(const std::wstring& caption);
  // Waits up to `timeout_ms` for `line` to be a finished line of the log.
  bool log_shows(const std::wstring& line, DWORD timeout_ms) const;
  // The log's whole text now.
  std::wstring log() const;
  // The length of the log's text now, in characters, at the cost of one message.
  std::size_t log_length() const;
  DWORD process_id() const { return process_.dwProcessId; }
  // Asks the window to close as its close button would; returns the exit code.
  DWORD close();

 private:
  bool ended() const;

  PROCESS_INFORMATION process_{};
  HWND window_ = nullptr;
  HWND log_ = nullptr;
  std::map<std::wstring, HWND> buttons_;
};

// The lines of a log, each without its "\r\n"; an unfinished last line is left out.
std::vector<std::wstring> finished_lines(const std::wstring& log);

}  // namespace tideloom::windows_tests
