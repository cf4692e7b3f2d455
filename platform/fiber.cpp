// Fibers on Boost.Context's raw context switch (make_fcontext/jump_fcontext).
#include <boost/context/detail/fcontext.hpp>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <new>

#include "faults.h"
#include "fatal.h"
#include "fiber_local.h"
#include "fiber_stack.h"
#include "testing.h"
#include "win32_layer.h"

#if defined(__SANITIZE_ADDRESS__)
#define TIDELOOM_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TIDELOOM_ASAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define TIDELOOM_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TIDELOOM_TSAN 1
#endif
#endif

#if TIDELOOM_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif
#if TIDELOOM_TSAN
#include <sanitizer/tsan_interface.h>
#endif
#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#define TIDELOOM_VALGRIND 1
#endif

namespace tideloom::platform {

constinit thread_local dispatch_frame* innermost_dispatch = nullptr;

namespace {

namespace context = boost::context::detail;

struct fiber {
  context::fcontext_t context = nullptr;
  LPFIBER_START_ROUTINE start = nullptr;
  LPVOID parameter = nullptr;
  dispatch_frame* dispatch = nullptr;
  // Empty for a converted thread, which runs on the thread's own stack.
  fiber_stack stack{};
#if TIDELOOM_ASAN
  void* asan_fake_stack = nullptr;
  const void* asan_stack_bottom = nullptr;
  std::size_t asan_stack_size = 0;
#endif
#if TIDELOOM_TSAN
  void* tsan_fiber = nullptr;
#endif
#if TIDELOOM_VALGRIND
  unsigned valgrind_stack = 0;
#endif
};

constexpr std::size_t default_stack_size = std::size_t{1} << 20;
constexpr std::size_t minimum_stack_size = std::size_t{64} << 10;
// The fiber's record lives at the top of its own stack: no heap allocation, and
// it shares the page that the fiber's first frames touch anyway.
constexpr std::size_t record_room = (sizeof(fiber) + 63) / 64 * 64;

constinit thread_local fiber* running = nullptr;
constinit thread_local fiber converted_thread{};

#if TIDELOOM_TEST_HOOKS
std::atomic<std::size_t> fibers_alive{0};
#endif

// Tells the sanitizers that the stack is about to change under them.
inline void begin_switch([[maybe_unused]] fiber* from, [[maybe_unused]] fiber* to) noexcept {
#if TIDELOOM_ASAN
  __sanitizer_start_switch_fiber(&from->asan_fake_stack, to->asan_stack_bottom,
                                 to->asan_stack_size);
#endif
#if TIDELOOM_TSAN
  __tsan_switch_to_fiber(to->tsan_fiber, 0);
#endif
}

// Runs first on the arriving side. AddressSanitizer reports the bounds of the
// stack we came from, which is how a converted thread's stack becomes known.
inline void end_switch([[maybe_unused]] fiber* self, [[maybe_unused]] fiber* came_from) noexcept {
#if TIDELOOM_ASAN
  __sanitizer_finish_switch_fiber(self->asan_fake_stack, &came_from->asan_stack_bottom,
                                  &came_from->asan_stack_size);
#endif
}

// A switch through a call that returns on the other fiber's stack mispredicts
// every return: the return stack buffer holds the other side's address. On
// x86-64 the switch is entered by a jump (SwitchToFiber tail-calls it) and left
// by an indirect jump, so no return crosses stacks, as in jump_fcontext itself.
// On arrival it stores the departed side's context into the fiber that side
// passed as data, at offset 0. AddressSanitizer must hear of each arrival, and
// a shadow stack (__CET__) of each return, so those builds take the plain call.
#if defined(__x86_64__) && defined(__ELF__) && !defined(__CET__) && !TIDELOOM_ASAN
#define TIDELOOM_SWITCH_BY_JUMP 1
extern "C" void tideloom_switch_context(context::fcontext_t to, fiber* from) noexcept;
asm(R"(
  .text
  .p2align 4
  .globl tideloom_switch_context
  .hidden tideloom_switch_context
  .type tideloom_switch_context, @function
tideloom_switch_context:
  .cfi_startproc
  subq $8, %rsp
  .cfi_adjust_cfa_offset 8
  call jump_fcontext@PLT
  movq %rax, (%rdx)
  addq $8, %rsp
  .cfi_adjust_cfa_offset -8
  popq %r8
  .cfi_adjust_cfa_offset -8
  .cfi_register %rip, %r8
  jmp *%r8
  .cfi_endproc
  .size tideloom_switch_context, .-tideloom_switch_context
)");
static_assert(offsetof(fiber, context) == 0, "the switch stores the context at offset 0");
#endif

inline void switch_context(fiber* from, fiber* to) noexcept {
#if TIDELOOM_SWITCH_BY_JUMP
  tideloom_switch_context(to->context, from);
#else
  const context::transfer_t back = context::jump_fcontext(to->context, from);
  auto* const came_from = static_cast<fiber*>(back.data);
  came_from->context = back.fctx;
  end_switch(from, came_from);
#endif
}

void enter_fiber(context::transfer_t arrival) noexcept {
  auto* came_from = static_cast<fiber*>(arrival.data);
  came_from->context = arrival.fctx;
  fiber* self = running;
  end_switch(self, came_from);
  self->start(self->parameter);
  die("a fiber's start routine returned; a fiber must switch away for good instead");
}

}  // namespace
}  // namespace tideloom::platform

