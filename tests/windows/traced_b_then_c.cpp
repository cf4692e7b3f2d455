// The traced twin of the program on Windows or Wine, driven as a user would:
// start tideloom-traced.exe with a trace file, click B and wait for both of its
// starting lines, ask for a dump of its tasks through the named event, which must
// write TRACE.json.dump, click C and wait for its line, then close the window; the
// program must exit with 0. scripts/test-windows.sh then checks the trace.
// Usage: traced_b_then_c PATH-TO-tideloom-traced.exe TRACE.json
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "running_program.h"

namespace {

using tideloom::windows_tests::running_program;

constexpr DWORD line_timeout_ms = 20000;

// Clicks the button of task `letter` and waits until the log shows `line`.
void click_and_see(running_program& program, char letter, const std::wstring& line) {
  program.click(letter);
  if (!program.log_shows(line, line_timeout_ms)) {
    throw std::runtime_error("a click on " + std::string(1, letter) +
                             " did not show its line within 20 s");
  }
}

// Sets the program's dump event and waits until the dump beside the trace ends
// with its count line.
void ask_for_a_dump(const running_program& program, const std::string& trace) {
  const std::wstring name = L"Local\\tideloom-traced-dump-" + std::to_wstring(program.process_id());
  HANDLE const requested = OpenEventW(EVENT_MODIFY_STATE, FALSE, name.c_str());
  if (!requested || !SetEvent(requested)) throw std::runtime_error("the program's dump event cannot be set");
  CloseHandle(requested);
  for (DWORD waited = 0; waited < line_timeout_ms; waited += 50) {
    std::ifstream dump(trace + ".dump");
    std::ostringstream text;
    text << dump.rdbuf();
    if (text.str().find("tasks in use: ") != std::string::npos) return;
    Sleep(50);
  }
  throw std::runtime_error("the dump event wrote no dump within 20 s");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: traced_b_then_c PATH-TO-tideloom-traced.exe TRACE.json\n");
    return 2;
  }
  try {
    running_program program(argv[1], {argv[2]});
    click_and_see(program, 'B', L"starting task BB");
    ask_for_a_dump(program, argv[2]);
    click_and_see(program, 'C', L"starting task C");
    const DWORD exit_code = program.close();
    if (exit_code != 0) {
      std::fprintf(stderr, "traced_b_then_c: the program exited with %lu\n", exit_code);
      return 1;
    }
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "traced_b_then_c: %s\n", error.what());
    return 1;
  }
}
