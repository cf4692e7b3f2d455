#include <tideloom/runtime.h>

#include "demo.h"

namespace {

template <DWORD milliseconds>
void sleep_for() {
  Sleep(milliseconds);
}

// What a task asks for when it spawns a child; the child inherits its spawner's anyway.
constexpr tideloom::task_options_t child_options{1, 0, false};

}  // namespace

void task_a() {
  append_log(L"starting task A");
  tideloom::run_blocking(sleep_for<5000>);
  tideloom::join();
  append_log(L"finished task A");
}

void task_b() {
  append_log(L"starting task B");
  child_options.spawn(task_bb);
  tideloom::run_blocking(sleep_for<5000>);
  tideloom::join();
  append_log(L"finished task B");
}

void task_bb() {
  append_log(L"starting task BB");
  tideloom::run_blocking(sleep_for<1000>);
  tideloom::join();
  append_log(L"finished task BB");
}

void task_c() {
  append_log(L"starting task C");
  tideloom::run_blocking(sleep_for<2000>);
  tideloom::join();
  append_log(L"finished task C");
}

void task_d() {
  append_log(L"starting task D");
  tideloom::run_blocking(sleep_for<1000>);
  tideloom::join();
  append_log(L"finished task D");
}

void task_e() {
  append_log(L"starting task E");
  child_options.spawn(task_ee);
  child_options.spawn(task_ee2);
  tideloom::run_blocking(sleep_for<2000>);
  tideloom::join();
  append_log(L"finished task E");
}

void task_ee() {
  append_log(L"starting task EE");
  child_options.spawn(task_eee);
  tideloom::run_blocking(sleep_for<1000>);
  tideloom::join();
  append_log(L"finished task EE");
}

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
  tideloom::run_blocking(sleep_for<1000>);
  tideloom::join();
  append_log(L"finished task F");
}
