// Runs the real demo headless on the test clock through the kit's driver and
// uses it as a person would: clicks its buttons by letter, lets virtual time
// pass, closes its window, and reads back each log line with the virtual time
// at which it appeared.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <tideloom/program_driver.h>

namespace tideloom::harness {

struct log_line {
  std::uint64_t ms;
  std::wstring text;
  bool operator==(const log_line&) const = default;
};

// One per process: the program's state, like the runtime's, is process-wide.
class program_driver {
 public:
  // Starts wWinMain on a UI thread of its own and waits until its window is up.
  program_driver();

  // A user's click on the button of `letter` (one of demo::buttons); returns once settled.
  void click(wchar_t letter);
  // Lets virtual time pass up to `ms`, reading the log after every wake-up.
  void advance_to(std::uint64_t ms);
  // Asks the window to close as its close button would and waits for the program's end.
  int close();

  std::uint64_t now() const { return program_.now(); }
  bool running() const { return program_.running(); }
  const std::vector<log_line>& lines() const { return lines_; }
  HWND button(wchar_t letter) const;

 private:
  void read_log();

  test_kit::program_driver program_;
  std::map<wchar_t, HWND> buttons_;
  // How much of the log's text has been split into lines.
  std::size_t log_seen_ = 0;
  std::vector<log_line> lines_;
};

// The log as one text of lines "<ms> <line>" for readable comparisons.
std::string format_transcript(const std::vector<log_line>& lines);

}  // namespace tideloom::harness
