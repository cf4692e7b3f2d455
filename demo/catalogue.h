// The demo's tasks and buttons, each written once: the window, the replay, the
// harness and the reliability checks all read them from here.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <tideloom/runtime.h>

#include "demo.h"

namespace demo {

struct task_kind {
  // As its log lines name it: "starting task EE2".
  const wchar_t* name;
  void (*body)();
  // The name of the kind whose body spawns this one; nullptr for a task a button starts.
  const wchar_t* spawner;
  // What its body hands to a background thread to sleep, 0 when it hands nothing;
  // the body reads it from here.
  DWORD sleep_ms;
};

inline constexpr std::array<task_kind, 10> task_kinds = {{
    {L"A", task_a, nullptr, 5000},
    {L"B", task_b, nullptr, 5000},
    {L"BB", task_bb, L"B", 1000},
    {L"C", task_c, nullptr, 2000},
    {L"D", task_d, nullptr, 1000},
    {L"E", task_e, nullptr, 2000},
    {L"EE", task_ee, L"E", 1000},
    {L"EEE", task_eee, L"EE", 0},
    {L"EE2", task_ee2, L"E", 0},
    {L"F", task_f, nullptr, 1000},
}};

// The index in task_kinds of the kind of that name; task_kinds.size() when none.
constexpr std::size_t kind_named(std::wstring_view name) {
  for (std::size_t kind = 0; kind < task_kinds.size(); ++kind) {
    if (name == task_kinds[kind].name) return kind;
  }
  return task_kinds.size();
}

// The kind whose body spawns `kind`; empty for a root.
constexpr std::optional<std::size_t> spawner_of(std::size_t kind) {
  if (task_kinds[kind].spawner == nullptr) return std::nullopt;
  return kind_named(task_kinds[kind].spawner);
}

constexpr std::size_t root_of(std::size_t kind) {
  while (const auto spawner = spawner_of(kind)) kind = *spawner;
  return kind;
}

// The least time from a task's starting line to its finished line: the longest
// sleep in its tree, since a chain finishes only once every member joined.
constexpr std::uint64_t shortest_run_ms(std::size_t kind) {
  DWORD longest = 0;
  for (std::size_t other = 0; other < task_kinds.size(); ++other) {
    if (root_of(other) == root_of(kind)) longest = std::max(longest, task_kinds[other].sleep_ms);
  }
  return longest;
}

static_assert(
    [] {
      for (std::size_t kind = 0; kind < task_kinds.size(); ++kind) {
        if (kind_named(task_kinds[kind].name) != kind) return false;
        const auto spawner = spawner_of(kind);
        if (spawner && *spawner >= task_kinds.size()) return false;
      }
      return true;
    }(),
    "each kind has a name of its own, and each spawner names a kind");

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
    {L'A', 100, {1, 0, false}, kind_named(L"A")},
    {L'B', 101, {1, 0, false}, kind_named(L"B")},
    {L'C', 102, {1, 1, false}, kind_named(L"C")},
    {L'D', 200, {2, 0, false}, kind_named(L"D")},
    {L'E', 201, {2, 0, false}, kind_named(L"E")},
    {L'F', 202, {2, 1, false}, kind_named(L"F")},
}};

static_assert(
    [] {
      for (const button& each : buttons) {
        if (each.task >= task_kinds.size() || task_kinds[each.task].spawner ||
            task_kinds[each.task].name[0] != each.letter) {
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

// The window's layout: a column per group, in the order the buttons name the
// groups, each a label over its buttons; the log to the right of the last column.
struct place {
  int x, y, width, height;
};

// The groups' masks, column by column; 0 past the last group.
constexpr std::array<std::uint32_t, buttons.size()> group_columns = [] {
  std::array<std::uint32_t, buttons.size()> columns{};
  std::size_t used = 0;
  for (const button& each : buttons) {
    bool known = false;
    for (std::size_t column = 0; column < used; ++column) known = known || columns[column] == each.options.groups;
    if (!known) columns[used++] = each.options.groups;
  }
  return columns;
}();

constexpr std::size_t column_count() {
  std::size_t count = 0;
  while (count < group_columns.size() && group_columns[count] != 0) ++count;
  return count;
}

constexpr int column_x(std::size_t column) { return 100 + 200 * static_cast<int>(column); }

constexpr place label_place(std::size_t column) { return {column_x(column), 0, 100, 30}; }

constexpr place button_place(const button& shown) {
  std::size_t column = 0;
  while (group_columns[column] != shown.options.groups) ++column;
  int row = 0;
  for (const button* other = buttons.data(); other != &shown; ++other) {
    if (other->options.groups == shown.options.groups) ++row;
  }
  return {column_x(column), 50 + 50 * row, 150, 30};
}

constexpr place log_place() { return {column_x(column_count()), 0, 200, 600}; }

// The client area the window opens with.
inline constexpr place window_place{0, 0, 800, 600};

// The kind whose body `body` is; task_kinds.size() when none of them.
std::size_t kind_of(const std::function<void()>& body);

// What the button reads: "task C, pri: 1".
inline std::wstring caption(const button& shown) {
  return std::wstring(L"task ") + shown.letter + L", pri: " + std::to_wstring(shown.options.priority);
}

// What the label above a column reads: "group: 2".
std::wstring group_label(std::size_t column);

}  // namespace demo
