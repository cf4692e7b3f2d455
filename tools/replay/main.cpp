// tideloom-replay: runs the demo headless from a scenario and prints its log
// with virtual times; optionally writes a trace of the runtime's decisions.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "checked_output.h"
#include "chrome_trace.h"
#include "decision_recorder.h"
#include "demo_task_names.h"
#include "replay_run.h"
#include "scenario.h"
#include "svg_timeline.h"
#include "task_timeline.h"
#include "testing.h"

namespace {

using namespace tideloom::replay;
using namespace tideloom::trace;

const std::string usage =
    "usage: tideloom-replay [--trace FILE.json] [--svg FILE.svg] [SCENARIO]\n"
    "Runs the demo headless on virtual time, from SCENARIO or standard input ('-').\n"
    "A scenario line is '<ms> <action>': " + button_choice() + " to click, or close;\n"
    "'#' starts a comment. Prints each log line with its time, then 'exit <code>'.\n"
    "Events of one millisecond: sleeps that end at that time are over before a\n"
    "click at it is handled, and sleeps sharing an end wake in the order they began.\n"
    "  --trace FILE.json  the runtime's decisions in the Chrome trace-event format\n"
    "  --svg FILE.svg     a timeline picture: a row per task, shared past 150 tasks\n";

// Thrown for anything wrong with what the user gave. Exit code 2, as for every
// failure of the replay itself; 1 is the program's own failure.
struct usage_error {
  std::string message;
  bool show_usage = false;
};

struct options {
  std::string scenario_path = "-";
  std::string trace_path;
  std::string svg_path;
  bool help = false;
};

options parse_arguments(int argc, char** argv) {
  options parsed;
  bool have_scenario = false;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--help" || argument == "-h") {
      parsed.help = true;
    } else if (argument == "--trace" || argument == "--svg") {
      if (i + 1 >= argc || *argv[i + 1] == '\0') {
        throw usage_error{argument + " needs a file name", true};
      }
      std::string& path = argument == "--trace" ? parsed.trace_path : parsed.svg_path;
      if (!path.empty()) throw usage_error{argument + " given twice", true};
      path = argv[++i];
    } else if (argument.size() > 1 && argument[0] == '-') {
      throw usage_error{"unknown option '" + argument + "'", true};
    } else if (have_scenario) {
      throw usage_error{"only one scenario, not also '" + argument + "'", true};
    } else {
      parsed.scenario_path = argument;
      have_scenario = true;
    }
  }
  return parsed;
}

std::string shown_name(const std::string& path) { return path == "-" ? "<stdin>" : path; }

// Standard input is read through C's stdio, which keeps its read errors to itself
// and shows the stream only an end.
scenario read_standard_input() {
  const auto refuse_if_unread = [] {
    if (std::ferror(stdin)) {
      throw usage_error{std::string("cannot read standard input: ") + std::strerror(errno)};
    }
  };
  try {
    scenario events = parse_scenario(std::cin);
    refuse_if_unread();
    return events;
  } catch (const scenario_error&) {
    refuse_if_unread();
    throw;
  }
}

struct scenario_input {
  scenario events;
  // The file it came from, for the outputs to keep away from.
  std::optional<file_identity> identity;
};

scenario_input read_scenario(const std::string& path) {
  try {
    if (path == "-") return {read_standard_input(), identity_of_descriptor(0)};
    std::error_code ignored;
    if (std::filesystem::is_directory(path, ignored)) {
      throw usage_error{"cannot read '" + path + "': it is a directory"};
    }
    std::ifstream file{path};
    if (!file) throw usage_error{"cannot open '" + path + "': " + std::strerror(errno)};
    std::optional<file_identity> identity = identity_of_name(path);
    return {parse_scenario(file), identity};
  } catch (const scenario_error& error) {
    throw usage_error{shown_name(path) + ":" + std::to_string(error.line()) + ": " + error.what()};
  } catch (const std::ios_base::failure&) {
    throw usage_error{"cannot read '" + shown_name(path) + "'"};
  }
}

