// Plays a replay scenario on the real program in real time, on Windows or Wine:
// clicks each button at its time, reads the log back as it grows, closes the
// window, and compares the lines, in order, with the scenario's transcript;
// each line's time must lie within the tolerance of the transcript's.
// Usage: play_scenario PROGRAM.exe SCENARIO.txt TRANSCRIPT.expected [TOLERANCE_MS]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "narrow_text.h"
#include "running_program.h"
#include "scenario.h"

namespace {

using tideloom::test_support::narrow;
using tideloom::windows_tests::finished_lines;
using tideloom::windows_tests::running_program;
using clock_type = std::chrono::steady_clock;

constexpr long long default_tolerance_ms = 400;
constexpr auto poll_interval = std::chrono::milliseconds(10);

struct timed_line {
  long long ms;
  std::wstring text;
};

struct transcript {
  std::vector<timed_line> lines;
  DWORD exit_code = 0;
};

std::ifstream open(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  return in;
}

// Lines "<ms> <text>" as tideloom-replay prints them, then "exit <code>".
transcript read_transcript(const std::string& path) {
  std::ifstream in = open(path);
  transcript read;
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string first;
    words >> first;
    if (first == "exit") {
      words >> read.exit_code;
      return read;
    }
    std::string text;
    std::getline(words >> std::ws, text);
    read.lines.push_back({std::stoll(first), std::wstring(text.begin(), text.end())});
  }
  throw std::runtime_error(path + " has no \"exit\" line");
}

// Whether a transcript line was written by the click at its time rather than by
// the program's own work (a sleep's end, or an admission after a task ended).
bool written_by_a_click(const timed_line& line, const tideloom::replay::scenario& events) {
  if (line.text.rfind(L"starting task ", 0) != 0) return false;
  for (const auto& event : events) {
    if (!event.is_close() && static_cast<long long>(event.ms) == line.ms) return true;
  }
  return false;
}

// How many transcript lines the program must have written before the click or
// close at `ms`: the runner lets work that ends at that time come first. Work
// that ends near but not at that time cannot be ordered in real time.
std::size_t lines_before_event(const transcript& expected, const tideloom::replay::scenario& events,
                               long long ms, long long tolerance_ms) {
  std::size_t before = 0;
  for (std::size_t at = 0; at < expected.lines.size(); ++at) {
    const timed_line& line = expected.lines[at];
    if (written_by_a_click(line, events)) continue;
    if (line.ms == ms) before = at + 1;
    if (line.ms != ms && std::llabs(line.ms - ms) <= tolerance_ms) {
      throw std::runtime_error("the event at " + std::to_string(ms) + " ms and the line at " +
                               std::to_string(line.ms) +
                               " ms are too close to keep their order in real time");
    }
  }
  return before;
}

// The program's log as it grows, each new line with the time it was first seen.
class log_watch {
 public:
  log_watch(const running_program& program, clock_type::time_point start)
      : program_(program), start_(start) {}

  void look() {
    const std::vector<std::wstring> now = finished_lines(program_.log());
    const long long ms = since_start();
    for (std::size_t at = seen_.size(); at < now.size(); ++at) seen_.push_back({ms, now[at]});
  }
  // Looks every poll interval until `until`, or until `count` lines were seen.
  void watch_until(clock_type::time_point until, std::size_t count = SIZE_MAX) {
    while (seen_.size() < count && clock_type::now() < until) {
      std::this_thread::sleep_for(
          std::min<clock_type::duration>(poll_interval, until - clock_type::now()));
      look();
    }
  }
  long long since_start() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - start_)
        .count();
  }
  const std::vector<timed_line>& seen() const { return seen_; }

 private:
  const running_program& program_;
  clock_type::time_point start_;
  std::vector<timed_line> seen_;
};

std::string listing(const std::vector<timed_line>& lines) {
  std::string out;
  for (const timed_line& line : lines)
    out += "  " + std::to_string(line.ms) + " " + narrow(line.text) + "\n";
  return out;
}

