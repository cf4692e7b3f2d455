// 1,000 tasks, each 60 rounds of blocking work that sleeps 1 s on its thread
// and a sleep of 1 s of its own, headless on virtual time; `many_sleepers TASKS
// ROUNDS` runs fewer or more. Prints the
// transcript (each task's end) and the size and a digest of the run's Chrome
// trace on stdout, which must be the same every run; the real time taken and
// the speed-up over real time go to stderr.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <tideloom/program_driver.h>
#include <tideloom/runtime.h>

#include "chrome_trace.h"
#include "decision_recorder.h"
#include "small_program.h"
#include "spawn_names.h"
#include "task_timeline.h"

namespace {

using namespace std::chrono_literals;

void rounds_of_work_and_sleep(int rounds) {
  for (int round = 0; round < rounds; ++round) {
    tideloom::run_blocking([] { Sleep(1000); });
    tideloom::sleep_for(1s);
  }
}

// FNV-1a: a digest that is the same on every machine.
std::uint64_t digest(const std::string& text) {
  std::uint64_t hash = 0xcbf29ce484222325u;
  for (const char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3u;
  return hash;
}

}  // namespace

int main(int argc, char** argv) {
  namespace trace = tideloom::trace;
  const int tasks = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 60;
  if (argc > 3 || tasks <= 0 || rounds <= 0) {
    std::fprintf(stderr, "usage: many_sleepers [TASKS ROUNDS], both above 0\n");
    return 2;
  }
  const auto began = std::chrono::steady_clock::now();
  trace::decision_recorder recorder(tideloom::test_kit::now_ms, trace::spawned_name);
  std::vector<trace::logged_line> log;
  tideloom::test_kit::program_driver program(tideloom::kit_tests::small_program);
  program.on_ui_thread([&] {
    tideloom::installed_task_observer = &recorder;
    trace::spawn_named(tideloom::task_options_t{1, 0, false}, "root", [&log, tasks, rounds] {
      for (int task = 1; task <= tasks; ++task) {
        const std::wstring name = L"worker " + std::to_wstring(task);
        trace::spawn_named(tideloom::task_options_t{}, "worker", [&log, name, rounds] {
          rounds_of_work_and_sleep(rounds);
          log.push_back({tideloom::test_kit::now_ms(), name + L" done"});
        });
      }
      tideloom::join();
    });
  });
  const std::uint64_t end = program.run_until_idle();
  program.on_ui_thread([] { tideloom::installed_task_observer = nullptr; });
  const int exit_code = program.close();
  const auto real_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();

  std::ostringstream chrome;
  trace::write_chrome_trace(chrome, trace::build_timeline(recorder.tasks(), recorder.decisions(), log, end, exit_code),
                            "many sleepers", "virtual milliseconds");
  for (const trace::logged_line& line : log) {
    std::printf("%llu %ls\n", static_cast<unsigned long long>(line.ms), line.text.c_str());
  }
  std::printf("%zu decisions; a Chrome trace of %zu bytes, digest %016llx; exit %d\n", recorder.decisions().size(),
              chrome.str().size(), static_cast<unsigned long long>(digest(chrome.str())), exit_code);
  std::fprintf(stderr, "%llu ms of virtual time in %.0f ms of real time: %.0f times faster\n",
               static_cast<unsigned long long>(end), real_ms, static_cast<double>(end) / real_ms);
  return exit_code;
}
