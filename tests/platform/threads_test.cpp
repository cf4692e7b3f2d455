/*
 * Checks Win32-style thread starts, handle closing and the reuse of system threads. The first
 * tests hold a started thread between two latches, so handle and thread counts can be read at
 * known moments. The last one runs pairs of starts under the test clock and compares the system
 * threads they ran on, after the first start has left some state behind. Records passed to a
 * thread live on the test's stack, so a test waits for the background count to fall to zero before
 * it returns.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <latch>
#include <thread>

#include "bounded_wait.h"
#include "testing.h"
#include "thread_reuse.h"
#include "win32_layer.h"

namespace {

using tideloom::test_kit::live_background_threads;
using tideloom::test_kit::open_thread_handles;

// Serves one run of the procedure: a latch can't be raised again, so a second start needs a fresh
// handshake.
struct handshake {
  std::latch started{1};
  std::latch release{1};
  std::atomic<int> runs{0};
};

unsigned wait_for_release(void* raw) {
  auto* self = static_cast<handshake*>(raw);
  self->runs.fetch_add(1);
  self->started.count_down();
  self->release.wait();
  return 0;
}

void wait_until_no_background_thread() {
  EXPECT_TRUE(tideloom::test_support::wait_until([] { return live_background_threads() == 0; },
                                                 "every background thread to end"));
}

TEST(threads, a_started_thread_runs_at_once_and_counts_until_its_procedure_returns) {
  handshake shake;
  unsigned id = 0;
  const std::uintptr_t handle = _beginthreadex(nullptr, 0, wait_for_release, &shake, 0, &id);
  ASSERT_NE(handle, 0u);
  EXPECT_NE(id, 0u);
  // The count is already 1 before `started` is waited for, so it rises with the start itself. It
  // can't fall yet, as `release` still holds the procedure.
  EXPECT_EQ(live_background_threads(), 1u);
  shake.started.wait();
  EXPECT_EQ(open_thread_handles(), 1u);
  EXPECT_TRUE(CloseHandle(reinterpret_cast<HANDLE>(handle)));
  EXPECT_EQ(open_thread_handles(), 0u) << "closing never waits for the thread";
  EXPECT_EQ(live_background_threads(), 1u);
  shake.release.count_down();
  wait_until_no_background_thread();
  EXPECT_EQ(shake.runs.load(), 1);
}

TEST(threads, close_handle_refuses_what_it_did_not_hand_out) {
  handshake shake;
  // Opened beforehand, so the procedure runs straight through with nobody to release it.
  shake.release.count_down();
  const std::uintptr_t handle = _beginthreadex(nullptr, 64 * 1024, wait_for_release, &shake, 0, nullptr);
  ASSERT_NE(handle, 0u);
  ASSERT_TRUE(CloseHandle(reinterpret_cast<HANDLE>(handle)));
  // Zero, a handle already closed, its neighbour and an arbitrary number are all to be refused.
  for (const std::uintptr_t bogus : {std::uintptr_t{0}, handle, handle + 1, std::uintptr_t{42}}) {
    EXPECT_FALSE(CloseHandle(reinterpret_cast<HANDLE>(bogus))) << std::hex << bogus;
  }
  wait_until_no_background_thread();
}

TEST(threads, a_start_fails_without_running_anything_when_armed_or_misused) {
  handshake shake;
  int security = 0;
  // The one armed failure is used up by the first, otherwise valid call. The three after it must
  // fail by their own arguments: security attributes, non-zero flags and a null procedure.
  tideloom::test_kit::fail_next_thread_starts(1);
  EXPECT_EQ(_beginthreadex(nullptr, 0, wait_for_release, &shake, 0, nullptr), 0u);
  EXPECT_EQ(_beginthreadex(&security, 0, wait_for_release, &shake, 0, nullptr), 0u);
  EXPECT_EQ(_beginthreadex(nullptr, 0, wait_for_release, &shake, 4, nullptr), 0u);
  EXPECT_EQ(_beginthreadex(nullptr, 0, nullptr, &shake, 0, nullptr), 0u);
  EXPECT_EQ(live_background_threads(), 0u);
  EXPECT_EQ(open_thread_handles(), 0u);
  EXPECT_EQ(shake.runs.load(), 0);
}

// One start under the test clock: the system thread it ran on, whether it found
// itself a fiber, and what it leaves behind on that thread for the next start.
struct start_on_record {
  void (*leave)();
  std::atomic<pid_t> system_thread{0};
  // Starts as true so that a procedure that never ran fails the check too.
  std::atomic<bool> found_a_fiber{true};
};

unsigned note_thread_and_leave(void* raw) {
  auto* self = static_cast<start_on_record*>(raw);
  self->system_thread = gettid();
  // Looked at before `leave` runs, since `leave` may itself turn the thread into a fiber.
  self->found_a_fiber = IsThreadAFiber() != FALSE || GetFiberData() != nullptr;
  self->leave();
  return 0;
}

void wait_until_parked(std::size_t count) {
  ASSERT_TRUE(tideloom::test_support::wait_until(
      [count] { return tideloom::platform::parked_threads() == count; }, "the thread to park"));
}

CRITICAL_SECTION section;
int fiber_data = 0;

TEST(threads, under_the_test_clock_the_next_start_reuses_a_thread_only_when_it_starts_there_fresh) {
  tideloom::test_kit::use_test_clock();
  InitializeCriticalSection(&section);
  // Order matters: the thread that leaves `section` held never gives it up, so a case that enters
  // it on another thread has to come earlier.
  const struct {
    const char* left_behind;
    void (*leave)();
    bool reused;
  } cases[] = {
      {"nothing", [] {}, true},
      {"a critical section entered twice and left twice",
       [] {
         EnterCriticalSection(&section);
         EnterCriticalSection(&section);
         // A critical section counts its entries, so one leave would still keep it owned.
         LeaveCriticalSection(&section);
         LeaveCriticalSection(&section);
       },
       true},
      {"a fiber turned back into a thread",
       [] {
         ConvertThreadToFiber(&fiber_data);
         ConvertFiberToThread();
       },
       true},
      {"a critical section held", [] { EnterCriticalSection(&section); }, false},
      {"a fiber", [] { ConvertThreadToFiber(&fiber_data); }, false},
      {"a queue, owned by posting a quit", [] { PostQuitMessage(0); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.left_behind);
    start_on_record first{c.leave};
    start_on_record second{[] {}};
    unsigned first_id = 0;
    unsigned second_id = 0;
    const std::uintptr_t first_handle = _beginthreadex(nullptr, 0, note_thread_and_leave, &first, 0, &first_id);
    ASSERT_NE(first_handle, 0u);
    wait_until_no_background_thread();
    // Having ended and being parked are waited for separately; a second start made in between
    // might not find the thread.
    if (c.reused) wait_until_parked(1);
    const std::uintptr_t second_handle =
        _beginthreadex(nullptr, 0, note_thread_and_leave, &second, 0, &second_id);
    ASSERT_NE(second_handle, 0u);
    wait_until_no_background_thread();
    // Exactly one: either the same thread parked again, or just the second one because the first
    // was not kept.
    wait_until_parked(1);
    EXPECT_EQ(second.system_thread == first.system_thread, c.reused);
    // Ids and handles belong to a start, so they differ even when the system thread is the same.
    EXPECT_NE(second_id, first_id);
    EXPECT_NE(second_handle, first_handle);
    EXPECT_FALSE(second.found_a_fiber);
    EXPECT_TRUE(CloseHandle(reinterpret_cast<HANDLE>(first_handle)));
    EXPECT_TRUE(CloseHandle(reinterpret_cast<HANDLE>(second_handle)));
  }
}

}  // namespace
