/*
 * The demo's task bodies, which share one pattern: log the start, spawn any children, hand a sleep
 * to a background thread, join, log the end. B spawns BB; E spawns EE and EE2, and EE spawns EEE.
 * The join comes before the finished line, so that line waits for the whole tree.
 */
#include <tideloom/runtime.h>

#include "catalogue.h"
#include "demo.h"

namespace {

// The blocking work of the kind of that index: the sleep the catalogue gives it.
template <std::size_t kind>
void sleep_of() {
  // The index is a template argument, so a bad one fails the build: an unknown name gives 10, past
  // the last kind, and EEE has a sleep of 0.
  static_assert(kind < demo::task_kinds.size() && demo::task_kinds[kind].sleep_ms > 0);
  Sleep(demo::task_kinds[kind].sleep_ms);
}

// What a task asks for when it spawns a child; the child inherits its spawner's anyway.
constexpr tideloom::task_options_t child_options{1, 0, false};

}  // namespace

void task_a() {
  append_log(L"starting task A");
  tideloom::run_blocking(sleep_of<demo::kind_named(L"A")>);
  tideloom::join();
  append_log(L"finished task A");
}

void task_b() {
  append_log(L"starting task B");
  // Spawned before B hands over its own sleep, so the two sleeps overlap: the tree needs at least
  // 5000 ms, not 6000.
  child_options.spawn(task_bb);
  tideloom::run_blocking(sleep_of<demo::kind_named(L"B")>);
  tideloom::join();
  append_log(L"finished task B");
}

void task_bb() {
  append_log(L"starting task BB");
  tideloom::run_blocking(sleep_of<demo::kind_named(L"BB")>);
  tideloom::join();
  append_log(L"finished task BB");
}

void task_c() {
  append_log(L"starting task C");
  tideloom::run_blocking(sleep_of<demo::kind_named(L"C")>);
  tideloom::join();
  append_log(L"finished task C");
}

void task_d() {
  append_log(L"starting task D");
  tideloom::run_blocking(sleep_of<demo::kind_named(L"D")>);
  tideloom::join();
  append_log(L"finished task D");
}

void task_e() {
  append_log(L"starting task E");
  child_options.spawn(task_ee);
  child_options.spawn(task_ee2);
  tideloom::run_blocking(sleep_of<demo::kind_named(L"E")>);
  tideloom::join();
  append_log(L"finished task E");
}

void task_ee() {
  append_log(L"starting task EE");
  child_options.spawn(task_eee);
  tideloom::run_blocking(sleep_of<demo::kind_named(L"EE")>);
  tideloom::join();
  append_log(L"finished task EE");
}

// Has no sleep of its own, yet its finished line comes at least 2000 ms after its tree's start,
// because E sleeps that long.
void task_eee() {
  append_log(L"starting task EEE");
  tideloom::join();
  append_log(L"finished task EEE");
}

void task_ee2() {
  append_log(L"starting task EE2");
  tideloom::join();
  append_log(L"finished task EE2");
}

void task_f() {
  append_log(L"starting task F");
  tideloom::run_blocking(sleep_of<demo::kind_named(L"F")>);
  tideloom::join();
  append_log(L"finished task F");
}
