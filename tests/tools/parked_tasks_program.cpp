// A program with a task parked in each way (a sleep, blocking work, a join) and a
// spawn waiting for admission, which stops in reached_the_listing_point() for a
// debugger to list its tasks, then ends; with --abort it ends there by abort(),
// leaving a core file where the system writes one. The body names are what the
// listing test looks for in each fiber's frames.
#include <sys/resource.h>

#include <cstdlib>
#include <cstring>
#include <future>

#include <tideloom/platform.h>
#include <tideloom/runtime.h>

#include <chrono>

namespace {

constexpr UINT listing_message = WM_APP + 1;

// Never set: the blocking work waits for the program's end.
std::promise<void> never;
std::shared_future<void> never_ready = never.get_future().share();
bool abort_at_the_listing_point = false;

}  // namespace

// Where the debugger stops, in a window procedure run from the pending spawn's wait.
extern "C" [[gnu::noinline]] void reached_the_listing_point() { asm volatile(""); }

// Each body does something after its parking call, so that the call is no tail
// call and the body keeps its frame.
[[gnu::noinline]] void sleeper_body() {
  tideloom::sleep_for(std::chrono::hours{1});
  asm volatile("");
}

[[gnu::noinline]] void blocking_body() {
  tideloom::run_blocking([] { never_ready.wait(); });
  asm volatile("");
}

[[gnu::noinline]] void joined_child_body() {
  tideloom::sleep_for(std::chrono::hours{1});
  asm volatile("");
}

[[gnu::noinline]] void joiner_body() {
  tideloom::task_options_t{}.spawn(joined_child_body);
  tideloom::join();
  asm volatile("");
}

[[gnu::noinline]] void waiting_body() {}

namespace {

LRESULT CALLBACK listing_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case listing_message:
      reached_the_listing_point();
      if (abort_at_the_listing_point) std::abort();
      std::_Exit(0);
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

int main(int argc, char** argv) {
  abort_at_the_listing_point = argc > 1 && std::strcmp(argv[1], "--abort") == 0;
  if (abort_at_the_listing_point) {
    const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
    setrlimit(RLIMIT_CORE, &unlimited);
  }
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = listing_proc;
  window_class.lpszClassName = L"listing_window_t";
  RegisterClassW(&window_class);
  HWND const window = CreateWindowExW(0, L"listing_window_t", L"", 0, 0, 0, 0, 0, nullptr, nullptr,
                                      nullptr, nullptr);
  // Of no group, they claim nothing, so none cancels another.
  const tideloom::task_options_t no_group{};
  no_group.spawn(sleeper_body);
  no_group.spawn(blocking_body);
  no_group.spawn(joiner_body);
  PostMessageW(window, listing_message, 0, 0);
  // Of a group, it waits for the tasks of no group to end, pumping messages.
  tideloom::task_options_t{.groups = 2}.spawn(waiting_body);
  return 1;
}
