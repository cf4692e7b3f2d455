// The example, built against an install of this build, used as a person would:
// a click on Start must bring the task's four lines in order, a click on Nap a
// sleeper that a click on Cancel ends at once, a click on Wait a task woken by a
// worker thread's event within its timeout, and closing the window must end
// the program with exit code 0.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "running_program.h"

namespace {

using tideloom::windows_tests::finished_lines;
using tideloom::windows_tests::running_program;

constexpr DWORD task_timeout_ms = 20000;

const std::vector<std::wstring> expected_lines = {
    L"task: started",
    L"task: a thread summed 1 to 1000000: 500000500000",
    L"child: ran",
    L"task: joined its child",
    L"nap: sleeping for a minute",
    L"cancel: the nap was marked",
    L"nap: cancelled: requested",
    L"wait: waiting for a worker, at most 5 s",
    L"wait: the worker set the event: 20! = 2432902008176640000",
};

int drive(const std::string& path) {
  running_program example(path, {}, {L"tideloom example", 4});
  // Each click waits for the line that shows its task got as far as it should.
  const struct {
    const wchar_t* button;
    const std::wstring& awaited;
  } steps[] = {{L"Start", expected_lines[3]}, {L"Nap", expected_lines[4]},
               {L"Cancel", expected_lines[6]}, {L"Wait", expected_lines[8]}};
  for (const auto& step : steps) {
    example.click(step.button);
    if (!example.log_shows(step.awaited, task_timeout_ms)) {
      std::fprintf(stderr, "drive_example: after %ls, nothing within %lu ms; the log reads:\n%ls",
                   step.button, task_timeout_ms, example.log().c_str());
      return 1;
    }
  }
  const std::vector<std::wstring> seen = finished_lines(example.log());
  if (seen != expected_lines) {
    std::fprintf(stderr, "drive_example: the log reads:\n%ls", example.log().c_str());
    return 1;
  }
  const DWORD exit_code = example.close();
  if (exit_code != 0) {
    std::fprintf(stderr, "drive_example: the example exited with %lu\n", exit_code);
    return 1;
  }
  std::printf("drive_example: a click ran the task, its thread and its child; Cancel ended a"
              " nap; Wait woke on an event; exit code 0\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: drive_example hand_off.exe\n");
    return 2;
  }
  try {
    return drive(argv[1]);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "drive_example: %s\n", error.what());
    return 1;
  }
}
