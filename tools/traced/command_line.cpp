/*
 * Turns a command line, either one wide string or a C argv, into a list of wide arguments, then
 * decides from that list whether to run, show help or refuse. Both splitters yield the same form,
 * so read_command serves either. Nothing is kept between calls.
 */
#include "command_line.h"

#include <cwchar>
#include <string_view>

#include "utf8.h"

namespace tideloom::traced {

std::vector<std::wstring> split_command_line(std::wstring_view line) {
  std::vector<std::wstring> arguments;
  std::wstring current;
  bool in_argument = false;
  bool quoted = false;
  // Backslashes are held back as a count until the next character shows their meaning: three
  // before a quote give 3 / 2 = 1 backslash and, being odd, a literal quote.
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
      // Set even when nothing was appended, so that "" yields an empty argument.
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
  // An unclosed quote simply runs to the end of the line.
  if (in_argument) arguments.push_back(std::move(current));
  return arguments;
}

std::vector<std::wstring> arguments_of(int argc, char** argv) {
  std::vector<std::wstring> arguments;
  for (int at = 1; at < argc; ++at) {
    std::wstring decoded;
    std::mbstate_t state{};
    for (std::string_view rest{argv[at]}; !rest.empty();) {
      wchar_t code = 0;
      const std::size_t used = std::mbrtowc(&code, rest.data(), rest.size(), &state);
      const bool undecodable = used == static_cast<std::size_t>(-1) || used == static_cast<std::size_t>(-2);
      decoded += undecodable ? L'\uFFFD' : code;
      // A failed conversion leaves the state unusable, so the next byte starts afresh.
      if (undecodable) state = std::mbstate_t{};
      rest.remove_prefix(undecodable || used == 0 ? 1 : used);
    }
    arguments.push_back(std::move(decoded));
  }
  return arguments;
}

traced_command read_command(const std::vector<std::wstring>& arguments) {
  traced_command command;
  // Help is sought first, so it wins even after an unknown option.
  for (const std::wstring& argument : arguments) {
    if (argument == L"--help" || argument == L"-h") {
      command.chosen = traced_command::action::help;
      return command;
    }
  }
  for (const std::wstring& argument : arguments) {
    if (!argument.empty() && argument[0] == L'-') {
      // The action stays at its default, refuse.
      command.complaint = "unknown option '" + trace::utf8(argument) + "'";
      return command;
    }
  }
  if (arguments.empty() || arguments[0].empty()) {
    command.complaint = arguments.empty() ? "no trace file named" : "the trace file's name is empty";
    return command;
  }
  if (arguments.size() > 1) {
    command.complaint = "one trace file only, not also '" + trace::utf8(arguments[1]) + "'";
    return command;
  }
  command.chosen = traced_command::action::run;
  command.trace_path = arguments[0];
  return command;
}

}  // namespace tideloom::traced
