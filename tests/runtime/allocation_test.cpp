// What the hot paths allocate: a spawn that reuses a record, and entering a task
// from the thread's own stack, which converts the thread to a fiber and back.
#include <array>
#include <cstdint>
#include <memory>

#include "replaced_new.h"
#include "runtime_fixture.h"

using namespace runtime_test;
using tideloom::test_support::allocation_counter;

namespace {

enum class spawner { thread, root_from_a_task, child_of_a_task };

struct spawn_case {
  const char* name;
  spawner from;
  bool body_fits_small_buffer;
};

struct spawn_outcome {
  std::size_t allocations = 0;
  // The body's captures were gone when spawn returned, its task having ended inside.
  bool released = false;
};

// Spawns a task on the running context and returns what the spawn call allocated.
// A large body is made beforehand and handed over, so that only the runtime's
// own work counts: the record takes the body over without a copy. Its captured
// token tells whether the record still holds the body once the task has ended.
spawn_outcome one_spawn(bool body_fits_small_buffer) {
  spawn_outcome outcome;
  if (body_fits_small_buffer) {
    int runs = 0;
    const allocation_counter counter;
    task_options_t{1, 0, false}.spawn([&runs] { ++runs; });
    outcome.allocations = counter.count();
    outcome.released = true;
    return outcome;
  }
  auto token = std::make_shared<int>(0);
  std::function<void()> body = [padding = std::array<std::uintptr_t, 16>{}, token] {
    (void)padding;
  };
  const allocation_counter counter;
  task_options_t{1, 0, false}.spawn(std::move(body));
  outcome.allocations = counter.count();
  outcome.released = token.use_count() == 1;
  return outcome;
}

spawn_outcome spawn_and_count(const spawn_case& c) {
  spawn_outcome counted;
  switch (c.from) {
    case spawner::thread:
      counted = one_spawn(c.body_fits_small_buffer);
      break;
    case spawner::root_from_a_task:
      // As a click in a loop nested inside a task does: no current task, still on a fiber.
      spawn_root(1, 0, [&] {
        task_t* const host = current_task;
        current_task = nullptr;
        counted = one_spawn(c.body_fits_small_buffer);
        current_task = host;
      });
      break;
    case spawner::child_of_a_task:
      spawn_root(1, 0, [&] { counted = one_spawn(c.body_fits_small_buffer); });
      break;
  }
  pump_until([] { return records_in_use() == 0; });
  return counted;
}

}  // namespace

TEST(allocation, a_spawn_on_a_reused_record_allocates_nothing_and_its_end_releases_the_body) {
  const spawn_case cases[] = {
      {"small body from the thread", spawner::thread, true},
      {"large body from the thread", spawner::thread, false},
      {"small body, a root from a task", spawner::root_from_a_task, true},
      {"large body, a root from a task", spawner::root_from_a_task, false},
      {"small body, a child of a task", spawner::child_of_a_task, true},
      {"large body, a child of a task", spawner::child_of_a_task, false},
  };
  for (const spawn_case& c : cases) {
    SCOPED_TRACE(c.name);
    spawn_and_count(c);
    const std::size_t records = task_registry().size();
    const spawn_outcome second = spawn_and_count(c);
    EXPECT_EQ(second.allocations, 0u);
    EXPECT_TRUE(second.released) << "the ended task's record still holds its body";
    EXPECT_EQ(task_registry().size(), records) << "the second spawn should reuse records";
  }
}

TEST(allocation, entering_a_task_from_the_thread_converts_it_to_a_fiber_and_back_for_free) {
  task_t* task = nullptr;
  bool done = false;
  spawn_root(1, 0, [&] {
    task = current_task;
    while (!done) park_bare();
  });
  std::size_t counted = 0;
  {
    const allocation_counter counter;
    for (int i = 0; i < 3; ++i) enter_task(task);
    counted = counter.count();
  }
  done = true;
  enter_task(task);
  EXPECT_EQ(counted, 0u);
  EXPECT_FALSE(IsThreadAFiber());
  EXPECT_FALSE(task->in_use);
}
