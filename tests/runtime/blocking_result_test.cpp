/*
 * Checks what run_blocking hands back to its caller: the work's value, the work's exception, or
 * cancel_t in place of a value. A table of callables is run twice, once through in_a_task, where
 * the work goes to a background thread and the task waits for its resume, and once directly, where
 * it runs inline. The counted type travels as a result too, so a value that is leaked or destroyed
 * twice leaves a live count other than zero.
 */
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <tideloom/blocking_result.h>

#include "runtime_fixture.h"

using namespace runtime_test;

class blocking_result_test : public runtime_fixture {};

namespace {

// Counts its live copies, so a test sees a value destroyed exactly once.
struct counted {
  static inline int live = 0;
  int value;
  explicit counted(int v) : value(v) { ++live; }
  // A moved-from object is still destroyed, so a move has to count as a new live object or the
  // total would fall below zero.
  counted(counted&& other) noexcept : value(other.value) { ++live; }
  counted(const counted&) = delete;
  ~counted() { --live; }
};

// Runs `body` as a task of no group and dispatches until it has ended; gives what it saw.
template <class Body>
std::string in_a_task(Body body) {
  std::string seen;
  spawn_root(0, 0, [&] { seen = body(); });
  pump_until_all_ended();
  return seen;
}

}  // namespace

TEST_F(blocking_result_test, work_returns_values_of_every_kind_on_a_thread_and_inline) {
  int shared = 7;
  const struct {
    const char* name;
    std::function<std::string()> body;
    std::string seen;
  } cases[] = {
      {"a value", [] { return std::to_string(run_blocking([] { return 41 + 1; })); }, "42"},
      {"a string",
       [] { return run_blocking([](std::stop_token) { return std::string("page"); }); }, "page"},
      {"a move-only value",
       [] { return std::to_string(*run_blocking([] { return std::make_unique<int>(5); })); }, "5"},
      {"a type without a default constructor",
       [] { return std::to_string(run_blocking([] { return counted{3}; }).value); }, "3"},
      {"a reference",
       [&shared] {
         // Without the explicit int& return type the lambda would return a copy of the 7, and
         // there would be no reference to compare.
         int& same = run_blocking([&shared]() -> int& { return shared; });
         return std::string(&same == &shared ? "same object" : "a copy");
       },
       "same object"},
      {"move-only work", [] {
         auto owned = std::make_unique<int>(9);
         return std::to_string(run_blocking([owned = std::move(owned)] { return *owned; }));
       },
       "9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(in_a_task(c.body), c.seen);
    EXPECT_EQ(c.body(), c.seen) << "inline, off a fiber";
  }
  EXPECT_EQ(counted::live, 0);
}

TEST_F(blocking_result_test, an_error_is_rethrown_and_a_mark_drops_the_value_unseen) {
  EXPECT_EQ(in_a_task([] {
              try {
                run_blocking([]() -> int { throw std::runtime_error("no page"); });
                return std::string("returned");
              } catch (const std::runtime_error& error) {
                return std::string(error.what());
              }
            }),
            "no page");
  gate door;
  std::string seen;
  const task_handle task = task_options_t{0, 0, false}.spawn([&] {
    try {
      run_blocking([&door] {
        door.wait();
        return counted{1};
      });
      seen = "returned";
    } catch (const cancel_t&) {
      seen = "cancel_t";
    }
  });
  // The work is still held at the door, so the mark is already pending when counted{1} is
  // produced; the task gets cancel_t and the value has to be destroyed unseen.
  EXPECT_TRUE(task.cancel());
  door.open();
  pump_until_all_ended();
  EXPECT_EQ(seen, "cancel_t");
  EXPECT_EQ(counted::live, 0) << "the dropped value was destroyed";
}
