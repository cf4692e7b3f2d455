#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

#include "bounded_wait.h"
#include "testing.h"
#include "win32_layer.h"

namespace {

using tideloom::test_kit::live_background_threads;
using tideloom::test_kit::open_thread_handles;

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
  shake.release.count_down();
  const std::uintptr_t handle = _beginthreadex(nullptr, 64 * 1024, wait_for_release, &shake, 0, nullptr);
  ASSERT_NE(handle, 0u);
  ASSERT_TRUE(CloseHandle(reinterpret_cast<HANDLE>(handle)));
  for (const std::uintptr_t bogus : {std::uintptr_t{0}, handle, handle + 1, std::uintptr_t{42}}) {
    EXPECT_FALSE(CloseHandle(reinterpret_cast<HANDLE>(bogus))) << std::hex << bogus;
  }
  wait_until_no_background_thread();
}

TEST(threads, a_start_fails_without_running_anything_when_armed_or_misused) {
  handshake shake;
  int security = 0;
  tideloom::test_kit::fail_next_thread_starts(1);
  EXPECT_EQ(_beginthreadex(nullptr, 0, wait_for_release, &shake, 0, nullptr), 0u);
  EXPECT_EQ(_beginthreadex(&security, 0, wait_for_release, &shake, 0, nullptr), 0u);
  EXPECT_EQ(_beginthreadex(nullptr, 0, wait_for_release, &shake, 4, nullptr), 0u);
  EXPECT_EQ(_beginthreadex(nullptr, 0, nullptr, &shake, 0, nullptr), 0u);
  EXPECT_EQ(live_background_threads(), 0u);
  EXPECT_EQ(open_thread_handles(), 0u);
  EXPECT_EQ(shake.runs.load(), 0);
}

}  // namespace
