#include "internal/operations.h"

namespace __cxxabiv1 {
struct __cxa_eh_globals;
extern "C" __cxa_eh_globals* __cxa_get_globals() noexcept;
}  // namespace __cxxabiv1

namespace tideloom {

namespace {

#if defined(__ARM_EABI_UNWINDER__)
#error "the ARM EH ABI keeps more per-thread exception state than exception_state mirrors"
#endif

// Mirrors the C++ runtime's per-thread exception bookkeeping: the exceptions
// being handled and the count of those thrown but not yet caught. The system's
// fiber switch leaves it with the thread, so a task parked inside a catch block
// would otherwise come back to whatever another task left there.
struct exception_state {
  void* caught_exceptions;
  unsigned int uncaught_exceptions;
};

exception_state& thread_exception_state() noexcept {
  // The lookup goes through the C++ runtime's thread-local storage: once per thread is enough.
  constinit thread_local exception_state* state = nullptr;
  if (!state) state = reinterpret_cast<exception_state*>(__cxxabiv1::__cxa_get_globals());
  return *state;
}

}  // namespace

void switch_to_fiber(LPVOID target) noexcept {
  exception_state& state = thread_exception_state();
  const exception_state own = state;
  SwitchToFiber(target);
  state = own;
}

void start_fiber_exception_state() noexcept { thread_exception_state() = {nullptr, 0}; }

}  // namespace tideloom
