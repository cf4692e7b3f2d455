// A wWinMain program that shows no window runs where no display is: the
// display is needed only once a window is shown.
#include <tideloom/platform.h>
#include <tideloom/runtime.h>

#include <chrono>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
  int steps = 0;
  tideloom::task_options_t{.groups = 1, .priority = 0, .synchronous = false}.spawn([&steps] {
    tideloom::run_blocking([&steps] { ++steps; });
    tideloom::sleep_for(std::chrono::milliseconds{10});
    ++steps;
    PostQuitMessage(0);
  });
  MSG message{};
  while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
  return steps == 2 ? 0 : 1;
}
