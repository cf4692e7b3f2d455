// The traced program's command line, split as a Windows start-up splits it.
#include <gtest/gtest.h>

#include "command_line.h"

namespace {

using tideloom::traced::split_command_line;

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

}  // namespace
