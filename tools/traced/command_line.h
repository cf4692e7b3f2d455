// The traced program's command line: split as a Windows program's start-up
// splits it, then read as the name of its trace file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tideloom::traced {

// Arguments are parted by spaces and tabs outside double quotes; 2n backslashes
// before a quote stand for n and the quote opens or closes a quoted part, 2n + 1
// stand for n and a literal quote; other backslashes are literal.
std::vector<std::wstring> split_command_line(std::wstring_view line);

// A C program's arguments after its name, decoded from the locale's encoding (a
// byte that decodes to nothing becomes U+FFFD); the locale must have been set.
std::vector<std::wstring> arguments_of(int argc, char** argv);

inline constexpr const char* usage =
    "usage: tideloom-traced TRACE.json (the Chrome trace of the whole run)\n"
    "The trace is written when the window closes; an interrupt (Ctrl+C, SIGTERM)\n"
    "closes it as its close button would. A regular file already at TRACE.json is\n"
    "replaced only by a complete trace; a pipe, a device or a directory is refused.\n"
    "SIGUSR1 (on Windows, setting the event Local\\tideloom-traced-dump-PID) writes\n"
    "the list of tasks in use into TRACE.json.dump; a stall of the window's thread\n"
    "over 100 ms is drawn on the trace's UI thread track.\n";

// What the arguments ask for. Every argument starting with '-' is an option,
// and only --help (or -h) is known, so no option is ever taken for a file.
struct traced_command {
  enum class action { run, help, refuse };
  action chosen = action::refuse;
  std::wstring trace_path;  // for run
  std::string complaint;  // for refuse, the line before the usage
};
traced_command read_command(const std::vector<std::wstring>& arguments);

}  // namespace tideloom::traced