using tideloom::platform::converted_thread;
using tideloom::platform::fiber;
using tideloom::platform::running;

BOOL IsThreadAFiber() { return running != nullptr ? TRUE : FALSE; }

LPVOID GetFiberData() { return running != nullptr ? running->parameter : nullptr; }

LPVOID ConvertThreadToFiber(LPVOID parameter) {
  using namespace tideloom::platform;
  if (running != nullptr) return nullptr;
#if TIDELOOM_TEST_HOOKS
  if (take_fault(fault::thread_conversion)) return nullptr;
#endif
  converted_thread = fiber{};
  converted_thread.parameter = parameter;
#if TIDELOOM_TSAN
  converted_thread.tsan_fiber = __tsan_get_current_fiber();
#endif
  running = &converted_thread;
  return &converted_thread;
}

BOOL ConvertFiberToThread() {
  if (running != &converted_thread) return FALSE;
  running = nullptr;
  return TRUE;
}

LPVOID CreateFiber(SIZE_T stack_size, LPFIBER_START_ROUTINE start, LPVOID parameter) {
  using namespace tideloom::platform;
  if (start == nullptr) return nullptr;
#if TIDELOOM_TEST_HOOKS
  if (take_fault(fault::fiber_creation)) return nullptr;
#endif
  const std::size_t wanted =
      stack_size == 0 ? default_stack_size : std::max(stack_size, minimum_stack_size);
  const auto stack = reserve_stack(wanted);
  if (!stack) return nullptr;
  unsigned char* const record_at = stack->top() - record_room;
  auto* created = ::new (static_cast<void*>(record_at)) fiber{};
  created->start = start;
  created->parameter = parameter;
  created->stack = *stack;
  const auto usable = static_cast<std::size_t>(record_at - stack->bottom());
  created->context = context::make_fcontext(record_at, usable, enter_fiber);
#if TIDELOOM_ASAN
  created->asan_stack_bottom = stack->bottom();
  created->asan_stack_size = usable;
#endif
#if TIDELOOM_TSAN
  created->tsan_fiber = __tsan_create_fiber(0);
#endif
#if TIDELOOM_VALGRIND
  created->valgrind_stack = VALGRIND_STACK_REGISTER(stack->bottom(), record_at);
#endif
#if TIDELOOM_TEST_HOOKS
  fibers_alive.fetch_add(1, std::memory_order_relaxed);
#endif
  return created;
}

LPVOID CreateFiberEx(SIZE_T, SIZE_T reserve_size, DWORD flags, LPFIBER_START_ROUTINE start,
                     LPVOID parameter) {
  if (flags != 0) return nullptr;
  return CreateFiber(reserve_size, start, parameter);
}

void SwitchToFiber(LPVOID target) {
  using namespace tideloom::platform;
  fiber* const from = running;
  auto* const to = static_cast<fiber*>(target);
  if (from == to) return;
  if (from == nullptr) die("SwitchToFiber called on a thread that is not a fiber");
  from->dispatch = innermost_dispatch;
  innermost_dispatch = to->dispatch;
  running = to;
  begin_switch(from, to);
  switch_context(from, to);
}

void DeleteFiber(LPVOID handle) {
  using namespace tideloom::platform;
  auto* const doomed = static_cast<fiber*>(handle);
  if (doomed == nullptr) return;
  if (doomed == running) die("DeleteFiber called on the running fiber");
  if (doomed == &converted_thread)
    die("DeleteFiber called on a converted thread; ConvertFiberToThread undoes it");
  const fiber_stack stack = doomed->stack;
#if TIDELOOM_TSAN
  __tsan_destroy_fiber(doomed->tsan_fiber);
#endif
#if TIDELOOM_VALGRIND
  VALGRIND_STACK_DEREGISTER(doomed->valgrind_stack);
#endif
  doomed->~fiber();
#if TIDELOOM_ASAN
  // The parked frames stay poisoned; memory mapped here later must start clean.
  ASAN_UNPOISON_MEMORY_REGION(stack.bottom(), static_cast<std::size_t>(stack.top() - stack.bottom()));
#endif
  release_stack(stack);
#if TIDELOOM_TEST_HOOKS
  fibers_alive.fetch_sub(1, std::memory_order_relaxed);
#endif
}

#if TIDELOOM_TEST_HOOKS
std::size_t tideloom::test_kit::live_fibers() {
  return tideloom::platform::fibers_alive.load(std::memory_order_relaxed);
}
#endif
