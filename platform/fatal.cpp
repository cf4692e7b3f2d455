#include "fatal.h"

#include <cstdio>
#include <cstdlib>

namespace tideloom::platform {

void die(const char* message) noexcept {
  // No allocation and no exception: this may run on an exhausted or foreign stack.
  std::fputs("tideloom platform: ", stderr);
  std::fputs(message, stderr);
  std::fputc('\n', stderr);
  std::abort();
}

}  // namespace tideloom::platform
