// The demo's tasks and buttons, each written once: the window, the replay, the
// harness and the reliability checks all read them from here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <tideloom/runtime.h>

#include "demo.h"

namespace demo {

struct task_kind {
  // As its log lines name it: "starting task EE2".
  const wchar_t* name;
  void (*body)();
  // The kind whose body spawns this one; empty for a task a button starts.
  std::optional<std::size_t> spawner;
  // The least time from its starting line to its finished line: its own blocking
  // work, or its chain's, since a chain finishes only once every member joined.
  std::uint64_t shortest_run_ms;
};

inline constexpr std::array<task_kind, 10> task_kinds = {{
    {L"A", task_a, {}, 5000},
    {L"B", task_b, {}, 5000},
    {L"BB", task_bb, 1, 5000},
    {L"C", task_c, {}, 2000},
    {L"D", task_d, {}, 1000},
    {L"E", task_e, {}, 2000},
    {L"EE", task_ee, 5, 2000},
    {L"EEE", task_eee, 6, 2000},
    {L"EE2", task_ee2, 5, 2000},
    {L"F", task_f, {}, 1000},
}};

struct button {
  // Its caption's letter: the first of its task's name.
  wchar_t letter;
  // The control id its clicks arrive with.
  WORD id;
  tideloom::task_options_t options;
  // The task_kinds entry it starts.
  std::size_t task;
};

// In the window's order: each group's buttons top to bottom, group by group.
inline constexpr std::array<button, 6> buttons = {{
    {L'A', 100, {1, 0, false}, 0},
    {L'B', 101, {1, 0, false}, 1},
    {L'C', 102, {1, 1, false}, 3},
    {L'D', 200, {2, 0, false}, 4},
    {L'E', 201, {2, 0, false}, 5},
    {L'F', 202, {2, 1, false}, 9},
}};

static_assert(
    [] {
      for (const button& each : buttons) {
        if (task_kinds[each.task].spawner || task_kinds[each.task].name[0] != each.letter) {
          return false;
        }
      }
      return true;
    }(),
    "a button starts a root task and bears the first letter of its name");

// The button of that letter or control id; nullptr when there is none. They read
// no task body, so a program that only names buttons links none.
constexpr const button* button_for_letter(wchar_t letter) {
  for (const button& candidate : buttons) {
    if (candidate.letter == letter) return &candidate;
  }
  return nullptr;
}

constexpr const button* button_for_id(WORD id) {
  for (const button& candidate : buttons) {
    if (candidate.id == id) return &candidate;
  }
  return nullptr;
}

// The kind whose body `body` is; task_kinds.size() when none of them.
std::size_t kind_of(const std::function<void()>& body);

// What the button reads: "task C, pri: 1".
std::wstring caption(const button& shown);

}  // namespace demo
