// A helper of scripts/test-screen.sh: where the window places each button, by
// caption, so that the script finds a button by what it reads, as a person does.
// Prints one line per button: its caption, a tab, and its centre "x y" in the
// client area.
#include <cstdio>
#include <string>

#include "catalogue.h"

int main() {
  for (const demo::button& shown : demo::buttons) {
    std::string caption;
    for (const wchar_t c : demo::caption(shown)) caption += static_cast<char>(c);
    const demo::place at = demo::button_place(shown);
    std::printf("%s\t%d %d\n", caption.c_str(), at.x + at.width / 2, at.y + at.height / 2);
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
