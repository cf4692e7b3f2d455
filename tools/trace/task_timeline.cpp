/*
 * Turns a time-ordered list of decisions into rows of spans, cancellation marks and refused
 * spawns, each placed at an exact moment. build_timeline first counts the events of each
 * millisecond, since their spacing depends on that count. It then walks the decisions once,
 * letting a clock give each its moment and a builder update the rows, and the close takes the last
 * moment from the same clock. Log lines get a clock of their own but share the offset unit.
 */
#include "task_timeline.h"

#include <algorithm>
#include <map>

#include "utf8.h"

namespace tideloom::trace {

namespace {

// How many events fall in each millisecond, counted before any is placed.
using counts_by_ms = std::map<std::uint64_t, std::uint64_t>;

constexpr std::uint64_t whole_us_per_ms = 1000;

// The fewest decimals of a microsecond that keep `most` events of one millisecond apart.
int fraction_digits_for(std::uint64_t most) {
  // A thousand events or fewer need no decimals; 2500 need one, because room grows from 1000 to
  // 10000 and the loop stops.
  int digits = 0;
  for (std::uint64_t room = whole_us_per_ms; room < most; room *= 10) ++digits;
  return digits;
}

// Hands out the moments of one series of events in order of time.
class moment_clock {
 public:
  // Keeps a reference to the counts, so the map must outlive the clock and be complete before the
  // first call to at().
  moment_clock(const counts_by_ms& counts, int digits)
      : counts_(counts), units_per_us_(offset_units_per_us(digits)) {}

  // Calls must come in order of time: a change of millisecond restarts the rank, so going back to
  // an earlier one would hand out the same moments again.
  moment at(std::uint64_t ms) {
    if (ms != ms_) {
      ms_ = ms;
      rank_ = 0;
    }
    const auto found = counts_.find(ms);
    const std::uint64_t count = found == counts_.end() ? 1 : found->second;
    const std::uint64_t rank = rank_++;
    if (count <= whole_us_per_ms) return {ms, rank * units_per_us_};
    // Multiplying before dividing keeps the fraction. With 2500 events and one decimal, rank 1
    // gets 1 * 1000 * 10 / 2500 = 4, that is 0.4 microseconds.
    return {ms, rank * whole_us_per_ms * units_per_us_ / count};
  }

 private:
  const counts_by_ms& counts_;
  std::uint64_t units_per_us_;
  std::uint64_t ms_ = 0;
  std::uint64_t rank_ = 0;
};

std::uint64_t most_in_one_ms(const counts_by_ms& counts) {
  std::uint64_t most = 0;
  for (const auto& [ms, count] : counts) most = std::max(most, count);
  return most;
}

span_kind parked_kind(park_reason reason) {
  switch (reason) {
    case park_reason::join: return span_kind::parked_join;
    case park_reason::blocking_work: return span_kind::parked_blocking_work;
    case park_reason::spawn: return span_kind::parked_spawn;
    case park_reason::sleep: return span_kind::parked_sleep;
    case park_reason::event: return span_kind::parked_event;
    case park_reason::yield: return span_kind::parked_yield;
  }
  return span_kind::parked_join;
}

struct last_claim {
  std::uint32_t groups = 0;
  std::int32_t priority = 0;
};

// Rows are all made in the constructor and never added later, so pointers from row_of stay valid
// while decisions are taken.
class builder {
 public:
  explicit builder(const std::vector<task_entry>& tasks) {
    for (const task_entry& task : tasks) timeline_.rows.push_back({task, {}, {}, false});
  }

  void take(const decision& made, moment at) {
    task_row* const row = row_of(made.task);
    // The table of kinds is asked first; a kind that opens a span there never reaches the switch
    // below.
    if (const decision_kind_row& kind = trace::row_of(made.kind); kind.opens_span) {
      if (row) open(*row, kind.opens, at);
      return;
    }
    switch (made.kind) {
      case decision_kind::parked:
        if (row) open(*row, parked_kind(made.reason), at);
        break;
      case decision_kind::claim_granted:
        claims_[made.task] = {made.groups, made.priority};
        break;
      case decision_kind::claim_refused: {
        const task_row* const refuser = row_of(made.other);
        timeline_.cancellations.push_back({at, made.task, made.other, true, cancel_cause::claim,
                                           made.groups, made.priority,
                                           refuser ? refuser->task.priority : 0});
        break;
      }
      case decision_kind::marked_cancelled: {
        // The latest claim granted to the task behind the mark; with none recorded, the lookup
        // yields zero groups and priority.
        const last_claim claim = claims_[made.other];
        timeline_.cancellations.push_back(
            {at, made.task, made.other, false, made.cause, claim.groups, claim.priority, 0});
        break;
      }
      case decision_kind::spawn_refused:
        timeline_.refused_spawns.push_back({at, made.other, made.groups, made.priority});
        break;
      case decision_kind::finished:
        if (row) {
          close_open_span(*row, at);
          row->finish = at;
          row->ended_cancelled = made.cancelled;
        }
        break;
      default:
        break;
    }
  }

