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

// Thrown for anything wrong with what the user gave: exit code 2.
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

// Where `path` leads, so that two spellings of one file compare equal.
std::filesystem::path resolved(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::weakly_canonical(std::filesystem::absolute(path, ignored), ignored);
}

// Two outputs in one file would garble both; an output over the scenario would destroy it.
void refuse_shared_files(const options& parsed) {
  if (!parsed.trace_path.empty() && !parsed.svg_path.empty() &&
      resolved(parsed.trace_path) == resolved(parsed.svg_path)) {
    throw usage_error{"--trace and --svg both name '" + parsed.svg_path + "'"};
  }
  if (parsed.scenario_path == "-") return;
  for (const std::string* output : {&parsed.trace_path, &parsed.svg_path}) {
    if (!output->empty() && resolved(*output) == resolved(parsed.scenario_path)) {
      throw usage_error{"'" + *output + "' is the scenario; it would be overwritten"};
    }
  }
}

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
  refuse_shared_files(parsed);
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

scenario read_scenario(const std::string& path) {
  try {
    if (path == "-") return read_standard_input();
    std::error_code ignored;
    if (std::filesystem::is_directory(path, ignored)) {
      throw usage_error{"cannot read '" + path + "': it is a directory"};
    }
    std::ifstream file{path};
    if (!file) throw usage_error{"cannot open '" + path + "': " + std::strerror(errno)};
    return parse_scenario(file);
  } catch (const scenario_error& error) {
    throw usage_error{shown_name(path) + ":" + std::to_string(error.line()) + ": " + error.what()};
  } catch (const std::ios_base::failure&) {
    throw usage_error{"cannot read '" + shown_name(path) + "'"};
  }
}

// Opened before the run, so that a path that cannot be written costs no replay.
std::unique_ptr<std::ofstream> open_output(const std::string& path) {
  if (path.empty()) return nullptr;
  auto file = std::make_unique<std::ofstream>(path, std::ios::binary | std::ios::trunc);
  if (!*file) throw usage_error{"cannot write '" + path + "': " + std::strerror(errno)};
  return file;
}

std::string title_of(const std::string& path) {
  if (path == "-") return "standard input";
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

int replay(const options& chosen) {
  const scenario events = read_scenario(chosen.scenario_path);
  auto trace_file = open_output(chosen.trace_path);
  auto svg_file = open_output(chosen.svg_path);

  // Never destroyed: blocking work left running at the close may still report.
  auto* const recorder = new decision_recorder(tideloom::testing::now_ms, demo_task_name);
  tideloom::installed_task_observer = recorder;

  const replay_result result = run_scenario(events, [](const tideloom::harness::log_line& line) {
    std::fputs(transcript_line(line).c_str(), stdout);
    std::fflush(stdout);
  });
  std::fputs(transcript_end(result.exit_code).c_str(), stdout);
  std::fflush(stdout);

  if (trace_file || svg_file) {
    std::vector<logged_line> log;
    for (const auto& line : result.log) log.push_back({line.ms, line.text});
    const task_timeline timeline = build_timeline(recorder->tasks(), recorder->decisions(), log,
                                                  result.end_ms, result.exit_code);
    const std::string title = "tideloom-replay: " + title_of(chosen.scenario_path);
    if (trace_file) {
      write_chrome_trace(*trace_file, timeline, title,
                         "virtual milliseconds; decisions of one millisecond are 1 us apart, "
                         "or spread evenly over it when there are more than 1000");
    }
    if (svg_file) write_svg_timeline(*svg_file, timeline, title);
    for (auto* file : {trace_file.get(), svg_file.get()}) {
      if (file && !file->flush()) throw std::runtime_error("could not write an output file");
    }
  }
  return result.exit_code == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const options chosen = parse_arguments(argc, argv);
    if (chosen.help) {
      std::fputs(usage.c_str(), stdout);
      return 0;
    }
    return replay(chosen);
  } catch (const usage_error& error) {
    std::fprintf(stderr, "tideloom-replay: %s\n", error.message.c_str());
    if (error.show_usage) std::fputs(usage.c_str(), stderr);
    return 2;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "tideloom-replay: %s\n", error.what());
    return 1;
  }
}
