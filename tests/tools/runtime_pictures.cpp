// Draws the pictures of docs/runtime.md that the demo's buttons cannot show:
// stories of tasks of this program's own, run on the test clock with the
// trace's recorder watching. Usage: runtime_pictures --svg FILE.svg STORY, where
// STORY is the picture's name ("sleep-cancelled-early", "work-stopped-by-its-token",
// "timeout-ends-a-sleep-and-a-download", "event-set-from-a-thread",
// "yield-lets-a-click-through").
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

#include <tideloom/event.h>
#include <tideloom/timeout.h>
#include <tideloom/yield.h>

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

// Starts a child of the running task; `name` is its name in the picture.
void start_child(const std::string& name, std::function<void()> body) {
  trace::spawn_named(task_options_t{}, name, std::move(body));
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

// D gives a stoppable download of a minute 5 s, S a sleep of a minute the same;
// at 5 s both meet cancel_t (timeout), their scopes catch it and they go on, while
// D's child C, of the same tree, sleeps its 7 s to the end untouched.
void timeout_ends_a_sleep_and_a_download() {
  start("D", [] {
    start_child("C", [] {
      sleep_for(7s);
      written.add(L"C: slept 7 s");
    });
    written.add(L"D: a download of a minute, given 5 s");
    const bool in_time = with_timeout(5s, [] {
      run_blocking([](std::stop_token token) {
        for (int ms = 0; ms < 60'000 && !token.stop_requested(); ++ms) Sleep(1);
      });
    });
    const std::wstring said = in_time ? L"D: downloaded" : L"D: timed out, goes on";
    written.add(said);
    join();
  });
  start("S", [] {
    written.add(L"S: a sleep of a minute, given 5 s");
    const bool in_time = with_timeout(5s, [] { sleep_for(1min); });
    const std::wstring said = in_time ? L"S: slept" : L"S: timed out, goes on";
    written.add(said);
  });
}

// E waits for an event without a thread; W's blocking work sets it from its
// background thread at 2 s, and E runs again at once.
void event_set_from_a_thread() {
  static event ready;
  start("E", [] {
    written.add(L"E: waits for the event");
    ready.wait();
    written.add(L"E: the event was set");
  });
  start("W", [] {
    run_blocking([] {
      Sleep(2000);
      ready.set();
    });
    written.add(L"W: its thread set the event");
  });
}

constexpr UINT click_message = WM_APP + 40;

// A window that stands for a button: a click starts the task K.
LRESULT CALLBACK button_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case click_message:
      start("K", [] { written.add(L"K: the click ran"); });
      return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

HWND button_window() {
  return tideloom::test_support::make_message_window(button_proc, L"story_button_t");
}

HWND clicked = nullptr;

// A thread of its own that clicks at 250 ms.
unsigned WINAPI click_later(void*) {
  Sleep(250);
  PostMessageW(clicked, click_message, 0, 0);
  return 0;
}

// L computes on the UI thread in five steps of 100 ms and yields between them;
// the click at 250 ms is dispatched at L's next yield, at 300 ms.
void yield_lets_a_click_through() {
  clicked = button_window();
  CloseHandle(reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, click_later, nullptr, 0, nullptr)));
  start("L", [] {
    written.add(L"L: computes in five steps, yielding between them");
    for (int step = 0; step < 5; ++step) {
      Sleep(100);
      yield();
    }
    written.add(L"L: done");
  });
}

struct story {
  void (*run)();
  // Every task of the story has ended well before then; the picture ends there.
  std::uint64_t end_ms;
};

const std::map<std::string, story> stories = {
    {"sleep-cancelled-early", {sleep_cancelled_early, 2000}},
    {"work-stopped-by-its-token", {work_stopped_by_its_token, 2000}},
    {"timeout-ends-a-sleep-and-a-download", {timeout_ends_a_sleep_and_a_download, 8000}},
    {"event-set-from-a-thread", {event_set_from_a_thread, 3000}},
    {"yield-lets-a-click-through", {yield_lets_a_click_through, 1000}},
};

int draw(const std::string& svg_path, const std::string& story_name) {
  const auto story = stories.find(story_name);
  if (story == stories.end()) throw std::invalid_argument("no story named '" + story_name + "'");
  test_kit::use_test_clock();
  trace::decision_recorder recorder(test_kit::now_ms, trace::spawned_name);
  installed_task_observer = &recorder;
  std::thread ui([&] {
    story->second.run();
    test_support::pump_until([] { return test_support::records_in_use() == 0; });
  });
  test_kit::advance_to(story->second.end_ms);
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
