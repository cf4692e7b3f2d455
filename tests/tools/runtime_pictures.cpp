// Draws the pictures of docs/runtime.md that the demo's buttons cannot show:
// stories of tasks of this program's own, run on the test clock with the
// trace's recorder watching. Usage: runtime_pictures --svg FILE.svg STORY, where
// STORY is the picture's name ("sleep-cancelled-early", "work-stopped-by-its-token").
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "decision_recorder.h"
#include "spawn_names.h"
#include "internal/operations.h"
#include "message_loop.h"
#include "registry_probe.h"
#include "svg_timeline.h"
#include "task_timeline.h"
#include "testing.h"

using namespace tideloom;
using namespace std::chrono_literals;

namespace {

// What the story's tasks write, with the virtual time of each line.
class story_log {
 public:
  void add(const std::wstring& text) {
    std::lock_guard lock{mutex_};
    lines_.push_back({test_kit::now_ms(), text});
  }
  std::vector<trace::logged_line> lines() const {
    std::lock_guard lock{mutex_};
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<trace::logged_line> lines_;
};

story_log written;
// Starts a root of no group, so that neither task's claims touch the other's;
// `name` is its name in the picture.
task_handle start(const std::string& name, std::function<void()> body) {
  return trace::spawn_named(task_options_t{0, 0, false}, name, std::move(body));
}

// A root `name` that writes `starts`, runs `wait` and, once that meets cancel_t,
// writes `cancelled`; beside it T, which sleeps 1 s and cancels it by its handle.
void cancelled_after_a_second(const std::string& name, const std::wstring& starts,
                              std::function<void()> wait, const std::wstring& cancelled) {
  static task_handle waiter;
  waiter = start(name, [=] {
    written.add(starts);
    try {
      wait();
    } catch (const cancel_t&) {
      written.add(cancelled);
      throw;
    }
  });
  start("T", [name] {
    sleep_for(1s);
    written.add(L"T: cancels " + std::wstring(name.begin(), name.end()) + L" through its handle");
    waiter.cancel();
  });
}

// S sleeps for 5 s; at 1 s T cancels it through its handle, and it wakes at
// once, at 1 s, to meet cancel_t.
void sleep_cancelled_early() {
  cancelled_after_a_second("S", L"S: sleeps for 5 s", [] { sleep_for(5s); },
                           L"S: cancelled, at once");
}

// W's work would run for a minute, looking at its stop token each millisecond;
// at 1 s T cancels W, the work hears its stop and ends, and W meets cancel_t.
void work_stopped_by_its_token() {
  cancelled_after_a_second(
      "W", L"W: work of a minute starts",
      [] {
        run_blocking([](std::stop_token token) {
          for (int ms = 0; ms < 60'000 && !token.stop_requested(); ++ms) Sleep(1);
        });
      },
      L"W: its work heard the stop and ended");
}

// Both stories are over well before then; the picture ends there.
constexpr std::uint64_t story_end_ms = 2000;

const std::map<std::string, void (*)()> stories = {
    {"sleep-cancelled-early", sleep_cancelled_early},
    {"work-stopped-by-its-token", work_stopped_by_its_token},
};

int draw(const std::string& svg_path, const std::string& story_name) {
  const auto story = stories.find(story_name);
  if (story == stories.end()) throw std::invalid_argument("no story named '" + story_name + "'");
  test_kit::use_test_clock();
  trace::decision_recorder recorder(test_kit::now_ms, trace::spawned_name);
  installed_task_observer = &recorder;
  std::thread ui([&] {
    story->second();
    test_support::pump_until([] { return test_support::records_in_use() == 0; });
  });
  test_kit::advance_to(story_end_ms);
  ui.join();
  installed_task_observer = nullptr;
  const std::uint64_t end = test_kit::now_ms();
  const trace::task_timeline timeline =
      trace::build_timeline(recorder.tasks(), recorder.decisions(), written.lines(), end, 0);
  std::ofstream out(svg_path, std::ios::binary);
  trace::write_svg_timeline(out, timeline, story_name);
  out.close();
  if (!out) throw std::runtime_error("cannot write " + svg_path);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || std::string(argv[1]) != "--svg") {
    std::fprintf(stderr, "usage: runtime_pictures --svg FILE.svg STORY\n");
    return 2;
  }
  try {
    return draw(argv[2], argv[3]);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "runtime_pictures: %s\n", error.what());
    return 1;
  }
}
