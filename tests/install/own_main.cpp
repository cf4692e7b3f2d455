// A program whose entry is its own main() links tideloom::runtime alone, on
// both faces: the runtime forces no entry on it.
#include <tideloom/runtime.h>

int main() {
  bool ran = false;
  tideloom::task_options_t{.groups = 1, .priority = 0, .synchronous = false}.spawn([&ran] { ran = true; });
  return ran ? 0 : 1;
}
