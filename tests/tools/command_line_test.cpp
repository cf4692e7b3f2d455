// The traced program's command line, split as a Windows start-up splits it and
// read as its trace file's name.
#include <gtest/gtest.h>

#include <clocale>

#include "command_line.h"

namespace {

using tideloom::traced::arguments_of;
using tideloom::traced::read_command;
using tideloom::traced::split_command_line;
using tideloom::traced::traced_command;

// Blanks and tabs outside quotes separate arguments; an empty line gives none, but a bare pair of
// quotes gives one empty argument. Quotes may open inside a word, so a"b c"d is the single
// argument ab cd. Backslashes are special only before a quote: two of them leave one backslash and
// the quote still opens, while one makes the quote literal. Elsewhere, as in a share's path or at
// the end, they stay as written.
TEST(split_command_line, follows_the_quoting_rules) {
  const struct {
    const wchar_t* line;
    std::vector<std::wstring> arguments;
  } cases[] = {
      {L"", {}},
      {L"  \t ", {}},
      {L"trace.json", {L"trace.json"}},
      {L"  a   b\tc ", {L"a", L"b", L"c"}},
      {L"\"C:\\my traces\\run.json\"", {L"C:\\my traces\\run.json"}},
      {L"\"\"", {L""}},
      {L"a\"b c\"d", {L"ab cd"}},
      {L"\\\\server\\share\\t.json", {L"\\\\server\\share\\t.json"}},
      {L"a\\\\\"b c\"", {L"a\\b c"}},
      {L"a\\\"b", {L"a\"b"}},
      {L"trailing\\", {L"trailing\\"}},
  };
  for (const auto& [line, arguments] : cases) {
    EXPECT_EQ(split_command_line(line), arguments) << testing::PrintToString(std::wstring(line));
  }
}

// On Linux the arguments are read from main's before the window: a byte that is
// no character must not end the reading or drop the rest.
TEST(arguments_of, decodes_the_locale_and_marks_what_it_cannot) {
  ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
  char name[] = "tideloom-traced";
  char plain[] = "run.json";
  char accented[] = "r\xc3\xa9sum\xc3\xa9.json";
  char broken[] = "a\xff" "b\xc3";
  char empty[] = "";
  char* argv[] = {name, plain, accented, broken, empty};
  EXPECT_EQ(arguments_of(5, argv),
            (std::vector<std::wstring>{L"run.json", L"r\u00e9sum\u00e9.json", L"a\uFFFDb\uFFFD", L""}));
}

// No option may be taken for a file: it would open the window and write there.
TEST(read_command, runs_only_for_one_file_and_no_option) {
  using action = traced_command::action;
  // Help wins wherever it stands, even after an unknown option. A lone dash counts as an option,
  // and with two files the complaint names the second.
  const struct {
    std::vector<std::wstring> arguments;
    action chosen;
    std::string complaint;
  } cases[] = {
      {{L"run.json"}, action::run, ""},
      {{L"--help"}, action::help, ""},
      {{L"-h"}, action::help, ""},
      {{L"run.json", L"--help"}, action::help, ""},
      {{L"--trace", L"--help"}, action::help, ""},
      {{}, action::refuse, "no trace file named"},
      {{L""}, action::refuse, "the trace file's name is empty"},
      {{L"--trace"}, action::refuse, "unknown option '--trace'"},
      {{L"-"}, action::refuse, "unknown option '-'"},
      {{L"run.json", L"-v"}, action::refuse, "unknown option '-v'"},
      {{L"a.json", L"b.json"}, action::refuse, "one trace file only, not also 'b.json'"},
  };
  for (const auto& [arguments, chosen, complaint] : cases) {
    const traced_command command = read_command(arguments);
    const std::string shown = testing::PrintToString(arguments);
    EXPECT_EQ(command.chosen, chosen) << shown;
    EXPECT_EQ(command.complaint, complaint) << shown;
    // The first argument is read only for run, so the empty list is never indexed; other outcomes
    // must leave the path empty.
    EXPECT_EQ(command.trace_path, chosen == action::run ? arguments[0] : L"") << shown;
  }
}

}  // namespace
