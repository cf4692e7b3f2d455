// A task that parks inside a handler must find its own exception when it comes
// back, whatever other tasks threw and caught meanwhile.
#include <exception>
#include <string>

#include "runtime_fixture.h"

using namespace runtime_test;

namespace {

struct named_error {
  std::string name;
};

// What the handler sees of the exception it handles, and what `throw;` rethrows.
std::string seen_in_handler() {
  std::string seen = std::uncaught_exceptions() == 0 ? "" : "uncaught! ";
  try {
    std::rethrow_exception(std::current_exception());
  } catch (const named_error& error) {
    seen += error.name;
  }
  try {
    throw;
  } catch (const named_error& error) {
    seen += "/" + error.name;
  }
  return seen;
}

// Throws `name` and, inside its handler, parks through `park`; logs what the
// handler sees after the park.
void park_inside_handler(journal& log, const std::string& name, const std::function<void()>& park) {
  try {
    throw named_error{name};
  } catch (const named_error&) {
    park();
    log.add(name + " saw " + seen_in_handler());
  }
}

}  // namespace

class exception_state_test : public runtime_fixture {};

TEST_F(exception_state_test, each_task_finds_its_own_exception_after_every_kind_of_park) {
  journal log;
  gate outer_door;
  gate inner_door;
  spawn_root(1, 0, [&] {
    park_inside_handler(log, "root", [&] {
      // Parks in spawn while the child parks inside its own handler.
      task_options_t{}.spawn([&] {
        park_inside_handler(log, "child", [&] { run_blocking(inner_door.work()); });
        join();
      });
      log.add("root after spawn saw " + seen_in_handler());
      // Parks in blocking work, then in join, while the child is still in its handler.
      run_blocking(outer_door.work());
      log.add("root after work saw " + seen_in_handler());
      inner_door.open();
      join();
    });
  });
  release_and_settle(outer_door);
  EXPECT_EQ(log.entries, (std::vector<std::string>{"root after spawn saw root/root",
                                                   "root after work saw root/root",
                                                   "child saw child/child", "root saw root/root"}));
}
