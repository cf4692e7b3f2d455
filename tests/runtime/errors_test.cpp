/*
 * Makes spawns and blocking work fail for want of a fiber, a thread or an admission wait, and
 * checks the code, category and message of the std::system_error that comes out. Each table case
 * returns the error it caught, and a plain spawn after it shows that the runtime still works. Two
 * further tests cover empty bodies, which are refused before an observer hears of them, and
 * replacing the failure handler between failing tasks. The cases that force a fiber or thread
 * shortage use test hooks and are left out on Windows.
 */
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include "runtime_fixture.h"

#ifndef _WIN32
#include "testing.h"
#endif

using namespace runtime_test;

namespace {

struct caught_error {
  std::error_code code;
  std::string what;
};

// What `attempt` threw as a std::system_error; nothing when it threw none.
std::optional<caught_error> system_error_of(const std::function<void()>& attempt) {
  try {
    attempt();
  } catch (const std::system_error& error) {
    // Copied out, since the exception object may be gone once the handler is left.
    return caught_error{error.code(), error.what()};
  }
  return std::nullopt;
}

// Fills every admission wait behind a held group 1, then tries one spawn more.
std::optional<caught_error> a_spawn_past_the_admission_waits() {
  std::optional<caught_error> caught;
  gate door;
  hold_group_1_at_priority(door, 0);
  // Each of these spawns waits for admission without returning, so the next posted call runs from
  // inside that wait and the waits pile up to max_admission_waits.
  for (int i = 0; i < max_admission_waits; ++i) {
    post_call([] { spawn_root(2, 0, [] {}); });
  }
  post_call([&] {
    caught = system_error_of([] { spawn_root(2, 0, [] {}); });
    // Opened only after the extra spawn was tried: opening earlier could admit the waiters and
    // leave room for it.
    door.open();
  });
  pump_until_all_ended();
  return caught;
}

#ifndef _WIN32
std::optional<caught_error> blocking_work_without_a_thread() {
  std::optional<caught_error> caught;
  spawn_root(1, 0, [&] {
    // Armed inside the task, right before the call, so that the thread start of run_blocking is
    // the one that fails.
    tideloom::test_kit::fail_next_thread_starts(1);
    caught = system_error_of([] { run_blocking([] {}); });
  });
  pump_until_all_ended();
  return caught;
}
#endif

// Counts accepted and refused spawns together, so that zero means the observer heard of no spawn
// at all.
struct heard_spawns final : task_observer {
  int spawned_or_refused = 0;
  void spawned(task_view, task_view) noexcept override { ++spawned_or_refused; }
  void spawn_refused(task_view, std::uint32_t, std::int32_t) noexcept override {
    ++spawned_or_refused;
  }
};

int failures_heard_by_first = 0;
int failures_heard_by_second = 0;

void spawn_a_failing_task() {
  spawn_root(1, 0, [] { throw std::runtime_error("fails"); });
  pump_until_all_ended();
}

}  // namespace

class errors_test : public runtime_fixture {};

TEST_F(errors_test, each_missing_resource_has_its_own_code_and_still_means_try_again) {
  const struct {
    const char* name;
    std::function<std::optional<caught_error>()> fail;
    tideloom::errc code;
    const char* what;
  } cases[] = {
#ifndef _WIN32
      // First, while the registry holds no free record that the spawn could reuse.
      {"no fiber for the task",
       [] {
         tideloom::test_kit::fail_next_fiber_creations(1);
         return system_error_of([] { spawn_root(1, 0, [] {}); });
       },
       tideloom::errc::no_fiber, "CreateFiber failed: no fiber for a new task"},
      {"no fiber for the thread to enter it from",
       [] {
         tideloom::test_kit::fail_next_thread_conversions(1);
         return system_error_of([] { spawn_root(1, 0, [] {}); });
       },
       tideloom::errc::no_fiber, "ConvertThreadToFiber failed: cannot enter a task"},
      {"no thread for blocking work", blocking_work_without_a_thread, tideloom::errc::no_thread,
       "_beginthreadex failed: no thread for blocking work"},
#endif
      {"too many admission waits", a_spawn_past_the_admission_waits,
       tideloom::errc::too_many_admission_waits,
       "spawn refused: too many spawns already wait for admission"},
  };
  const std::string try_again =
      std::make_error_code(std::errc::resource_unavailable_try_again).message();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<caught_error> caught = c.fail();
    ASSERT_TRUE(caught.has_value()) << "no std::system_error";
    EXPECT_EQ(caught->code, c.code);
    EXPECT_EQ(&caught->code.category(), &runtime_category());
    // Comparing with a std::errc goes through the category's mapping to a condition, so this can
    // hold beside the exact runtime code checked above.
    EXPECT_EQ(caught->code, std::errc::resource_unavailable_try_again)
        << "a caller testing for the condition it had before still hears it";
    // std::system_error appends ": " and the code's message to the text it is given, so each
    // runtime code must carry the same message as the generic condition.
    EXPECT_EQ(caught->what, std::string{c.what} + ": " + try_again) << "the message is as before";
    bool ran = false;
    spawn_root(1, 0, [&] { ran = true; });
    EXPECT_TRUE(ran) << "the next spawn runs";
  }
}

TEST_F(errors_test, an_empty_body_is_refused_at_the_call_and_changes_nothing) {
  heard_spawns heard;
  observing watched{heard};
  EXPECT_THROW(spawn_root(1, 0, std::function<void()>{}), std::invalid_argument);
  EXPECT_EQ(heard.spawned_or_refused, 0);
  std::int32_t root_tree = 0;
  std::string child_refusal;
  spawn_root(1, 0, [&] {
    root_tree = this_task().tree();
    try {
      // A null function pointer is the other form of empty body. The error is caught inside the
      // root, since letting it out would make the root itself fail.
      task_options_t{}.spawn(static_cast<void (*)()>(nullptr));
    } catch (const std::invalid_argument& error) {
      child_refusal = error.what();
    }
  });
  pump_until_all_ended();
  EXPECT_EQ(root_tree, 2) << "the refused spawn took no tree number";
  EXPECT_FALSE(child_refusal.empty()) << "a child's empty body is refused as a root's";
  EXPECT_EQ(heard.spawned_or_refused, 1) << "only the root was spawned";
}

TEST_F(errors_test, the_failure_handler_may_be_replaced_after_tasks_ran_and_from_any_thread) {
  set_failure_handler([](task_view, std::exception_ptr) { ++failures_heard_by_first; });
  spawn_a_failing_task();
  set_failure_handler([](task_view, std::exception_ptr) { ++failures_heard_by_second; });
  spawn_a_failing_task();
  // Joined before the third failure, so the removal is in force by then: the three failures meet
  // the first handler, the second and none, which gives counts of 1 and 1.
  std::thread{[] { set_failure_handler(nullptr); }}.join();
  spawn_a_failing_task();
  EXPECT_EQ(failures_heard_by_first, 1);
  EXPECT_EQ(failures_heard_by_second, 1) << "removed from another thread, it heard no more";
}
