// Fails each allocation that a spawn makes, one per run, in a fresh process
// each time: the first spawn of a process, a spawn that reuses a record, a
// spawn that waits for admission. Whatever fails, the caller gets a standard
// exception or a task that ends as cancelled, and nothing stays in use, parked
// or locked.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <exception>
#include <iostream>
#include <functional>
#include <string>
#include <thread>

#include "child_process.h"
#include "replaced_new.h"
#include "runtime_fixture.h"
#include "testing.h"

using namespace runtime_test;
using tideloom::test_support::fail_nth_allocation_on_this_thread;
using tideloom::test_support::stop_failing_allocations;

namespace {

constexpr int passed = 0;
constexpr int broken = 1;
constexpr int beyond_the_last_allocation = 2;

// Big enough that std::function keeps it on the heap: copying a body allocates.
using ballast = std::array<char, 96>;

// A root that spawns a child; both hand work to a thread and join.
std::function<void()> family_body() {
  return [padding = ballast{}] {
    task_options_t{}.spawn([padding] {
      run_blocking([] {});
      join();
    });
    run_blocking([] {});
    join();
  };
}

// Waits, within the bound, until every background thread has ended.
bool no_background_thread_left() {
  return static_cast<bool>(
      wait_until([] { return tideloom::test_kit::live_background_threads() == 0; },
                 "every background thread to end"));
}

// Lets every thread end and dispatches what they posted, until nothing is in
// use; false when tasks are left parked with nothing that could resume them.
bool settle_everything() {
  for (int round = 0; round < 10'000; ++round) {
    if (!no_background_thread_left()) return false;
    dispatch_queued();
    if (records_in_use() == 0 && tideloom::test_kit::live_background_threads() == 0) return true;
  }
  return false;
}

// What must hold after a spawn during which one allocation failed.
int check_aftermath(const std::string& outcome) {
  std::vector<std::string> faults;
  if (outcome == "a non-standard exception") faults.push_back("spawn threw " + outcome);
  if (current_task != nullptr) faults.push_back("current_task is left set");
  if (!tideloom::test_support::registry_lock_free()) faults.push_back("registry_lock is held");
  if (!settle_everything()) {
    faults.push_back(std::to_string(records_in_use()) + " records stay in use, parked for ever");
  }
  for (const auto& record : task_registry()) {
    if (record->fiber == nullptr) faults.push_back("a record without a fiber is in the registry");
    if (record->in_thread) faults.push_back("a record is left marked as in a thread");
    if (!record->in_use && (record->prev || record->next)) faults.push_back("a free record is linked");
  }
  if (tideloom::test_kit::live_fibers() != task_registry().size()) {
    faults.push_back("fibers live that no record owns");
  }
  if (tideloom::test_kit::open_thread_handles() != 0) faults.push_back("thread handles left open");
  bool ran_again = false;
  spawn_root(1, 0, [&ran_again] {
    run_blocking([] {});
    ran_again = true;
  });
  if (!settle_everything() || !ran_again) faults.push_back("a later spawn does not run to its end");
  for (const auto& fault : faults) std::fprintf(stderr, "%s (spawn ended by %s)\n", fault.c_str(), outcome.c_str());
  return faults.empty() ? passed : broken;
}

std::string describe(const std::exception_ptr& thrown) {
  if (!thrown) return "returning";
  try {
    std::rethrow_exception(thrown);
  } catch (const std::bad_alloc&) {
    return "std::bad_alloc";
  } catch (const std::exception& error) {
    return std::string("a standard exception: ") + error.what();
  } catch (...) {
    return "a non-standard exception";
  }
}

// Arms the n-th allocation of `spawn_once` to fail, lets go of whatever the
// scenario holds back with `release`, and checks what follows.
int fail_nth(std::size_t nth, const std::function<void()>& spawn_once,
             const std::function<void()>& release = [] {}) {
  std::exception_ptr thrown;
  fail_nth_allocation_on_this_thread(nth);
  try {
    spawn_once();
  } catch (...) {
    thrown = std::current_exception();
  }
  const bool failed = stop_failing_allocations();
  release();
  const int result = check_aftermath(describe(thrown));
  if (result != passed) return result;
  return failed ? passed : beyond_the_last_allocation;
}

// Runs `scenario(n)` in a fresh process for n = 1, 2, ... until the n-th
// allocation lies beyond the last one the spawn makes.
void fail_every_allocation_in_turn(const std::function<int(std::size_t)>& scenario) {
  std::size_t nth = 1;
  for (;; ++nth) {
    const auto end = reliability::run_in_child([&] { return scenario(nth); }, 30);
    if (end.exit_code == beyond_the_last_allocation) break;
    EXPECT_EQ(end.exit_code, passed) << "failing allocation " << nth << ": the child " << end.how;
    if (end.exit_code != passed && end.exit_code != broken) break;
    ASSERT_LT(nth, 10'000u) << "the spawn never stops allocating";
  }
  std::cout << "failed each of " << nth - 1 << " allocations in turn\n";
  EXPECT_GT(nth, 1u) << "the spawn allocated nothing";
}

}  // namespace

TEST(spawn_allocation_failure, in_the_first_spawn_of_the_process) {
  fail_every_allocation_in_turn([](std::size_t nth) {
    return fail_nth(nth, [] { spawn_root(1, 0, family_body()); });
  });
}

TEST(spawn_allocation_failure, in_a_spawn_that_reuses_records) {
  fail_every_allocation_in_turn([](std::size_t nth) {
    spawn_root(1, 0, family_body());
    if (!settle_everything()) return broken;
    return fail_nth(nth, [] { spawn_root(1, 0, family_body()); });
  });
}

TEST(spawn_allocation_failure, in_a_spawn_that_waits_for_admission) {
  fail_every_allocation_in_turn([](std::size_t nth) {
    gate door;
    spawn_root(1, 0, [&door] { run_blocking(door.work()); });
    post_call([&door] { door.open(); });
    return fail_nth(nth, [] { spawn_root(2, 0, family_body()); }, [&door] { door.open(); });
  });
}

TEST(blocking_thread_allocation_failure, keeps_a_lost_resume_without_memory_for_the_next_message) {
  const auto end = reliability::run_in_child(
      [] {
        bool resumed = false;
        spawn_root(1, 0, [&resumed] {
          // The resume's post fails, and so does the thread's next allocation.
          run_blocking([] {
            tideloom::test_kit::fail_next_posts(1);
            fail_nth_allocation_on_this_thread(1);
          });
          resumed = true;
        });
        if (!no_background_thread_left()) return broken;
        PostMessageW(get_fiber_window(), WM_TASK_SCHEDULE, 0, 0);
        pump_until([&resumed] { return resumed; });
        return settle_everything() ? passed : broken;
      },
      30);
  EXPECT_EQ(end.exit_code, passed) << "the child " << end.how;
}
