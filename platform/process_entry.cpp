#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

#include "gtk_screen.h"
#include "screen.h"
#include "screen_on_demand.h"

namespace {

// True when the environment names a display a toolkit could open.
bool display_named() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

// `text` in the locale's encoding as wide characters; a byte that decodes to
// nothing becomes U+FFFD. Must run after the locale has been set.
std::wstring widen(std::string_view text) {
  std::wstring out;
  std::mbstate_t state{};
  while (!text.empty()) {
    wchar_t code = 0;
    const std::size_t used = std::mbrtowc(&code, text.data(), text.size(), &state);
    if (used == static_cast<std::size_t>(-1) || used == static_cast<std::size_t>(-2)) {
      out += L'\uFFFD';
      text.remove_prefix(1);
      state = std::mbstate_t{};
      continue;
    }
    out += code;
    text.remove_prefix(used == 0 ? 1 : used);
  }
  return out;
}

// Appends one argument quoted the way a Windows program splits its command line.
void append_argument(std::wstring& line, std::wstring_view argument) {
  if (!line.empty()) line += L' ';
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring_view::npos) {
    line += argument;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(2 * backslashes, L'\\');
  line += L'"';
}

// The arguments after the program's name, as wWinMain expects them.
std::wstring command_line_of(int argc, char** argv) {
  std::wstring line;
  for (int at = 1; at < argc; ++at) append_argument(line, widen(argv[at]));
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    std::setlocale(LC_ALL, "");
    // The display is opened when the program first shows a window: one that
    // shows none runs without it. Never destroyed: a background thread may still
    // be inside wake() when wWinMain returns, so the screen stays until the process ends.
    tideloom::platform::screen* const active = tideloom::platform::make_screen_on_demand([] {
      if (!display_named()) {
        throw std::runtime_error("needs a graphical display (set DISPLAY or WAYLAND_DISPLAY)");
      }
      return tideloom::platform::make_gtk_screen();
    }).release();
    tideloom::platform::set_screen(active);
    std::wstring command_line = command_line_of(argc, argv);
    return wWinMain(GetModuleHandleW(nullptr), nullptr, command_line.data(), SW_SHOW);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "tideloom: %s\n", error.what());
    return 1;
  }
}
