/*
 * Checks which exceptions count as a task's failure and when the failure is reported. The fixture
 * installs a handler that appends to `handled`, while a listener hears failures as an observer;
 * each table case runs one body and expects the same texts and the same task from both. An
 * exception caught in the body, or a cancel_t that ends it, leaves both lists empty. The second
 * test installs its own handler to look at an unfinished child at the moment its parent's failure
 * is heard.
 */
#include <stdexcept>

#include "runtime_fixture.h"

using namespace runtime_test;

namespace {

struct heard_failure {
  task_view task;
  std::string what;
};

std::string what_of(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& thrown) {
    return thrown.what();
  } catch (...) {
    // A thrown value that is no std::exception has no text to read, so `throw 42` gives "?".
    return "?";
  }
}

std::vector<heard_failure> handled;

void keep_failure(task_view task, std::exception_ptr error) {
  handled.push_back({task, what_of(error)});
}

struct failure_listener final : task_observer {
  std::vector<heard_failure> failures;
  void failed(task_view task, std::exception_ptr error) noexcept override {
    failures.push_back({task, what_of(error)});
  }
};

}  // namespace

class failure_test : public runtime_fixture {
 protected:
  void SetUp() override {
    handled.clear();
    set_failure_handler(keep_failure);
  }
  void TearDown() override {
    // Removed before the base teardown, so that this handler does not stay installed for later
    // tests.
    set_failure_handler(nullptr);
    runtime_fixture::TearDown();
  }
};

TEST_F(failure_test, only_an_exception_that_ends_the_body_reaches_the_handler_and_observer_once) {
  const struct {
    const char* name;
    std::function<void()> body;
    std::vector<std::string> heard;
  } cases[] = {
      {"a body that throws", [] { throw std::runtime_error("body fails"); }, {"body fails"}},
      {"failed work let through",
       [] { run_blocking([] { throw std::out_of_range("work fails"); }); },
       {"work fails"}},
      {"failed work caught", [] {
         try {
           run_blocking([] { throw std::runtime_error("caught"); });
         } catch (const std::runtime_error&) {
         }
       }, {}},
      {"cancellation is no failure", [] { throw cancel_t{}; }, {}},
      {"something that is no std::exception", [] { throw 42; }, {"?"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    handled.clear();
    failure_listener listener;
    observing watched{listener};
    // Kept past the task's end, to compare with the views that the handler and the observer were
    // given.
    task_view task;
    spawn_root(1, 0, [&] {
      task = this_task();
      c.body();
    });
    pump_until_all_ended();
    std::vector<std::string> by_handler;
    for (const auto& failure : handled) {
      EXPECT_EQ(failure.task, task);
      by_handler.push_back(failure.what);
    }
    std::vector<std::string> by_observer;
    for (const auto& failure : listener.failures) {
      EXPECT_EQ(failure.task, task);
      by_observer.push_back(failure.what);
    }
    EXPECT_EQ(by_handler, c.heard);
    EXPECT_EQ(by_observer, c.heard);
  }
}

TEST_F(failure_test, the_handler_sees_the_task_before_its_chain_is_marked) {
  // Both flags start at the opposite of what is expected, so the test fails if the handler is
  // never called.
  bool child_marked_when_heard = true;
  bool task_in_use_when_heard = false;
  static task_view child;
  // The handler captures nothing, so it reaches this test's locals through static pointers.
  static bool* marked = nullptr;
  static bool* in_use = nullptr;
  marked = &child_marked_when_heard;
  in_use = &task_in_use_when_heard;
  set_failure_handler([](task_view task, std::exception_ptr) {
    *marked = child.cancelled();
    *in_use = !task.finished();
  });
  gate door;
  spawn_root(1, 0, [&] {
    task_options_t{}.spawn([&] {
      child = this_task();
      try {
        // Keeps the child unfinished while its parent throws, so that there is still a chain to
        // mark after the handler has run.
        run_blocking(door.work());
      } catch (const cancel_t&) {
      }
    });
    throw std::runtime_error("parent fails");
  });
  release_and_settle(door);
  EXPECT_FALSE(child_marked_when_heard);
  EXPECT_TRUE(task_in_use_when_heard);
}
