// The pool of records: trimming gives back the stacks of free records above the
// count kept and leaves every handle safely stale; the stack size is chosen before
// the first spawn.
#include <stdexcept>
#include <system_error>
#include <thread>

#include <tideloom/pool.h>

#include "runtime_fixture.h"
#ifndef _WIN32
#include "testing.h"
#endif

using namespace runtime_test;

namespace {

// Checks how trimming the pool and choosing a stack size affect records, handles and later spawns.
// The tests create free records by parking tasks behind a gate and then settling them, or by
// spawning tasks that end at once, and compare what a trim returns with the number of free records
// that still had stacks. A trimmed record stays in the registry as a shell and gets a new stack
// when a later spawn takes it. The exact counts rely on each test starting with an empty registry.
class pool_test : public runtime_fixture {
 protected:
  // Spawns `count` tasks that park in blocking work until `door` opens.
  static void park_behind(gate& door, int count) {
    // The tasks share a group and priority, so a later one's claim may mark those before it; they
    // still stay in use until the gate opens, which is what forces `count` separate records.
    for (int i = 0; i < count; ++i) spawn_root(1, 0, [&door] { run_blocking(door.work()); });
  }
};

// Fills its frames down to `depth` so that the stack must hold `depth` of them.
int use_stack(int depth) {
  // Volatile keeps the writes to both ends of the 32 KiB array from being dropped, so each frame
  // really touches its stack.
  volatile char frame[32 << 10];
  frame[0] = static_cast<char>(depth);
  frame[sizeof frame - 1] = frame[0];
  // Adding after the recursive call returns keeps all the frames alive together. The result is the
  // sum of the depths, so a depth of 64 gives 2080.
  return depth == 0 ? frame[0] + frame[sizeof frame - 1] : use_stack(depth - 1) + frame[0];
}

}  // namespace

TEST_F(pool_test, trimming_gives_back_the_free_stacks_above_the_count_kept) {
  struct trim_case {
    const char* name;
    std::size_t keep;
    std::size_t given_back;
  };
  // Four records are free with stacks, so keeping 1 gives back 3. Keeping 9 must yield 0 rather
  // than wrap around in the unsigned subtraction 4 - 9.
  const trim_case cases[] = {
      {"keep none", 0, 4}, {"keep one", 1, 3}, {"keep all four", 4, 0}, {"keep more than are free", 9, 0}};
  for (const trim_case& c : cases) {
    SCOPED_TRACE(c.name);
    gate door;
    // Parking four tasks again gives stacks back to shells left by the previous case, so each case
    // starts from four.
    park_behind(door, 4);
    release_and_settle(door);
    const std::size_t records = records_made();
#ifndef _WIN32
    const std::size_t fibers = tideloom::test_kit::live_fibers();
#endif
    EXPECT_EQ(trim_task_pool(c.keep), c.given_back);
    EXPECT_EQ(trim_task_pool(c.keep), 0u) << "nothing is left above the count kept";
#ifndef _WIN32
    EXPECT_EQ(tideloom::test_kit::live_fibers(), fibers - c.given_back);
#endif
    EXPECT_EQ(verify_index(), "");
    EXPECT_EQ(records_made(), records) << "the records themselves stay";
  }
}

TEST_F(pool_test, trimmed_records_serve_later_spawns_after_those_that_kept_their_stacks) {
  gate first;
  park_behind(first, 3);
  release_and_settle(first);
  ASSERT_EQ(trim_task_pool(1), 2u);
  gate second;
  park_behind(second, 1);
  // The trim kept one stack of three, and the test expects it to be that of the first record in
  // the registry.
  const task_t* const kept = task_registry()[0].get();
  EXPECT_TRUE(kept->in_use) << "the record that kept its stack is taken first";
  // One record is in use and two are shells, so the third of these tasks needs a fourth record.
  park_behind(second, 3);
  EXPECT_EQ(records_made(), 4u) << "two shells got stacks again, one record is new";
  EXPECT_EQ(verify_index(), "");
  release_and_settle(second);
}

