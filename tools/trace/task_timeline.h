// The recorded decisions turned into what each task did over time: the spans of
// running, parked and waiting, the cancellation marks and refused claims.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "decision_recorder.h"

namespace tideloom::trace {

// A point of the timeline: its millisecond, and its place within that millisecond
// that keeps the order of the events taken in it, in units of
// 10^-fraction_digits microseconds (see task_timeline).
struct moment {
  std::uint64_t ms = 0;
  std::uint64_t offset = 0;
};

struct span {
  span_kind kind = span_kind::running;
  moment from;
  moment to;
};

struct task_row {
  task_entry task;
  std::vector<span> spans;
  std::optional<moment> finish;  // none while still in use at the end
  bool ended_cancelled = false;
};

// A task marked cancelled, or a claim refused (which cancels the claimer).
struct cancellation {
  moment at;
  int task = 0;  // the task cancelled
  int by = 0;    // the claimer, the chain member or the refusing task; 0 for none
  bool refused_claim = false;
  cancel_cause cause = cancel_cause::claim;
  std::uint32_t groups = 0;   // of the claim behind it, where there is one
  std::int32_t priority = 0;  // of the claim behind it, where there is one
  std::int32_t refuser_priority = 0;
};

// One line of the program's log and the millisecond it appeared in.
// A spawn refused because too many spawns waited for admission; it made no task.
struct refused_spawn {
  moment at;
  int spawner = 0;  // 0 for a root spawn
  std::uint32_t groups = 0;
  std::int32_t priority = 0;
};

// A stretch in which the UI thread did not come back to a message loop.
struct ui_stall {
  moment from;
  moment to;
  int task = 0;  // the task that ran; 0 for a window procedure outside tasks
};

struct logged_line {
  std::uint64_t ms = 0;
  std::wstring text;
};

struct log_entry {
  moment at;
  std::string text;
};

struct timed_decision {
  decision made;
  moment at;
};

struct task_timeline {
  std::vector<task_entry> tasks;  // in order of spawning
  std::vector<timed_decision> decisions;
  std::vector<task_row> rows;     // one per task, in the same order
  std::vector<cancellation> cancellations;
  std::vector<refused_spawn> refused_spawns;
  std::vector<ui_stall> stalls;
  std::vector<log_entry> log;
  moment end;  // when the program was closed
  int exit_code = 0;
  // Events of one millisecond lie a microsecond apart while there are at most a
  // thousand; beyond, they are spread evenly over it, which takes this many
  // decimals of a microsecond to tell apart.
  int fraction_digits = 0;
};

// `decisions` and `log` in order of time; `end_ms` is when the program was closed.
task_timeline build_timeline(const std::vector<task_entry>& tasks,
                             const std::vector<decision>& decisions,
                             const std::vector<logged_line>& log, std::uint64_t end_ms,
                             int exit_code);

// "running", "waiting for admission", "parked: join" and so on.
const char* to_text(span_kind kind);
// "close, exit 0": where the program was closed, and its exit code.
std::string close_text(int exit_code);

// 10 to the power `digits`: the units of a moment's offset in one microsecond.
std::uint64_t offset_units_per_us(int digits);

}  // namespace tideloom::trace
