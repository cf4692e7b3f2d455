/*
 * Checks that a fiber that overflows its stack is stopped by a guard, and that a parked fiber
 * costs little memory. The death test recurses on one fiber until it faults; a signal handler then
 * compares the fault address with the place where the guard should be and lets the default action
 * kill the process only if they agree. The cost test parks many fibers and compares the process's
 * mappings and resident bytes before and after.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstddef>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "process_memory.h"
#include "win32_layer.h"

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#else
#define RUNNING_ON_VALGRIND 0
#endif

// The overflow must reach the kernel's default action, not a sanitizer's report.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __asan_default_options() { return "handle_segv=0"; }
#endif
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_options() { return "handle_segv=0"; }
#endif

namespace {

// The volatile frame is read after the inner call returns, so every level has to keep its 4096
// bytes and the recursion cannot become a loop. The depth limit only gives it a formal end; the
// stack runs out long before.
std::size_t descend(std::size_t depth) {
  if (depth == std::numeric_limits<std::size_t>::max()) return 0;
  volatile char frame[4096];
  frame[0] = static_cast<char>(depth);
  return descend(depth + 1) + static_cast<std::size_t>(frame[0]);
}

constexpr std::uintptr_t reservation = std::uintptr_t{1} << 20;
// first_frame lies a little below the real top of the stack, and the fault may land anywhere in
// the frame that crosses the end, so the match allows 16 KiB either way.
constexpr std::uintptr_t slack = 16 * 1024;
std::uintptr_t stack_top = 0;

void overflow(LPVOID) {
  volatile char first_frame = 0;
  stack_top = reinterpret_cast<std::uintptr_t>(&first_frame);
  descend(0);
}

// Lets the fault take its default course only when it hit the fiber's own
// guard, just below its reservation; a fault anywhere else means the overflow
// ran on through memory that should have stopped it.
void check_fault_address(int, siginfo_t* info, void*) {
  const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  const std::uintptr_t guard = stack_top - reservation;
  // Exit code 3 is not a death by signal, so the parent's expectation fails for a fault in the
  // wrong place.
  if (address + slack < guard || address > guard + slack) _exit(3);
  // Returning runs the faulting instruction again; it faults once more and now meets the default
  // action, which ends the process with SIGSEGV.
  signal(SIGSEGV, SIG_DFL);
}

void overflow_one_of_two_fibers() {
  static char alternate_stack[64 * 1024];
  stack_t alternate{};
  alternate.ss_sp = alternate_stack;
  alternate.ss_size = sizeof alternate_stack;
  // The handler cannot run on the stack that has just overflowed, so it gets one of its own, which
  // SA_ONSTACK selects.
  sigaltstack(&alternate, nullptr);
  struct sigaction action {};
  action.sa_sigaction = check_fault_address;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigaction(SIGSEGV, &action, nullptr);
  ConvertThreadToFiber(nullptr);
  LPVOID overflowing = CreateFiber(0, overflow, nullptr);
  // Mapped next, so most likely right below: without a guard the overflow would run into it.
  LPVOID neighbour = CreateFiber(0, overflow, nullptr);
  (void)neighbour;
  SwitchToFiber(overflowing);
}

TEST(fiber_stack_death, an_overflowing_fiber_dies_at_its_guard_page) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(overflow_one_of_two_fibers(), ::testing::KilledBySignal(SIGSEGV), "");
}

std::size_t count_mappings() { return tideloom::test_support::read_memory_use().mappings; }

std::size_t resident_bytes() { return tideloom::test_support::read_memory_use().resident_bytes; }

struct parker {
  LPVOID main;
};

void park_at_once(LPVOID raw) {
  while (true) SwitchToFiber(static_cast<parker*>(raw)->main);
}

TEST(fiber_stack, a_parked_fiber_costs_at_most_two_mappings_and_eight_kib) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "sanitizers widen every frame and map shadow memory";
#endif
  if (RUNNING_ON_VALGRIND) GTEST_SKIP() << "valgrind keeps memory of its own";
  constexpr std::size_t fibers = 256;
  parker state{ConvertThreadToFiber(nullptr)};
  std::vector<LPVOID> parked;
  // Reserved before the first measurement, so that the vector does not reallocate between the two.
  parked.reserve(fibers);
  const std::size_t mappings_before = count_mappings();
  const std::size_t resident_before = resident_bytes();
  for (std::size_t i = 0; i < fibers; ++i) {
    parked.push_back(CreateFiber(0, park_at_once, &state));
    ASSERT_NE(parked.back(), nullptr);
    // Each fiber runs once, so that the stack pages it touches by starting and parking are part of
    // the measured cost.
    SwitchToFiber(parked.back());
  }
  const std::size_t mappings_after = count_mappings();
  const std::size_t resident_after = resident_bytes();
  EXPECT_LE(mappings_after - mappings_before, 2 * fibers);
  // For 256 fibers the limits come to 512 mappings and 2 MiB.
  EXPECT_LE(resident_after - resident_before, 8 * 1024 * fibers);
  for (LPVOID fiber : parked) DeleteFiber(fiber);
  ConvertFiberToThread();
}

}  // namespace
