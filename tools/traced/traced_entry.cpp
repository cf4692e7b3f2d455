// tideloom-traced: the program itself, with the runtime's decisions traced for
// the whole run into the file named on its command line, put in place when the
// window closes (an interrupt closes it too). The link wraps the
// program's own wWinMain, so the window, its procedure and the task bodies are
// those of tideloom; only the observer, the stall guard, the dumps on request and
// the writing of the trace are added.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <tideloom/diagnostics.h>

#include "chrome_trace.h"
#include "close_on_interrupt.h"
#include "command_line.h"
#include "decision_recorder.h"
#include "demo.h"
#include "demo_task_names.h"
#include "live_log.h"
#include "task_timeline.h"
#include "trace_file.h"
#include "utf8.h"

#ifndef _WIN32
#include <clocale>

extern "C" int __real_main(int argc, char** argv);
extern "C" int __wrap_main(int argc, char** argv);
#endif

extern "C" int WINAPI __real_wWinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR command_line,
                                      int show);
extern "C" int WINAPI __wrap_wWinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR command_line,
                                      int show);

namespace {

using namespace tideloom;

constexpr int usage_exit_code = 2;
// A stall of the UI thread longer than this is drawn on the trace's UI thread track.
constexpr std::chrono::milliseconds stall_threshold{100};

trace::decision_recorder* recorder_of_stalls = nullptr;

void record_stall(const stall& report) { recorder_of_stalls->stalled(report); }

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

// The exit code of a command that asks for no run, after its usage or its
// complaint; none for a run.
std::optional<int> answer_without_running(const traced::traced_command& command) {
  if (command.chosen == traced::traced_command::action::help) {
    std::fputs(traced::usage, stdout);
    return std::fflush(stdout) == 0 ? 0 : usage_exit_code;
  }
  if (command.chosen == traced::traced_command::action::refuse) {
    std::fprintf(stderr, "tideloom-traced: %s\n%s", command.complaint.c_str(), traced::usage);
    return usage_exit_code;
  }
  return std::nullopt;
}

}  // namespace

#ifndef _WIN32
// Before the layer's own main, which needs a display: the usage and the
// complaints about arguments need none.
int __wrap_main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  const traced::traced_command command = traced::read_command(traced::arguments_of(argc, argv));
  if (const std::optional<int> answered = answer_without_running(command)) return *answered;
  return __real_main(argc, argv);
}
#endif

int WINAPI __wrap_wWinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR command_line, int show) {
  const traced::traced_command command =
      traced::read_command(traced::split_command_line(command_line ? command_line : L""));
  if (const std::optional<int> answered = answer_without_running(command)) return *answered;
  const std::string shown = trace::utf8(command.trace_path);
  // Made before the window, so that a path that cannot be written costs no run.
  std::optional<traced::pending_trace_file> file;
  try {
    file.emplace(std::filesystem::path{command.trace_path}, shown);
    traced::close_main_window_on_interrupt();
    std::filesystem::path dump_file{command.trace_path};
    dump_file += ".dump";
    traced::dump_tasks_on_request(std::move(dump_file));
  } catch (const std::system_error& error) {
    return refuse(error.what());
  } catch (const std::invalid_argument& error) {
    return refuse(error.what());
  }

  run_ms();
  // Never destroyed: blocking work left running at the close may still report.
  auto* const log = new traced::live_log(run_ms);
  auto* const recorder = new trace::decision_recorder(run_ms, trace::demo_task_name,
                                                      [log] { log->take_new_lines(); });
  installed_task_observer = recorder;
  recorder_of_stalls = recorder;
  try {
    set_stall_handler(stall_threshold, record_stall);
  } catch (const std::system_error& error) {
    return refuse(error.what());
  }

  const int exit_code = __real_wWinMain(instance, previous, command_line, show);
  set_stall_handler(stall_threshold, nullptr);

  // A trace without every decision would show a run that did not happen.
  if (const std::optional<trace::lost_decision> lost = recorder->loss()) {
    std::fprintf(stderr, "tideloom-traced: out of memory: %s; no trace written\n",
                 trace::describe(*lost).c_str());
    return 1;
  }
  try {
    const std::uint64_t end_ms = run_ms();
    const trace::task_timeline timeline = trace::build_timeline(
        recorder->tasks(), recorder->decisions(), log->lines(), end_ms, exit_code);
    trace::write_chrome_trace(file->stream(), timeline, "tideloom-traced: live run",
                              "real milliseconds since the program started; decisions of one "
                              "millisecond are 1 us apart, or spread evenly over it when there "
                              "are more than 1000");
    file->put_in_place();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "tideloom-traced: %s\n", error.what());
    return 1;
  }
  return exit_code;
}