  // Tasks that never finished get their open span cut at the end, and their finish stays empty.
  // The timeline is moved out, so the builder is spent afterwards.
  task_timeline finish(moment end) {
    for (task_row& row : timeline_.rows) {
      if (!row.finish) close_open_span(row, end);
    }
    timeline_.end = end;
    return std::move(timeline_);
  }

 private:
  // Ids count from 1 in the order of the task list, so id 3 is rows[2]. Id 0 or one past the list
  // gives null.
  task_row* row_of(int id) {
    if (id < 1 || static_cast<std::size_t>(id) > timeline_.rows.size()) return nullptr;
    return &timeline_.rows[static_cast<std::size_t>(id) - 1];
  }

  void open(task_row& row, span_kind kind, moment at) {
    // A repeat of the kind already open extends that span instead of splitting it. An open flag
    // implies at least one span, so back() has an element.
    if (open_[row.task.id] && row.spans.back().kind == kind) return;
    close_open_span(row, at);
    row.spans.push_back({kind, at, at});
    open_[row.task.id] = true;
  }

  void close_open_span(task_row& row, moment at) {
    if (!open_[row.task.id]) return;
    row.spans.back().to = at;
    open_[row.task.id] = false;
  }

  task_timeline timeline_;
  std::map<int, bool> open_;
  std::map<int, last_claim> claims_;
};

}  // namespace

const char* to_text(span_kind kind) {
  switch (kind) {
    case span_kind::running: return "running";
    case span_kind::waiting_for_admission: return "waiting for admission";
    case span_kind::parked_join: return "parked: join";
    case span_kind::parked_blocking_work: return "parked: blocking work";
    case span_kind::parked_spawn: return "parked: spawn";
    case span_kind::parked_sleep: return "parked: sleep";
    case span_kind::parked_event: return "parked: event";
    case span_kind::parked_yield: return "parked: yield";
  }
  return "?";
}

std::string close_text(int exit_code) { return "close, exit " + std::to_string(exit_code); }

std::uint64_t offset_units_per_us(int digits) {
  std::uint64_t units = 1;
  for (int i = 0; i < digits; ++i) units *= 10;
  return units;
}

task_timeline build_timeline(const std::vector<task_entry>& tasks,
                             const std::vector<decision>& decisions,
                             const std::vector<logged_line>& log, std::uint64_t end_ms,
                             int exit_code) {
  // A decision may be later than end_ms: with 500 given and the last decision at 503, the close
  // falls at 503, so no span ends before it starts.
  const std::uint64_t close_ms = std::max(end_ms, decisions.empty() ? 0 : decisions.back().ms);
  counts_by_ms decision_counts;
  for (const decision& made : decisions) ++decision_counts[made.ms];
  // The close counts as an event too; a thousand decisions in its millisecond make 1001, which
  // calls for one decimal.
  ++decision_counts[close_ms];
  counts_by_ms line_counts;
  for (const logged_line& line : log) ++line_counts[line.ms];
  // The busier series sets the decimals for both, so offsets of decisions and log lines are in the
  // same unit.
  const int digits =
      fraction_digits_for(std::max(most_in_one_ms(decision_counts), most_in_one_ms(line_counts)));

  builder build{tasks};
  moment_clock clock{decision_counts, digits};
  std::vector<timed_decision> timed;
  for (const decision& made : decisions) {
    timed.push_back({made, clock.at(made.ms)});
    build.take(made, timed.back().at);
  }
  // Must follow the loop, so that the close ranks after every decision of its millisecond.
  task_timeline timeline = build.finish(clock.at(close_ms));
  timeline.tasks = tasks;
  timeline.decisions = std::move(timed);
  moment_clock log_clock{line_counts, digits};
  for (const logged_line& line : log) {
    timeline.log.push_back({log_clock.at(line.ms), utf8(line.text)});
  }
  timeline.exit_code = exit_code;
  timeline.fraction_digits = digits;
  return timeline;
}

}  // namespace tideloom::trace
