#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <memory>
#include <mutex>

#include "faults.h"
#include "handle_table.h"
#include "out_of_memory.h"
#include "testing.h"
#include "thread_state.h"
#include "waitable_timers.h"
#include "win32_layer.h"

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
#endif
};

void* run_thread(void* raw) noexcept {
  std::unique_ptr<start_block> block(static_cast<start_block*>(raw));
#if TIDELOOM_TEST_HOOKS
  adopt_thread_state(block->state);
#endif
  block->start(block->argument);
#if TIDELOOM_TEST_HOOKS
  end_background_thread(*block->state);
#endif
  return nullptr;
}

// Starts the thread detached; false when the system refuses.
bool start_detached(unsigned stack_size, start_block* block) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  bool started = pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) == 0;
  if (started && stack_size != 0) {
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
#endif
    return true;
  });
  if (!prepared) {
    CloseHandle(reinterpret_cast<HANDLE>(handle));
    return 0;
  }
  if (!start_detached(stack_size, block.get())) {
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

#endif
