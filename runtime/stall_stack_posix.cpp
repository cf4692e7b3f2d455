#include <execinfo.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <time.h>

#include <cerrno>

#include "internal/stall_stack.h"

namespace tideloom {

namespace {

// The UI thread takes its own stack in a handler of this signal, which the
// watchdog sends it: a thread cannot walk another's stack here.
int stack_signal() { return SIGRTMIN + 4; }

constexpr int most_frames = 64;
void* taken[most_frames];
volatile sig_atomic_t taken_count = 0;
sem_t stack_taken;
pthread_t ui_thread;
bool prepared = false;

void take_own_stack(int) {
  const int saved = errno;
  taken_count = backtrace(taken, most_frames);
  sem_post(&stack_taken);
  errno = saved;
}

}  // namespace

void prepare_stack_taking() {
  ui_thread = pthread_self();
  if (prepared) return;
  // backtrace loads its unwinder on first use, which a signal handler must not do.
  void* warm[1];
  backtrace(warm, 1);
  sem_init(&stack_taken, 0, 0);
  struct sigaction action{};
  action.sa_handler = take_own_stack;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(stack_signal(), &action, nullptr);
  prepared = true;
}

stack_frames take_ui_thread_stack() noexcept {
  while (sem_trywait(&stack_taken) == 0) {
  }
  if (pthread_kill(ui_thread, stack_signal()) != 0) return {};
  timespec deadline{};
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_nsec += 100'000'000;
  if (deadline.tv_nsec >= 1'000'000'000) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1'000'000'000;
  }
  while (sem_timedwait(&stack_taken, &deadline) != 0) {
    if (errno != EINTR) return {};
  }
  return {taken, static_cast<std::size_t>(taken_count)};
}

}  // namespace tideloom
