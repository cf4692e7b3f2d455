// task_handle::running() is the one call on a handle that blocking work may make:
// it reads nothing that the UI thread writes without ordering, as TSan checks.
#include <atomic>
#include <thread>

#include "runtime_fixture.h"

using namespace runtime_test;

TEST_F(runtime_fixture, running_asked_from_blocking_work_sees_another_task_end) {
  gate door;
  const task_handle other = task_options_t{1, 0, false}.spawn([&door] { run_blocking(door.work()); });
  std::atomic<bool> running_at_first{false};
  std::atomic<bool> saw_it_end{false};
  // This claim marks the other task, which ends cancelled once its work lets it go.
  spawn_root(1, 0, [&] {
    run_blocking([&] {
      running_at_first = other.running();
      door.open();
      while (other.running()) std::this_thread::yield();
      saw_it_end = true;
    });
  });
  pump_until_all_ended();
  EXPECT_TRUE(running_at_first);
  EXPECT_TRUE(saw_it_end);
  EXPECT_FALSE(other.running());
}
