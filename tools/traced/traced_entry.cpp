// tideloom-traced: the program itself, with the runtime's decisions traced for
// the whole run into the file named on its command line. The link wraps the
// program's own wWinMain, so the window, its procedure and the task bodies are
// those of tideloom; only the observer and the writing of the trace are added.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "chrome_trace.h"
#include "command_line.h"
#include "decision_recorder.h"
#include "demo.h"
#include "demo_task_names.h"
#include "live_log.h"
#include "task_timeline.h"
#include "utf8.h"

extern "C" int WINAPI __real_wWinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR command_line,
                                      int show);
extern "C" int WINAPI __wrap_wWinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR command_line,
                                      int show);

namespace {

using namespace tideloom;

constexpr int usage_exit_code = 2;

int refuse(const std::string& message) {
  std::fprintf(stderr, "tideloom-traced: %s\n", message.c_str());
  return usage_exit_code;
}

// Milliseconds since the run began.
std::uint64_t run_ms() {
  static const auto start = std::chrono::steady_clock::now();
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - start)
                                        .count());
}

}  // namespace

int WINAPI __wrap_wWinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR command_line, int show) {
  const std::vector<std::wstring> arguments =
      traced::split_command_line(command_line ? command_line : L"");
  if (arguments.size() != 1 || arguments[0].empty()) {
    return refuse("usage: tideloom-traced TRACE.json (the Chrome trace of the whole run)");
  }
  const std::filesystem::path path{arguments[0]};
  const std::string shown = trace::utf8(arguments[0]);
  // Opened before the window, so that a path that cannot be written costs no run.
  std::ofstream file{path, std::ios::binary | std::ios::trunc};
  if (!file) return refuse("cannot write '" + shown + "'");

  run_ms();
  // Never destroyed: blocking work left running at the close may still report.
  auto* const log = new traced::live_log(run_ms);
  auto* const recorder = new trace::decision_recorder(run_ms, trace::demo_task_name,
                                                      [log] { log->take_new_lines(); });
  installed_task_observer = recorder;

  const int exit_code = __real_wWinMain(instance, previous, command_line, show);

  try {
    const std::uint64_t end_ms = run_ms();
    const trace::task_timeline timeline = trace::build_timeline(
        recorder->tasks(), recorder->decisions(), log->lines(), end_ms, exit_code);
    trace::write_chrome_trace(file, timeline, "tideloom-traced: live run",
                              "real milliseconds since the program started; decisions of one "
                              "millisecond are 1 us apart, or spread evenly over it when there "
                              "are more than 1000");
    if (!file.flush()) return refuse("could not write '" + shown + "'");
  } catch (const std::exception& error) {
    std::fprintf(stderr, "tideloom-traced: %s\n", error.what());
    return 1;
  }
  return exit_code;
}
