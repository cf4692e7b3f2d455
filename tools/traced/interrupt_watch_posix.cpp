#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <system_error>
#include <thread>

#include "interrupt_watch.h"

namespace tideloom::traced {

namespace {

// The handler's end and the watcher's end of the pipe that carries interrupts.
int interrupt_pipe[2] = {-1, -1};

// Writing to a pipe is all a signal handler may safely do here.
extern "C" void on_interrupt(int) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t ignored = ::write(interrupt_pipe[1], &byte, 1);
  errno = saved;
}

std::system_error watch_failure(const char* what) {
  return std::system_error(errno, std::generic_category(), what);
}

}  // namespace

void watch_interrupts(HWND relay) {
  if (::pipe2(interrupt_pipe, O_CLOEXEC) != 0) throw watch_failure("cannot watch for interrupts");
  std::thread([relay] {
    char byte = 0;
    for (;;) {
      const ssize_t got = ::read(interrupt_pipe[0], &byte, 1);
      if (got > 0) {
        PostMessageW(relay, WM_INTERRUPTED, 0, 0);
      } else if (got == 0 || errno != EINTR) {
        return;
      }
    }
  }).detach();
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  // The handler is reset as it runs, so that a second interrupt ends the process.
  action.sa_flags = static_cast<int>(SA_RESTART | SA_RESETHAND);
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    if (::sigaction(signal_number, &action, nullptr) != 0) {
      throw watch_failure("cannot watch for interrupts");
    }
  }
}

}  // namespace tideloom::traced
