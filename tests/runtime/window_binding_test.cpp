/*
 * Checks that destroying a window cancels the task trees bound to it, whether parked, waiting for
 * admission or running, and leaves other trees alone. Each test window has a heap object, found
 * through a map and deleted by the window procedure on WM_DESTROY. Bodies made by met_causes use
 * that object between parks and note the cause of the cancel_t that ends them, which the tests
 * then compare.
 */
#include <map>
#include <optional>
#include <stop_token>
#include <system_error>

#include "runtime_fixture.h"
#include "stop_wait.h"
#ifndef _WIN32
#include "testing.h"
#endif

using namespace runtime_test;
using tideloom::test_support::wait_for_stop;

namespace {

// What a bound body reaches through its window while the window lives, and
// loses when it is destroyed.
struct window_object {
  // The value is not checked; the write itself is what a memory checker would catch after the
  // delete.
  int touches = 0;
};
std::map<HWND, window_object*> window_objects;

LRESULT CALLBACK owning_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_DESTROY:
      // `at` needs an entry, which make_owning_window adds only after the window exists. Messages
      // sent during creation must therefore stay clear of the map.
      delete window_objects.at(window);
      window_objects.erase(window);
      return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

HWND make_owning_window() {
  HWND const window =
      tideloom::test_support::make_message_window(owning_window_proc, L"bound_test_window_t");
  window_objects[window] = new window_object;
  return window;
}

// DefWindowProcW answers WM_CLOSE by destroying the window, which sends WM_DESTROY at once, so the
// window's object is gone when this returns.
void destroy(HWND window) { SendMessageW(window, WM_CLOSE, 0, 0); }

// What each bound task met: the cause of its cancel_t, if any.
struct met_causes {
  std::vector<std::optional<cancel_cause>> causes;
  // Runs `park` until it is cancelled, touching the window's object after each
  // park: a resume after the window's end would touch freed memory.
  std::function<void()> body(HWND window, std::function<void()> park) {
    // An index and not a reference, since a later call may move the vector's elements. The
    // returned body also holds `this`, so the met_causes must outlive the tasks.
    const std::size_t slot = causes.size();
    causes.emplace_back();
    return [this, slot, window, park] {
      window_object* const object = window_objects.at(window);
      try {
        for (;;) {
          park();
          ++object->touches;
        }
      } catch (const cancel_t& cancel) {
        causes[slot] = cancel.reason().cause;
      }
    };
  }
};

struct park_case {
  const char* name;
  // Spawns the task bound to `window` (with any children it makes) that parks its way.
  std::function<void(HWND window, met_causes& met)> start;
  // How many records are in use once `start` returns: the join case has its parent and its child.
  std::size_t tasks;
};

const park_case park_cases[] = {
    {"sleep",
     [](HWND window, met_causes& met) {
       task_options_t{1, 0, false, window}.spawn(met.body(window, [] { sleep_for(std::chrono::hours(1)); }));
     },
     1},
    {"stoppable blocking work",
     [](HWND window, met_causes& met) {
       task_options_t{1, 0, false, window}.spawn(met.body(window, [] { run_blocking([](std::stop_token stop) { wait_for_stop(stop); }); }));
     },
     1},
    {"join, with a child asleep",
     [](HWND window, met_causes& met) {
       // Made before the parent's body, so the child has slot 0 and the parent slot 1.
       auto child = met.body(window, [] { sleep_for(std::chrono::hours(1)); });
       task_options_t{1, 0, false, window}.spawn(met.body(window, [child] {
         task_options_t{}.spawn(child);
         join();
       }));
     },
     2},
};

}  // namespace

class window_binding_test : public runtime_fixture {};

