// A replay scenario: when to click which button of the demo, and when to close it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ios>
#include <istream>
#include <stdexcept>
#include <string>
#include <vector>

namespace tideloom::replay {

struct scenario_event {
  std::uint64_t ms = 0;
  // A button's letter for a click on it; 0 for a close.
  char button = 0;
  int line = 0;
  bool is_close() const { return button == 0; }
};

// The events in order of time; a close, if any, is the last one.
using scenario = std::vector<scenario_event>;

// What is wrong with one line of a scenario, without the file's name.
class scenario_error : public std::runtime_error {
 public:
  scenario_error(int line, const std::string& what) : std::runtime_error(what), line_(line) {}
  int line() const { return line_; }

 private:
  int line_;
};

// The latest time a scenario may name, so that no deadline after it overflows.
inline constexpr std::uint64_t latest_scenario_ms = 999'999'999'999;

// The longest line a scenario may hold, comment included, so that input without
// line ends (a device, a binary file) is refused instead of filling memory.
inline constexpr std::size_t longest_scenario_line = 4096;

// The actions a scenario may name besides close, as messages word them: "a button A to F".
std::string button_choice();

// Reads "<ms> <button letter|close>" lines; '#' starts a comment, blank lines are skipped.
// Throws scenario_error for the first line that is wrong, std::ios_base::failure
// when the stream cannot be read.
scenario parse_scenario(std::istream& in);

}  // namespace tideloom::replay