// The differences between what was seen and what was expected; empty when none.
std::string differences(const std::vector<timed_line>& seen, const transcript& expected,
                        DWORD exit_code, long long tolerance_ms) {
  std::string found;
  if (seen.size() != expected.lines.size()) {
    found += "expected " + std::to_string(expected.lines.size()) + " lines, saw " +
             std::to_string(seen.size()) + "\n";
  }
  for (std::size_t at = 0; at < std::min(seen.size(), expected.lines.size()); ++at) {
    const timed_line& want = expected.lines[at];
    const timed_line& got = seen[at];
    if (got.text != want.text) {
      found += "line " + std::to_string(at + 1) + ": \"" + narrow(got.text) + "\" where \"" +
               narrow(want.text) + "\" was expected\n";
    } else if (std::llabs(got.ms - want.ms) > tolerance_ms) {
      found += "line " + std::to_string(at + 1) + " at " + std::to_string(got.ms) + " ms, not " +
               std::to_string(want.ms) + " ms within " + std::to_string(tolerance_ms) + "\n";
    }
  }
  if (exit_code != expected.exit_code) {
    found += "exit code " + std::to_string(exit_code) + ", not " +
             std::to_string(expected.exit_code) + "\n";
  }
  return found;
}

int play(const std::string& program_path, const std::string& scenario_path,
         const std::string& transcript_path, long long tolerance_ms) {
  std::ifstream scenario_in = open(scenario_path);
  const tideloom::replay::scenario events = tideloom::replay::parse_scenario(scenario_in);
  const transcript expected = read_transcript(transcript_path);
  std::vector<std::size_t> waits;
  for (const auto& event : events) {
    waits.push_back(
        lines_before_event(expected, events, static_cast<long long>(event.ms), tolerance_ms));
  }

  running_program program(program_path);
  const clock_type::time_point start = clock_type::now();
  log_watch log(program, start);
  std::optional<DWORD> exit_code;
  for (std::size_t at = 0; at < events.size() && !exit_code; ++at) {
    const auto due = start + std::chrono::milliseconds(events[at].ms);
    log.watch_until(due);
    log.watch_until(due + std::chrono::milliseconds(tolerance_ms), waits[at]);
    if (events[at].is_close()) {
      log.look();
      exit_code = program.close();
    } else {
      program.click(events[at].button);
    }
  }
  if (!exit_code) {
    // Without a close the runner lets all work end; a line later than the last
    // expected one by more than the tolerance would be a line too many.
    const long long last = expected.lines.empty() ? 0 : expected.lines.back().ms;
    log.watch_until(start + std::chrono::milliseconds(std::max<long long>(last, log.since_start()) +
                                                      2 * tolerance_ms));
    exit_code = program.close();
  }
  const std::string found = differences(log.seen(), expected, *exit_code, tolerance_ms);
  if (found.empty()) {
    long long furthest = 0;
    for (std::size_t at = 0; at < expected.lines.size(); ++at) {
      furthest = std::max(furthest, std::llabs(log.seen()[at].ms - expected.lines[at].ms));
    }
    std::printf("play_scenario: %s: %zu lines as expected, each within %lld ms of its time\n",
                scenario_path.c_str(), expected.lines.size(), furthest);
    return 0;
  }
  std::fprintf(stderr, "play_scenario: %s:\n%s--- expected\n%s--- seen\n%s", scenario_path.c_str(),
               found.c_str(), listing(expected.lines).c_str(), listing(log.seen()).c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(
        stderr,
        "usage: play_scenario PROGRAM.exe SCENARIO.txt TRANSCRIPT.expected [TOLERANCE_MS]\n");
    return 2;
  }
  try {
    return play(argv[1], argv[2], argv[3], argc == 5 ? std::stoll(argv[4]) : default_tolerance_ms);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "play_scenario: %s: %s\n", argv[2], error.what());
    return 1;
  }
}