TEST_F(window_binding_test, destroying_the_window_cancels_its_tree_in_each_park) {
  // The fixture's own windows are made before the count is taken.
  get_fiber_window();
  deferred_call_window();
  for (const park_case& each : park_cases) {
    SCOPED_TRACE(each.name);
#ifndef _WIN32
    const std::size_t windows_before = tideloom::test_kit::live_windows();
#endif
    HWND const window = make_owning_window();
    met_causes met;
    each.start(window, met);
    // Makes sure that the tasks are parked before the window goes; a body that had already ended
    // would leave nothing to cancel.
    ASSERT_EQ(records_in_use(), each.tasks);
    destroy(window);
    pump_until_all_ended();
    for (const auto& cause : met.causes) EXPECT_EQ(cause, cancel_cause::window_destroyed);
#ifndef _WIN32
    EXPECT_EQ(tideloom::test_kit::live_windows(), windows_before);
#endif
  }
}

TEST_F(window_binding_test, a_spawn_waiting_for_admission_is_admitted_cancelled) {
  gate door;
  hold_group_1_at_priority(door, 0);
  HWND const window = make_owning_window();
  bool ran = false;
  // Posted ahead of the spawn, which does not return while it waits for admission. The wait itself
  // dispatches this call, so the window goes while the task is still outside.
  post_call([window] { destroy(window); });
  task_options_t{2, 0, false, window}.spawn([&ran] { ran = true; });
  EXPECT_FALSE(ran);
  release_and_settle(door);
}

TEST_F(window_binding_test, only_the_destroyed_windows_trees_are_cancelled) {
  HWND const doomed = make_owning_window();
  HWND const kept = make_owning_window();
  met_causes met;
  const auto nap = [] { sleep_for(std::chrono::hours(1)); };
  task_options_t{0, 0, false, doomed}.spawn(met.body(doomed, nap));
  const task_handle bound_elsewhere = task_options_t{0, 0, false, kept}.spawn(met.body(kept, nap));
  // Bound to no window, yet it borrows the object of `kept` to have something to touch.
  const task_handle unbound = task_options_t{0, 0, false}.spawn(met.body(kept, nap));
  destroy(doomed);
  // The doomed task's record has to be given back, leaving the two that sleep on.
  pump_until([] { return records_in_use() == 2; });
  EXPECT_EQ(met.causes[0], cancel_cause::window_destroyed);
  EXPECT_EQ(met.causes[1], std::nullopt);
  EXPECT_EQ(met.causes[2], std::nullopt);
  // Both would sleep for an hour, so they are cancelled by hand to let the pump end.
  bound_elsewhere.cancel();
  unbound.cancel();
  pump_until_all_ended();
  // Comes last because both bodies used this window's object until they ended.
  destroy(kept);
}

TEST_F(window_binding_test, a_child_spawned_after_its_window_is_gone_never_runs) {
  HWND const window = make_owning_window();
  bool child_ran = false;
  std::optional<cancel_cause> root_met;
  task_options_t{1, 0, false, window}.spawn([&] {
    // The task destroys its own window while it runs, so the cancel is there before the child is
    // spawned, and the root meets it at its next park, the join.
    destroy(window);
    task_options_t{}.spawn([&child_ran] { child_ran = true; });
    try {
      join();
    } catch (const cancel_t& cancel) {
      root_met = cancel.reason().cause;
    }
  });
  pump_until_all_ended();
  EXPECT_FALSE(child_ran);
  EXPECT_EQ(root_met, cancel_cause::window_destroyed);
}

#ifndef _WIN32
TEST_F(window_binding_test, a_window_that_cannot_be_subclassed_refuses_the_spawn_before_a_record) {
  HWND const window = make_owning_window();
  tideloom::test_kit::fail_next_subclassings(1);
  const task_options_t bound{1, 0, false, window};
  EXPECT_THROW(bound.spawn([] {}), std::system_error);
  EXPECT_EQ(records_in_use(), 0u);
  bool ran = false;
  // The same options work on the second try, so the refused spawn left nothing behind that stands
  // in the way.
  bound.spawn([&ran] { ran = true; });
  EXPECT_TRUE(ran);
  destroy(window);
}
#endif
