#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

#include "faults.h"
#include "fiber_local.h"
#include "handle_table.h"
#include "out_of_memory.h"
#include "test_clock.h"
#include "testing.h"
#include "thread_reuse.h"
#include "thread_state.h"
#include "waitable_timers.h"
#include "wake_signal.h"
#include "win32_layer.h"
#include "window_table.h"

namespace tideloom::platform {
namespace {

struct thread_handle {
  unsigned id;
};

struct thread_handles {
  std::mutex mutex;
  handle_table<thread_handle> table{handle_tag::thread};
};

// Immortal: a handle may be closed while the process is already exiting.
thread_handles& handles() {
  static auto& instance = *new thread_handles;
  return instance;
}

std::atomic<unsigned> next_thread_id{1};

struct start_block {
  unsigned (*start)(void*);
  void* argument;
#if TIDELOOM_TEST_HOOKS
  std::shared_ptr<thread_state> state;
  // Asked for the default stack, which is what every parked thread has.
  bool default_stack = false;
#endif
};

void run_start(std::unique_ptr<start_block> block) noexcept {
#if TIDELOOM_TEST_HOOKS
  adopt_thread_state(block->state);
#endif
  block->start(block->argument);
#if TIDELOOM_TEST_HOOKS
  end_background_thread(*block->state);
#endif
}

#if TIDELOOM_TEST_HOOKS

// Under the test clock runs of blocking work start and end tens of thousands of
// threads, and the kernel's work for each start and exit (clone, the stack's
// mapping and page faults, the unmapping's TLB shootdowns) would be most of the
// run's real time. So a thread whose procedure has returned waits here for the
// next start instead of exiting.
struct parked_thread {
  wake_signal signal;
  start_block* next_start = nullptr;
  parked_thread* below = nullptr;
};

// Parked threads keep their stacks; past this many the rest exit. A program never
// has more parked than it had running at once, and the kit's large run has
// 1,000 running at once.
constexpr std::size_t max_parked_threads = 1024;

// Immortal, being trivially destructible: parked threads still wait on it during exit.
struct parked_set {
  state_lock lock;
  parked_thread* top = nullptr;
  std::size_t count = 0;
};
constinit parked_set parked;
static_assert(std::is_trivially_destructible_v<parked_set>);

// Whether the calling thread, whose start has ended, can take another as a fresh
// thread would; if so its record has ended too. A thread still a fiber, inside a
// window procedure, holding a critical section or owning a queue exits instead.
bool fresh_for_another_start() {
  if (!test_clock_in_use() || IsThreadAFiber() || innermost_dispatch != nullptr ||
      holds_critical_section() || wakes_to_deliver.count != 0) {
    return false;
  }
  if (!retire_thread_state()) return false;
  last_own_window = {};
  return true;
}

// Parks the calling thread until a start is handed to it; null when the set is
// full and the thread is to exit.
start_block* wait_for_next_start(parked_thread& self) {
  std::unique_lock lock(parked.lock);
  if (parked.count == max_parked_threads) return nullptr;
  self.next_start = nullptr;
  self.below = std::exchange(parked.top, &self);
  ++parked.count;
  // Read under the lock, so that the hander, who touches `self` only under it, is
  // done with it before this thread goes on, and perhaps exits.
  while (self.next_start == nullptr) {
    const std::uint32_t seen = self.signal.current();
    lock.unlock();
    self.signal.wait(seen);
    lock.lock();
  }
  return self.next_start;
}

// Hands `block` to the thread parked last; false when none is parked.
bool hand_to_parked_thread(start_block* block) {
  std::lock_guard lock(parked.lock);
  parked_thread* const chosen = parked.top;
  if (chosen == nullptr) return false;
  parked.top = chosen->below;
  --parked.count;
  chosen->next_start = block;
  chosen->signal.signal_on_unlock();
  return true;
}

#endif

void* run_thread(void* raw) noexcept {
  auto* block = static_cast<start_block*>(raw);
#if TIDELOOM_TEST_HOOKS
  const bool may_park = block->default_stack;
  parked_thread self;
  do {
    run_start(std::unique_ptr<start_block>(block));
  } while (may_park && fresh_for_another_start() && (block = wait_for_next_start(self)) != nullptr);
#else
  run_start(std::unique_ptr<start_block>(block));
#endif
  return nullptr;
}

// Starts the thread detached; false when the system refuses.
bool start_detached(unsigned stack_size, start_block* block) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  bool started = pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) == 0;
  if (started && stack_size != 0) {
    // pthread_attr_setstacksize rejects sizes below PTHREAD_STACK_MIN, so a small request is
    // raised to it; 0 keeps the system's default.
    const auto size = std::max<std::size_t>(stack_size, static_cast<std::size_t>(PTHREAD_STACK_MIN));
    started = pthread_attr_setstacksize(&attributes, size) == 0;
  }
  pthread_t thread;
  started = started && pthread_create(&thread, &attributes, run_thread, block) == 0;
  pthread_attr_destroy(&attributes);
  return started;
}

}  // namespace
}  // namespace tideloom::platform

using namespace tideloom::platform;

// Allocation failures become the platform's answer, 0, like every other
// reason why no thread can start; callers written for Win32 expect nothing else.
std::uintptr_t _beginthreadex(void* security, unsigned stack_size, unsigned (*start)(void*),
                              void* argument, unsigned flags, unsigned* thread_id) {
  if (security != nullptr || flags != 0 || start == nullptr) return 0;
#if TIDELOOM_TEST_HOOKS
  if (take_fault(fault::thread_start)) return 0;
#endif
  const unsigned id = next_thread_id.fetch_add(1, std::memory_order_relaxed);
  std::uintptr_t handle = 0;
  std::unique_ptr<start_block> block;
  const bool prepared = out_of_memory_as(false, [&] {
    {
      // Taken before the thread starts, so that a running thread always has its handle.
      std::lock_guard lock(handles().mutex);
      handle = handles().table.insert(thread_handle{id});
    }
    block = std::make_unique<start_block>();
    block->start = start;
    block->argument = argument;
#if TIDELOOM_TEST_HOOKS
    block->state = begin_background_thread();
    block->default_stack = stack_size == 0;
#endif
    return true;
  });
  if (!prepared) {
    CloseHandle(reinterpret_cast<HANDLE>(handle));
    return 0;
  }
#if TIDELOOM_TEST_HOOKS
  const bool handed = block->default_stack && test_clock_in_use() && hand_to_parked_thread(block.get());
#else
  constexpr bool handed = false;
#endif
  if (!handed && !start_detached(stack_size, block.get())) {
#if TIDELOOM_TEST_HOOKS
    abandon_background_thread(*block->state);
#endif
    CloseHandle(reinterpret_cast<HANDLE>(handle));
    return 0;
  }
  block.release();
  if (thread_id != nullptr) *thread_id = id;
  return handle;
}

BOOL CloseHandle(HANDLE handle) {
  const auto value = reinterpret_cast<std::uintptr_t>(handle);
  {
    std::lock_guard lock(handles().mutex);
    if (handles().table.erase(value)) return TRUE;
  }
  return close_waitable_timer(value) ? TRUE : FALSE;
}

#if TIDELOOM_TEST_HOOKS

std::size_t tideloom::test_kit::open_thread_handles() {
  std::lock_guard lock(handles().mutex);
  return handles().table.size();
}

std::size_t tideloom::test_kit::live_background_threads() { return count_background_threads(); }

std::size_t tideloom::platform::parked_threads() {
  std::lock_guard lock(parked.lock);
  return parked.count;
}

#endif