std::string title_of(const std::string& path) {
  if (path == "-") return "standard input";
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::unique_ptr<output_file> open_output(const std::string& path) {
  return path.empty() ? nullptr : std::make_unique<output_file>(path);
}

// Two outputs in one file would garble both; an output over the scenario would
// destroy it. Compared as files, so that links and other spellings are seen through.
void refuse_shared_files(const output_file* trace, const output_file* svg,
                         const std::optional<file_identity>& scenario_file) {
  const std::optional<file_identity> transcript_file = identity_of_descriptor(1);
  if (trace && svg && trace->identity() && trace->identity() == svg->identity()) {
    throw usage_error{"--trace '" + trace->path() + "' and --svg '" + svg->path() +
                      "' are one file"};
  }
  for (const output_file* output : {trace, svg}) {
    if (!output || !output->identity()) continue;
    if (output->identity() == scenario_file) {
      throw usage_error{"'" + output->path() + "' is the scenario; it would be overwritten"};
    }
    if (output->identity() == transcript_file) {
      throw usage_error{"'" + output->path() + "' is also standard output, where the transcript goes"};
    }
  }
}

// The files of --trace and --svg, opened before the run, so that a path that
// cannot be written costs no replay, and emptied only when written, so that a
// run that fails leaves what they held.
struct run_outputs {
  std::unique_ptr<output_file> trace;
  std::unique_ptr<output_file> svg;

  // Closes both, removing those that this run created.
  void discard() {
    for (auto* output : {trace.get(), svg.get()}) {
      if (output) output->discard();
    }
  }
};

run_outputs open_outputs(const options& chosen, const scenario_input& input) {
  run_outputs outputs;
  try {
    outputs.trace = open_output(chosen.trace_path);
    outputs.svg = open_output(chosen.svg_path);
    refuse_shared_files(outputs.trace.get(), outputs.svg.get(), input.identity);
  } catch (...) {
    outputs.discard();
    throw;
  }
  return outputs;
}

void write_outputs(run_outputs& outputs, const replay_result& result,
                   const decision_recorder& recorder, const std::string& scenario_path) {
  std::vector<logged_line> log;
  for (const auto& line : result.log) log.push_back({line.ms, line.text});
  const task_timeline timeline = build_timeline(recorder.tasks(), recorder.decisions(), log,
                                                result.end_ms, result.exit_code);
  const std::string title = "tideloom-replay: " + title_of(scenario_path);
  if (outputs.trace) {
    outputs.trace->start();
    write_chrome_trace(outputs.trace->stream(), timeline, title,
                       "virtual milliseconds; decisions of one millisecond are 1 us apart, "
                       "or spread evenly over it when there are more than 1000");
    outputs.trace->finish();
  }
  if (outputs.svg) {
    outputs.svg->start();
    write_svg_timeline(outputs.svg->stream(), timeline, title);
    outputs.svg->finish();
  }
}

int replay(const options& chosen) {
  const scenario_input input = read_scenario(chosen.scenario_path);
  run_outputs outputs = open_outputs(chosen, input);

  // Never destroyed: blocking work left running at the close may still report.
  auto* const recorder = new decision_recorder(tideloom::test_kit::now_ms, demo_task_name);
  tideloom::installed_task_observer = recorder;

  try {
    const replay_result result = run_scenario(input.events, write_standard_output, recorder);
    write_standard_output(transcript_end(result.exit_code));
    write_outputs(outputs, result, *recorder, chosen.scenario_path);
    finish_standard_output();
    return result.exit_code == 0 ? 0 : 1;
  } catch (...) {
    outputs.discard();
    throw;
  }
}

}  // namespace

int main(int argc, char** argv) {
  fail_writes_to_closed_pipes();
  try {
    const options chosen = parse_arguments(argc, argv);
    if (chosen.help) {
      write_standard_output(usage);
      finish_standard_output();
      return 0;
    }
    return replay(chosen);
  } catch (const usage_error& error) {
    std::fprintf(stderr, "tideloom-replay: %s\n", error.message.c_str());
    if (error.show_usage) std::fputs(usage.c_str(), stderr);
    return 2;
  } catch (const std::bad_alloc&) {
    std::fputs("tideloom-replay: out of memory; the run stops\n", stderr);
    return 2;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "tideloom-replay: %s\n", error.what());
    return 2;
  }
}