TEST_F(pool_test, trimming_leaves_the_tasks_in_use_alone_and_may_run_inside_a_task) {
  // A chain of four leaves four free records: two for the parked tasks, one for
  // the trimming task and one to trim.
  spawn_root(1, 0, [] {
    for (int i = 0; i < 3; ++i) task_options_t{}.spawn([] {});
  });
  pump_until_all_ended();
  ASSERT_EQ(records_made(), 4u);
  gate door;
  park_behind(door, 2);
  // A value no trim here can return, so a body that never ran would be noticed.
  std::size_t given_back = 99;
  spawn_root(1, 0, [&] { given_back = trim_task_pool(0); });
  EXPECT_EQ(given_back, 1u) << "only the record that was free, not the three in use";
  EXPECT_EQ(verify_index(), "");
  release_and_settle(door);
  // Four records are free again, but one lost its stack in the trim above, leaving three to give
  // back.
  EXPECT_EQ(trim_task_pool(0), 3u);
}

TEST_F(pool_test, a_handle_to_a_trimmed_record_stays_stale_once_the_record_serves_again) {
  const task_handle ended = task_options_t{1, 0, false}.spawn([] {});
  ASSERT_EQ(trim_task_pool(0), 1u);
  EXPECT_FALSE(ended.running());
  EXPECT_FALSE(ended.cancel());
  gate door;
  park_behind(door, 1);
  ASSERT_EQ(records_made(), 1u) << "the trimmed record serves the new task";
  EXPECT_FALSE(ended.running());
  EXPECT_FALSE(ended.cancel()) << "the old handle must not cancel the record's new task";
  // Only one task was parked, so no later claim could have set this flag; only the stale handle
  // could.
  EXPECT_FALSE(task_registry()[0]->cancelled);
  release_and_settle(door);
}

TEST_F(pool_test, trimming_is_refused_off_the_ui_thread_and_inside_an_observer_event) {
  // Leaves one free record with a stack, so that a trim wrongly let through would have something
  // to give back.
  spawn_root(1, 0, [] {});
  std::string off_thread;
  std::thread{[&] {
    try {
      trim_task_pool(0);
    } catch (const std::logic_error& refused) {
      off_thread = refused.what();
    }
  }}.join();
  // Filled only in the handler, so text here proves std::logic_error was thrown; the join above
  // makes it fit to read.
  EXPECT_FALSE(off_thread.empty());
  struct trims_in_an_event final : task_observer {
    bool refused = false;
    void finished(task_view, bool) noexcept override {
      // The event is noexcept, so a refusal that escaped it would end the process.
      try {
        trim_task_pool(0);
      } catch (const std::logic_error&) {
        refused = true;
      }
    }
  } trimmer;
  {
    observing watched{trimmer};
    spawn_root(1, 0, [] {});
  }
  EXPECT_TRUE(trimmer.refused);
  EXPECT_EQ(trim_task_pool(0), 1u) << "the refused calls gave nothing back";
}

TEST_F(pool_test, a_stack_size_chosen_before_the_first_spawn_holds_what_the_default_cannot) {
  EXPECT_EQ(task_stack_size(), default_task_stack_size);
  EXPECT_THROW(set_task_stack_size(minimum_task_stack_size - 1), std::invalid_argument);
  set_task_stack_size(4 * default_task_stack_size);
  int used = 0;
  // Two MiB of frames: past the default stack's guard page, within the chosen one.
  spawn_root(1, 0, [&used] { used = use_stack(64); });
  EXPECT_NE(used, 0);
  // A valid size this time, so the refusal comes from the spawn having already happened.
  EXPECT_THROW(set_task_stack_size(default_task_stack_size), std::logic_error);
  EXPECT_EQ(task_stack_size(), 4 * default_task_stack_size) << "the refused call changed nothing";
}

#ifndef _WIN32
TEST_F(pool_test, a_trimmed_record_that_gets_no_stack_fails_the_spawn_and_stays_free) {
  spawn_root(1, 0, [] {});
  // Without its stack the record needs a new fiber at the next spawn, which is where the injected
  // failure strikes.
  ASSERT_EQ(trim_task_pool(0), 1u);
  tideloom::test_kit::fail_next_fiber_creations(1);
  EXPECT_THROW(spawn_root(1, 0, [] {}), std::system_error);
  EXPECT_EQ(records_in_use(), 0u);
  EXPECT_EQ(verify_index(), "");
  bool ran = false;
  // Only one creation was set to fail, so this spawn succeeds, and the count of 1 below shows it
  // took the same record.
  spawn_root(1, 0, [&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_EQ(records_made(), 1u);
}
#endif
