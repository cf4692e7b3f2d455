// A long run of the real program on Windows or Wine: many clicks on E, each
// logging four lines at once, then the last chain's four finished lines; the
// log must keep every one of them, in order, far past an edit control's
// default limit of 30,000 characters.
// Usage: long_log PROGRAM.exe [CLICKS]
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "running_program.h"

namespace {

using tideloom::windows_tests::finished_lines;
using tideloom::windows_tests::running_program;

// 1,000 clicks log 4,004 lines, 73,073 characters; 2,501 clicks log 10,008 lines.
constexpr int default_clicks = 1000;
constexpr auto click_timeout = std::chrono::seconds(10);
constexpr auto finish_timeout = std::chrono::seconds(20);

const std::vector<std::wstring> lines_of_a_click = {L"starting task E", L"starting task EE",
                                                    L"starting task EEE", L"starting task EE2"};
// Each click's E cancels the chain before it, so only the last chain finishes.
const std::vector<std::wstring> lines_of_the_last_chain = {
    L"finished task EEE", L"finished task EE", L"finished task EE2", L"finished task E"};

std::size_t length_of(const std::vector<std::wstring>& lines) {
  std::size_t length = 0;
  for (const std::wstring& line : lines) length += line.size() + 2;
  return length;
}

// Waits until the log holds `length` characters; false after `timeout`.
bool wait_for_length(const running_program& program, std::size_t length,
                     std::chrono::steady_clock::duration timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (program.log_length() < length) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

std::string stalled(const char* when, const running_program& program, std::size_t length) {
  return std::string(when) + ", the log stayed at " + std::to_string(program.log_length()) +
         " characters of " + std::to_string(length);
}

int run(const std::string& program_path, int clicks) {
  running_program program(program_path);
  const auto started = std::chrono::steady_clock::now();
  std::vector<std::wstring> expected;
  for (int click = 0; click < clicks; ++click) {
    program.click('E');
    expected.insert(expected.end(), lines_of_a_click.begin(), lines_of_a_click.end());
    // One click at a time, so that the program's queue never holds thousands.
    const std::size_t length = length_of(expected);
    if (!wait_for_length(program, length, click_timeout)) {
      throw std::runtime_error(
          stalled(("10 s after click " + std::to_string(click + 1)).c_str(), program, length));
    }
  }
  const auto clicked = std::chrono::steady_clock::now();
  expected.insert(expected.end(), lines_of_the_last_chain.begin(), lines_of_the_last_chain.end());
  const std::size_t length = length_of(expected);
  if (!wait_for_length(program, length, finish_timeout)) {
    throw std::runtime_error(stalled("20 s after the last click", program, length));
  }
  const std::wstring log = program.log();
  const std::vector<std::wstring> seen = finished_lines(log);
  const DWORD exit_code = program.close();
  std::printf("long_log: %d clicks in %.1f s; the log holds %zu lines, %zu characters\n", clicks,
              std::chrono::duration<double>(clicked - started).count(), seen.size(), log.size());
  if (seen != expected || log.size() != length) {
    std::size_t first = 0;
    while (first < seen.size() && first < expected.size() && seen[first] == expected[first])
      ++first;
    std::fprintf(stderr,
                 "long_log: the log holds %zu lines of the %zu written; the first wrong or missing "
                 "is line %zu\n",
                 seen.size(), expected.size(), first + 1);
    return 1;
  }
  if (exit_code != 0) {
    std::fprintf(stderr, "long_log: the program exited with %lu\n", exit_code);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: long_log PROGRAM.exe [CLICKS]\n");
    return 2;
  }
  try {
    return run(argv[1], argc == 3 ? std::stoi(argv[2]) : default_clicks);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "long_log: %s\n", error.what());
    return 1;
  }
}
