// When a task's captures are destroyed: its body's as its run ends, on its own
// fiber and before its finished event; its blocking work's when the work has ended,
// before run_blocking returns or throws; a body the runtime never took, before the
// spawn's exception reaches its caller. Each exactly once, whichever way it ends.
#include <chrono>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "runtime_fixture.h"
#include "stop_wait.h"
#ifndef _WIN32
#include "testing.h"
#endif

using namespace runtime_test;
using tideloom::test_support::wait_for_stop;

namespace {

// The groups of the task under test; the tasks that set the scene use others.
constexpr std::uint32_t watched_groups = 4;

// Writes into the journal where it was destroyed, once for each instance that owns
// it: a copy would show as a second release.
class counted_capture {
 public:
  explicit counted_capture(journal& log) : log_(&log) {}
  counted_capture(counted_capture&& other) noexcept : log_(std::exchange(other.log_, nullptr)) {}
  counted_capture(const counted_capture& other) : log_(other.log_) { log_->add("copied"); }
  counted_capture& operator=(const counted_capture&) = delete;
  ~counted_capture() {
    if (!log_) return;
    const task_view self = this_task();
    log_->add(!self ? "released off any task"
                    : self.finished() ? "released after its end" : "released in its run");
  }

 private:
  journal* log_;
};

// Hears the ends of the watched task.
struct end_listener final : task_observer {
  explicit end_listener(journal& log) : log_(log) {}
  void failed(task_view task, std::exception_ptr) noexcept override {
    if (task.groups() == watched_groups) log_.add("failed");
  }
  void finished(task_view task, bool cancelled) noexcept override {
    if (task.groups() == watched_groups) log_.add(cancelled ? "finished cancelled" : "finished");
  }
  void spawn_refused(task_view, std::uint32_t groups, std::int32_t) noexcept override {
    if (groups == watched_groups) log_.add("spawn refused");
  }

 private:
  journal& log_;
};

// Spawns `body` as the watched task, writing a refused or failed spawn into the journal.
void spawn_watched(journal& log, std::function<void()> body) {
  try {
    task_options_t{watched_groups, 0, false}.spawn(std::move(body));
  } catch (const std::system_error&) {
    log.add("spawn threw");
  }
}

struct end_case {
  const char* name;
  void (*run)(journal& log);
  std::vector<std::string> expected;
};

class captures_test : public runtime_fixture {
 protected:
  void expect_journal(const end_case& c) {
    SCOPED_TRACE(c.name);
    journal log;
    end_listener listener{log};
    {
      observing watched{listener};
      c.run(log);
      pump_until_all_ended();
    }
    EXPECT_EQ(log.entries, c.expected);
    EXPECT_EQ(verify_index(), "");
  }
};

}  // namespace

TEST_F(captures_test, a_body_is_released_once_as_its_run_ends_whichever_way_it_ends) {
  const end_case cases[] = {
#ifndef _WIN32
      // First, while the pool is empty, so that the spawn must make a fiber.
      {"no fiber can be had for its record",
       [](journal& log) {
         tideloom::test_kit::fail_next_fiber_creations(1);
         spawn_watched(log, [c = counted_capture{log}] {});
       },
       {"released off any task", "spawn threw"}},
#endif
      {"it returns",
       [](journal& log) { spawn_watched(log, [c = counted_capture{log}] {}); },
       {"released in its run", "finished"}},
      {"it is cancelled",
       [](journal& log) {
         const task_handle handle = task_options_t{watched_groups, 0, false}.spawn(
             [c = counted_capture{log}] { sleep_for(std::chrono::hours{1}); });
         handle.cancel();
       },
       {"released in its run", "finished cancelled"}},
      {"it fails",
       [](journal& log) {
         spawn_watched(log, [c = counted_capture{log}] { throw std::runtime_error("failed"); });
       },
       {"failed", "released in its run", "finished cancelled"}},
      {"it is admitted cancelled, its body never run",
       [](journal& log) {
         gate door;
         hold_group_1_at_priority(door, 0);
         post_call([] { preempt(watched_groups, 0); });
         spawn_watched(log, [c = counted_capture{log}, &log] { log.add("body ran"); });
         release_and_settle(door);
       },
       {"released in its run", "finished cancelled"}},
      {"its spawn is refused, too many waiting",
       [](journal& log) {
         gate door;
         hold_group_1_at_priority(door, 0);
         for (int i = 0; i < max_admission_waits; ++i) {
           post_call([] { spawn_root(2, 0, [] {}); });
         }
         post_call([&log] { spawn_watched(log, [c = counted_capture{log}] {}); });
         post_call([&door] { door.open(); });
         pump_until_all_ended();
       },
       {"spawn refused", "released off any task", "spawn threw"}},
#ifndef _WIN32
      {"its spawn fails after taking its record",
       [](journal& log) {
         spawn_root(1, 0, [] {});
         tideloom::test_kit::fail_next_thread_conversions(1);
         spawn_watched(log, [c = counted_capture{log}] {});
       },
       {"released off any task", "spawn threw"}},
#endif
  };
  for (const end_case& c : cases) expect_journal(c);
}

