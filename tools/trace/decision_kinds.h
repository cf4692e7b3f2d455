// Every kind of decision the trace's recorder keeps, one row apiece: the
// observer event behind it and what the writers say and draw of it. A new
// observer event is a new row here (and its override in the recorder); the
// timeline, the Chrome trace, the plain text and the lint read the rest from it.
#pragma once

#include <cstddef>
#include <iterator>

namespace tideloom::trace {

// What a task does over a stretch of time, as the timeline draws it.
enum class span_kind {
  running,
  waiting_for_admission,
  parked_join,
  parked_blocking_work,
  parked_spawn,
  parked_sleep,
  parked_event,
  parked_yield,
};

// In the order of the rows of decision_kinds.
enum class decision_kind {
  spawned,
  waiting_for_admission,
  admitted,
  claim_granted,
  claim_refused,
  marked_cancelled,
  parked,
  resumed,
  finished,
  spawn_refused,
};

struct decision_kind_row {
  decision_kind kind;
  // The task_observer event that records it, as tools.recorder_hears_every_event reads it.
  const char* observer_event;
  // "claim granted": the kind in words, as a lost decision names it.
  const char* name;
  // What a line of describe() says after the task's label; null where it says
  // more than a fixed phrase.
  const char* phrase;
  // The span it opens on the task's row, where it opens one whatever its details.
  bool opens_span;
  span_kind opens;
  // Whether the Chrome trace marks it on the task's track as an instant.
  bool marked_on_task_track;
};

inline constexpr decision_kind_row decision_kinds[] = {
    {decision_kind::spawned, "spawned", "spawned", nullptr, true, span_kind::running, true},
    {decision_kind::waiting_for_admission, "waiting_for_admission", "waiting for admission",
     "waits for admission", true, span_kind::waiting_for_admission, false},
    {decision_kind::admitted, "admitted", "admitted", "admitted", true, span_kind::running, true},
    {decision_kind::claim_granted, "claimed", "claim granted", nullptr, false, {}, true},
    {decision_kind::claim_refused, "claimed", "claim refused", nullptr, false, {}, false},
    {decision_kind::marked_cancelled, "marked_cancelled", "marked cancelled", nullptr, false, {},
     false},
    // The span it opens depends on the reason: the timeline's own case.
    {decision_kind::parked, "parked", "parked", nullptr, false, {}, false},
    {decision_kind::resumed, "resumed", "resumed", "resumed", true, span_kind::running, false},
    {decision_kind::finished, "finished", "finished", nullptr, false, {}, false},
    {decision_kind::spawn_refused, "spawn_refused", "spawn refused", nullptr, false, {}, false},
};

// The observer events that make no decision of their own: a failure is kept
// with its task, as what ended it.
inline constexpr const char* events_kept_with_the_task[] = {"failed"};

constexpr const decision_kind_row& row_of(decision_kind kind) {
  return decision_kinds[static_cast<std::size_t>(kind)];
}

// The rows are in the enum's order, so that row_of can index them; that each
// kind has its row is tools.recorder_hears_every_event's to check.
constexpr bool rows_in_order() {
  for (std::size_t i = 0; i < std::size(decision_kinds); ++i) {
    if (static_cast<std::size_t>(decision_kinds[i].kind) != i) return false;
  }
  return true;
}
static_assert(rows_in_order(), "decision_kinds must list the kinds in decision_kind's order");

}  // namespace tideloom::trace
