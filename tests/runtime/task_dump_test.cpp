#include <sstream>
#include <string>

#include <tideloom/diagnostics.h>

#include "runtime_fixture.h"

using namespace runtime_test;

namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in{text};
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string dump() {
  std::ostringstream out;
  dump_tasks(out);
  return out.str();
}

}  // namespace

class task_dump_test : public runtime_fixture {};

// One task parked each way, one running and one waiting for admission: each line
// says which, with the fields that belong to it.
TEST_F(task_dump_test, each_state_has_its_line) {
  gate door;
  std::string from_inside;
  // Of no group, so that no claim marks another: #0 in blocking work, marked by a
  // request; #1 a sleeper; #2 in join, with its child #3 in blocking work.
  const task_handle worker = task_options_t{0, 0}.spawn([&door] { run_blocking(door.work()); });
  const task_handle sleeper = task_options_t{0, 0}.spawn([] { sleep_for(std::chrono::hours(1)); });
  spawn_root(0, 0, [&door] {
    task_options_t{}.spawn([&door] { run_blocking(door.work()); });
    join();
  });
  // #4 of group 2 waits for admission while a deferred call dumps from inside the wait.
  std::string during_wait;
  post_call([&] {
    worker.cancel();
    during_wait = dump();
    sleeper.cancel();
    door.open();
  });
  spawn_root(2, 3, [&from_inside] { from_inside = dump(); });
  pump_until_all_ended();

  const auto lines = lines_of(during_wait);
  ASSERT_EQ(lines.size(), 6u) << during_wait;
  const struct {
    std::size_t line;
    const char* expected;
  } cases[] = {
      {0, "task #0 tree=2 spawner=- groups=0x0 priority=0 state=blocking_work since="},
      {0, "mark=requested(tree=0,priority=0) wakes_in=- stop=-"},
      {1, "state=sleep since="},
      {1, "mark=- wakes_in=3"},
      {2, "task #2 tree=4 spawner=- groups=0x0 priority=0 state=join"},
      {3, "task #3 tree=4 spawner=#2 groups=0x0 priority=0 state=blocking_work"},
      {4, "task #4 tree=5 spawner=- groups=0x2 priority=3 state=admission"},
      {4, "mark=- wakes_in=- stop=- window=-"},
      {5, "tasks in use: 5"},
  };
  for (const auto& each : cases) {
    EXPECT_NE(lines[each.line].find(each.expected), std::string::npos)
        << "line " << each.line << ": " << lines[each.line] << "\nexpected: " << each.expected;
  }
  EXPECT_NE(from_inside.find("state=running since=-"), std::string::npos) << from_inside;
}

TEST_F(task_dump_test, a_bound_task_names_its_window_and_a_stopped_work_its_stop) {
  HWND const window = deferred_call_window();
  std::string text;
  const task_handle handle = task_options_t{0, 0, false, window}.spawn([] {
    run_blocking([](std::stop_token stop) {
      while (!stop.stop_requested()) Sleep(1);
    });
  });
  const std::string before = dump();
  EXPECT_TRUE(handle.cancel());
  text = dump();
  pump_until_all_ended();
  std::ostringstream window_text;
  window_text << static_cast<void*>(window);
  EXPECT_NE(before.find("stop=- window=" + window_text.str()), std::string::npos) << before;
  EXPECT_NE(text.find("stop=requested window=" + window_text.str()), std::string::npos) << text;
  EXPECT_EQ(dump(), "tasks in use: 0\n");
}