TEST_F(captures_test, blocking_work_is_released_once_when_it_ends_before_run_blocking_leaves) {
  const end_case cases[] = {
      {"the work returns",
       [](journal& log) {
         spawn_watched(log, [&log] {
           run_blocking([c = counted_capture{log}] {});
           log.add("run_blocking returned");
         });
       },
       {"released in its run", "run_blocking returned", "finished"}},
      {"the work throws",
       [](journal& log) {
         spawn_watched(log, [&log] {
           try {
             run_blocking([c = counted_capture{log}] { throw std::runtime_error("failed"); });
           } catch (const std::runtime_error&) {
             log.add("its error caught");
           }
         });
       },
       {"released in its run", "its error caught", "finished"}},
      {"the work hears its stop",
       [](journal& log) {
         const task_handle handle =
             task_options_t{watched_groups, 0, false}.spawn([&log] {
               try {
                 run_blocking([c = counted_capture{log}](std::stop_token stop) {
                   wait_for_stop(stop);
                 });
               } catch (const cancel_t&) {
                 log.add("cancel_t caught");
               }
             });
         handle.cancel();
       },
       {"released in its run", "cancel_t caught", "finished"}},
#ifndef _WIN32
      {"no thread can be had for the work",
       [](journal& log) {
         spawn_watched(log, [&log] {
           tideloom::test_kit::fail_next_thread_starts(1);
           try {
             run_blocking([c = counted_capture{log}] {});
           } catch (const std::system_error&) {
             log.add("run_blocking threw");
           }
         });
       },
       {"released in its run", "run_blocking threw", "finished"}},
#endif
  };
  for (const end_case& c : cases) expect_journal(c);
}

// A capture's destructor runs as the last step of its task's run: it may call the
// runtime as the body could, and the record stays consistent.
TEST_F(captures_test, a_body_capture_may_spawn_from_its_destructor) {
  struct spawns_when_destroyed {
    bool* child_ran;
    std::int32_t* child_tree;
    spawns_when_destroyed(bool* ran, std::int32_t* tree) : child_ran(ran), child_tree(tree) {}
    spawns_when_destroyed(spawns_when_destroyed&& other) noexcept
        : child_ran(std::exchange(other.child_ran, nullptr)), child_tree(other.child_tree) {}
    spawns_when_destroyed(const spawns_when_destroyed&) = delete;
    ~spawns_when_destroyed() {
      if (!child_ran) return;
      task_options_t{}.spawn([ran = child_ran, tree = child_tree] {
        *ran = true;
        *tree = this_task().tree();
      });
    }
  };
  bool child_ran = false;
  std::int32_t child_tree = 0;
  std::int32_t tree = 0;
  auto holder = std::make_shared<spawns_when_destroyed>(&child_ran, &child_tree);
  spawn_root(1, 0, [&tree, kept = std::move(holder)] { tree = this_task().tree(); });
  pump_until_all_ended();
  EXPECT_TRUE(child_ran);
  EXPECT_EQ(child_tree, tree) << "the child joins the tree of the task whose run was ending";
  EXPECT_EQ(verify_index(), "");
}
