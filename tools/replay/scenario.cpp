/*
 * Turns scenario text into events in order of time and gives up at the first wrong line.
 * parse_scenario draws one bounded line at a time, strips its comment, splits it into words, then
 * checks time, action, leftover words and order, in that sequence. Each event carries its line
 * number, so that a later event out of order can point back to it.
 */
#include "scenario.h"

#include <cctype>
#include <sstream>

#include "catalogue.h"

namespace tideloom::replay {

namespace {

// A word as it may appear in a message: printable, and short enough to read.
std::string quoted(const std::string& word) {
  constexpr std::size_t longest = 24;
  std::string shown;
  for (char c : word.substr(0, longest)) {
    // A plain char may be negative for bytes above 127, which std::isprint does not allow; hence
    // the cast.
    shown += std::isprint(static_cast<unsigned char>(c)) ? c : '?';
  }
  if (word.size() > longest) shown += "...";
  return "'" + shown + "'";
}

std::vector<std::string> words_of(const std::string& line) {
  // Without a '#', find gives npos and substr keeps the whole line. "10 A # go" yields "10" and
  // "A"; a line of comment alone yields no words.
  std::istringstream in{line.substr(0, line.find('#'))};
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

std::uint64_t time_of(const std::string& word, int line) {
  for (char c : word) {
    if (!std::isdigit(static_cast<unsigned char>(c))) {
      throw scenario_error(line, "bad time " + quoted(word) + " (milliseconds, digits only)");
    }
  }
  // Leading zeros do not count towards the length. Twelve digits reach exactly latest_scenario_ms,
  // so this limit and that constant must change together; it also keeps std::stoull from
  // overflowing.
  const std::size_t first_digit = word.find_first_not_of('0');
  if (first_digit != std::string::npos && word.size() - first_digit > 12) {
    throw scenario_error(line, "time " + quoted(word) + " is too large (at most " +
                                   std::to_string(latest_scenario_ms) + " ms)");
  }
  return first_digit == std::string::npos ? 0 : std::stoull(word.substr(first_digit));
}

char button_of(const std::string& word, int line) {
  if (word == "close") return 0;
  if (word.size() == 1 && demo::button_for_letter(static_cast<unsigned char>(word[0]))) {
    return word[0];
  }
  throw scenario_error(line, "unknown action " + quoted(word) + " (" + button_choice() + ", or close)");
}

// Reads the next line without its end into `line`; false once the input is done.
bool read_line(std::istream& in, std::string& line, int line_number) {
  line.clear();
  for (char c; in.get(c);) {
    if (c == '\n') return true;
    // Tested before the character is added: a line of exactly 4096 characters passes, the next
    // character throws.
    if (line.size() == longest_scenario_line) {
      throw scenario_error(line_number, "line longer than " +
                                            std::to_string(longest_scenario_line) + " characters");
    }
    line += c;
  }
  // A last line without a line end still counts, while a final line end adds no empty line.
  return !line.empty();
}

}  // namespace

std::string button_choice() {
  return std::string("a button ") + static_cast<char>(demo::buttons.front().letter) + " to " +
         static_cast<char>(demo::buttons.back().letter);
}

scenario parse_scenario(std::istream& in) {
  scenario events;
  int line_number = 0;
  for (std::string line; read_line(in, line, line_number + 1);) {
    ++line_number;
    const std::vector<std::string> words = words_of(line);
    if (words.empty()) continue;
    const std::uint64_t ms = time_of(words[0], line_number);
    if (words.size() == 1) throw scenario_error(line_number, "missing action after time " + words[0]);
    const char button = button_of(words[1], line_number);
    if (words.size() > 2) {
      throw scenario_error(line_number, "unexpected " + quoted(words[2]) + " after the action");
    }
    if (!events.empty()) {
      const scenario_event& last = events.back();
      if (last.is_close()) {
        throw scenario_error(line_number, quoted(words[1]) + " comes after the close on line " +
                                              std::to_string(last.line));
      }
      // Equal times pass and keep their order in the text: 500 after 500 is fine, 499 after 500 is
      // not.
      if (ms < last.ms) {
        throw scenario_error(line_number, "time " + std::to_string(ms) + " goes back before " +
                                              std::to_string(last.ms) + " on line " +
                                              std::to_string(last.line));
      }
    }
    events.push_back({ms, button, line_number});
  }
  // read_line returns false both at the end and on a failed read; only the stream's state tells
  // them apart.
  if (in.bad()) throw std::ios_base::failure("the scenario could not be read");
  return events;
}

}  // namespace tideloom::replay
