#include "command_line.h"

namespace tideloom::traced {

std::vector<std::wstring> split_command_line(std::wstring_view line) {
  std::vector<std::wstring> arguments;
  std::wstring current;
  bool in_argument = false;
  bool quoted = false;
  std::size_t backslashes = 0;
  for (const wchar_t c : line) {
    if (c == L'\\') {
      ++backslashes;
      in_argument = true;
      continue;
    }
    if (c == L'"') {
      current.append(backslashes / 2, L'\\');
      if (backslashes % 2 == 1) {
        current += L'"';
      } else {
        quoted = !quoted;
      }
      backslashes = 0;
      in_argument = true;
      continue;
    }
    current.append(backslashes, L'\\');
    backslashes = 0;
    if ((c == L' ' || c == L'\t') && !quoted) {
      if (in_argument) arguments.push_back(std::move(current));
      current.clear();
      in_argument = false;
      continue;
    }
    current += c;
    in_argument = true;
  }
  current.append(backslashes, L'\\');
  if (in_argument) arguments.push_back(std::move(current));
  return arguments;
}

}  // namespace tideloom::traced
