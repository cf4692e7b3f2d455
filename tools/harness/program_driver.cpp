/*
 * Drives the demo from a test: the constructor keeps one window handle per listed button, and
 * clicks, passing time and closing then act on the program through `program_`. read_log stamps new
 * lines with the current virtual time, so it has to run after each step that may have appended
 * text and before the clock moves on.
 */
#include "program_driver.h"

#include <stdexcept>

#include "catalogue.h"
#include "demo.h"
#include "screen.h"
#include "utf8.h"

namespace tideloom::harness {

program_driver::program_driver() {
  for (const demo::button& listed : demo::buttons) {
    buttons_[listed.letter] = program_.control(main_window, L"BUTTON", demo::caption(listed).c_str());
  }
}

HWND program_driver::button(wchar_t letter) const {
  const auto found = buttons_.find(letter);
  if (found == buttons_.end()) throw std::invalid_argument("program_driver: no such button");
  return found->second;
}

void program_driver::click(wchar_t letter) {
  program_.click(button(letter));
  read_log();
}

void program_driver::advance_to(std::uint64_t ms) {
  while (program_.advance_to_next(ms)) read_log();
  program_.advance_to(ms);
  read_log();
}

int program_driver::close() {
  if (running()) {
    program_.post(main_window, WM_CLOSE);
    read_log();
  }
  return program_.close();
}

void program_driver::read_log() {
  // Only what was appended since the last read, so a long log costs nothing more.
  const std::wstring fresh = platform::window_text_from(log_edit, log_seen_);
  const std::uint64_t ms = now();
  std::size_t start = 0;
  for (std::size_t end; (end = fresh.find(L"\r\n", start)) != std::wstring::npos; start = end + 2) {
    lines_.push_back({ms, fresh.substr(start, end - start)});
  }
  // Counts only up to the last line end, so text still lacking its "\r\n" is read again whole next
  // time: after "ab\r\ncd", 4 is added and "cd" waits.
  log_seen_ += start;
}

std::string format_transcript(const std::vector<log_line>& lines) {
  std::string out;
  for (const auto& line : lines) {
    out += std::to_string(line.ms) + " " + trace::utf8(line.text) + "\n";
  }
  return out;
}

}  // namespace tideloom::harness
