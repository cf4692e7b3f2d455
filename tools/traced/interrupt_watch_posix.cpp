#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <system_error>
#include <thread>

#include "interrupt_watch.h"

namespace tideloom::traced {

namespace {

// The handlers' end and the watcher's end of the pipe that carries interrupts
// and dump requests, one byte each.
int interrupt_pipe[2] = {-1, -1};
constexpr char interrupt_byte = 1;
constexpr char dump_byte = 2;

// Writing to a pipe is all a signal handler may safely do here.
void send(char byte) {
  const int saved = errno;
  [[maybe_unused]] const ssize_t ignored = ::write(interrupt_pipe[1], &byte, 1);
  errno = saved;
}

extern "C" void on_interrupt(int) { send(interrupt_byte); }
extern "C" void on_dump_request(int) { send(dump_byte); }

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
        PostMessageW(relay, byte == dump_byte ? WM_DUMP_REQUESTED : WM_INTERRUPTED, 0, 0);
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

void watch_dump_requests(HWND) {
  struct sigaction action {};
  action.sa_handler = on_dump_request;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  if (::sigaction(SIGUSR1, &action, nullptr) != 0) throw watch_failure("cannot watch for dump requests");
}

}  // namespace tideloom::traced
