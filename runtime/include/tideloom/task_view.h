// A read-only look at one task: what observers are told about, and what the
// running task can learn of itself.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>

// The runtime's private record: declared only so that views and handles can point
// at one, and defined in no installed header.
namespace tideloom::detail {
struct task_t;
}  // namespace tideloom::detail

namespace tideloom {

// Valid while its task is in use: during the observer event that hands it over, or
// for the running task while it runs. Records are pooled, so a view kept past its
// task's end looks at whatever task the record serves next. An empty view names no task.
class task_view {
 public:
  constexpr task_view() noexcept = default;

  explicit operator bool() const noexcept { return record_ != nullptr; }

  // The number shared by a root task and every task spawned under it.
  std::int32_t tree() const noexcept;
  std::uint32_t groups() const noexcept;
  std::int32_t priority() const noexcept;
  bool synchronous() const noexcept;
  // Marked for cancellation, and not yet told through a cancellation point.
  bool cancelled() const noexcept;
  // Came through the claim of join in this run.
  bool joined() const noexcept;
  // The record's latest run has ended; a reused record's view shows its new run
  // from the spawned event on.
  bool finished() const noexcept;

  friend constexpr bool operator==(task_view, task_view) noexcept = default;
  friend constexpr std::strong_ordering operator<=>(task_view left, task_view right) noexcept {
    return std::compare_three_way{}(left.record_, right.record_);
  }

 private:
  friend struct task_view_access;
  friend struct std::hash<task_view>;
  constexpr explicit task_view(const detail::task_t* record) noexcept : record_(record) {}

  const detail::task_t* record_ = nullptr;
};

// The task whose fiber runs on the calling thread; empty off a task's fiber.
task_view this_task() noexcept;

}  // namespace tideloom

template <>
struct std::hash<tideloom::task_view> {
  std::size_t operator()(tideloom::task_view view) const noexcept {
    return std::hash<const void*>{}(view.record_);
  }
};
