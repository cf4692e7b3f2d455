/*
 * Each callback first collects finished log lines, then forwards its arguments unchanged to the
 * recorder. The read position and the collected lines are shared by the callbacks and the final
 * query without a lock, because only the thread that constructed the observer gets as far as
 * touching them.
 */
#include "live_observer.h"

#include <utility>

#include "demo.h"

namespace tideloom::traced {

// The recorder is held by reference and must outlive this observer.
live_observer::live_observer(trace::decision_recorder& recorder,
                             std::function<std::uint64_t()> clock)
    : recorder_(recorder), clock_(std::move(clock)), ui_thread_(std::this_thread::get_id()) {}

void live_observer::take_new_lines() noexcept {
  // Only the UI thread may read the log box; a background thread's report waits
  // for the next one.
  if (std::this_thread::get_id() != ui_thread_ || !log_edit) return;
  const int length = GetWindowTextLengthW(log_edit);
  // The offset counts characters already taken, so it holds only while the log grows at its end.
  if (length <= 0 || static_cast<std::size_t>(length) <= read_up_to_) return;
  try {
    // One extra character makes room for the terminating null; the resize then trims to the count
    // really copied.
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(log_edit, text.data(), length + 1)));
    const std::uint64_t now = clock_();
    // With "ab\r\ncd" and offset 0, "ab" is taken and the offset becomes 4; "cd" waits for its
    // line break.
    for (std::size_t end; (end = text.find(L"\r\n", read_up_to_)) != std::wstring::npos;) {
      lines_.push_back({now, text.substr(read_up_to_, end - read_up_to_)});
      // Moved only after the line is stored, so a failed allocation neither loses nor repeats it.
      read_up_to_ = end + 2;
    }
  } catch (const std::bad_alloc&) {
    // The lines stay unread and are taken with a later decision.
  }
}

void live_observer::spawned(task_view task, task_view parent) noexcept {
  take_new_lines();
  recorder_.spawned(task, parent);
}

void live_observer::waiting_for_admission(task_view task) noexcept {
  take_new_lines();
  recorder_.waiting_for_admission(task);
}

void live_observer::admitted(task_view task) noexcept {
  take_new_lines();
  recorder_.admitted(task);
}

void live_observer::claimed(task_view claimer, std::uint32_t groups, std::int32_t priority,
                            task_view refused_by) noexcept {
  take_new_lines();
  recorder_.claimed(claimer, groups, priority, refused_by);
}

void live_observer::marked_cancelled(task_view task, task_view by,
                                     cancel_cause cause) noexcept {
  take_new_lines();
  recorder_.marked_cancelled(task, by, cause);
}

void live_observer::parked(task_view task, park_reason reason) noexcept {
  take_new_lines();
  recorder_.parked(task, reason);
}

void live_observer::resumed(task_view task) noexcept {
  take_new_lines();
  recorder_.resumed(task);
}

void live_observer::finished(task_view task, bool cancelled) noexcept {
  take_new_lines();
  recorder_.finished(task, cancelled);
}

// Reading once more picks up lines written after the last decision. The reference is to the live
// vector, which later callbacks may extend.
const std::vector<trace::logged_line>& live_observer::lines() {
  take_new_lines();
  return lines_;
}

}  // namespace tideloom::traced
