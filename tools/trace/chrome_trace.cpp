/*
 * Turns a finished timeline into one JSON document of trace events, written to the stream as it
 * goes. A task's id doubles as its track number; the log has track 0, which also takes events that
 * belong to no task, and UI thread stalls have track -1. Moments become microsecond timestamps
 * through time_axis, common() builds the members that timed events share, and event_list wraps and
 * separates the events.
 */
#include "chrome_trace.h"

#include <cstdio>

namespace tideloom::trace {

namespace {

std::string json_string(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // Where char is signed, bytes from 0x80 up are negative and would pass for control
        // characters without the cast.
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

// A refused claim is named as such whatever `cause` holds.
const char* cause_name(const cancellation& cancel) {
  return cancel.refused_claim ? "claim refused" : to_text(cancel.cause);
}

constexpr int log_track = 0;
// Named only in a trace with a stall, so that other traces keep their tracks.
constexpr int ui_thread_track = -1;

class event_list {
 public:
  explicit event_list(std::ostream& out) : out_(out) {}

  // Adds one event; `fields` are the JSON members after pid and tid.
  void add(int tid, const std::string& fields) {
    // The comma goes before each event but the first, because JSON allows none after the last.
    out_ << (first_ ? "\n" : ",\n") << "{\"pid\":1,\"tid\":" << tid << "," << fields << "}";
    first_ = false;
  }

 private:
  std::ostream& out_;
  bool first_ = true;
};

// Whole microseconds and a fraction in units of 10^-digits of one, as a JSON number.
std::string microseconds(std::uint64_t whole, std::uint64_t fraction, int digits) {
  std::string text = std::to_string(whole);
  if (digits == 0) return text;
  std::string decimals = std::to_string(fraction);
  // Leading zeros keep the digits in their places: 12 and 7 with three digits give 12.007.
  // `fraction` must not have more than `digits` digits, or the unsigned subtraction wraps.
  decimals.insert(0, static_cast<std::size_t>(digits) - decimals.size(), '0');
  return text + "." + decimals;
}

// Where a moment lies on the trace's axis of microseconds.
class time_axis {
 public:
  explicit time_axis(int digits) : digits_(digits), units_(offset_units_per_us(digits)) {}

  std::string at(const moment& point) const {
    // With 1000 units to the microsecond and three digits, 5 ms and offset 2007 give 5002.007.
    return microseconds(point.ms * 1000 + point.offset / units_, point.offset % units_, digits_);
  }

  // `to` must not come before `from`.
  std::string between(const moment& from, const moment& to) const {
    // Subtracts in integers, so no digit is lost to rounding, and borrows a microsecond when the
    // fraction would go negative. With 1000 units, from 5 ms offset 1900 to 6 ms offset 200 starts
    // as 999 whole, borrows to 998, and 1200 - 900 leaves 998.300.
    std::uint64_t whole = (to.ms - from.ms) * 1000 + to.offset / units_ - from.offset / units_;
    std::uint64_t fraction = to.offset % units_;
    if (fraction < from.offset % units_) {
      --whole;
      fraction += units_;
    }
    return microseconds(whole, fraction - from.offset % units_, digits_);
  }

 private:
  int digits_;
  std::uint64_t units_;
};

// `ts` goes in unquoted, so it must be number text from time_axis. The metadata events, phase M,
// carry no time and are put together without this.
std::string common(const std::string& name, const char* phase, const std::string& ts) {
  return "\"name\":" + json_string(name) + ",\"ph\":\"" + phase + "\",\"ts\":" + ts;
}

std::string thread_name(const task_entry& task, const std::vector<task_entry>& tasks) {
  std::string name = task_label(tasks, task.id) + " (" + tree_groups_and_priority(task);
  // A parent of 0, or one beyond the task list, is left out of the name.
  if (task.parent > 0 && static_cast<std::size_t>(task.parent) <= tasks.size()) {
    name += ", child of " + task_label(tasks, task.parent);
  }
  return name + ")";
}

}  // namespace

void write_chrome_trace(std::ostream& out, const task_timeline& timeline, const std::string& title,
                        const std::string& clock_note) {
  out << "{\"displayTimeUnit\":\"ms\",\"otherData\":{\"clock\":"
      << json_string(clock_note) << "},\"traceEvents\":[";
  const time_axis axis{timeline.fraction_digits};
  event_list events{out};
  events.add(log_track, "\"name\":\"process_name\",\"ph\":\"M\",\"args\":{\"name\":" +
                            json_string(title) + "}");
  events.add(log_track, "\"name\":\"thread_name\",\"ph\":\"M\",\"args\":{\"name\":\"log\"}");
  events.add(log_track, "\"name\":\"thread_sort_index\",\"ph\":\"M\",\"args\":{\"sort_index\":0}");
  for (const task_row& row : timeline.rows) {
    const int tid = row.task.id;
    events.add(tid, "\"name\":\"thread_name\",\"ph\":\"M\",\"args\":{\"name\":" +
                        json_string(thread_name(row.task, timeline.tasks)) + "}");
    // Sorting by id keeps the tasks in order of their ids, after the log at 0.
    events.add(tid, "\"name\":\"thread_sort_index\",\"ph\":\"M\",\"args\":{\"sort_index\":" +
                        std::to_string(tid) + "}");
    for (const span& part : row.spans) {
      // Phase X holds start and duration in one event, so no separate end event has to match it.
      events.add(tid, common(to_text(part.kind), "X", axis.at(part.from)) +
                          ",\"dur\":" + axis.between(part.from, part.to) +
                          ",\"cat\":\"task\"");
    }
    // A task without a finish gets no mark.
    if (row.finish) {
      const std::string args = row.task.ended_by.empty()
                                   ? ""
                                   : ",\"args\":{\"exception\":" + json_string(row.task.ended_by) + "}";
      events.add(tid, common(row.ended_cancelled ? "finished cancelled" : "finished", "i",
                             axis.at(*row.finish)) +
                          ",\"s\":\"t\",\"cat\":\"task\"" + args);
    }
  }
  for (const timed_decision& timed : timeline.decisions) {
    const decision& made = timed.made;
    // Task 0 stands for no task, and its number is the log's track, where the mark would be
    // misplaced.
    if (!row_of(made.kind).marked_on_task_track || made.task == 0) continue;
    const std::string text = describe(made, timeline.tasks);
    // Drops the first two words: "a b c d" becomes "c d". With fewer than two spaces, npos + 1
    // wraps to 0 and the whole text stays.
    const std::string name = text.substr(text.find(' ', text.find(' ') + 1) + 1);
    events.add(made.task, common(name, "i", axis.at(timed.at)) + ",\"s\":\"t\",\"cat\":\"decision\"");
  }
  int flow = 0;
  for (const cancellation& cancel : timeline.cancellations) {
    const std::string by = task_label(timeline.tasks, cancel.by);
    std::string args = "\"cause\":" + json_string(cause_name(cancel));
    if (cancel.by) args += ",\"by\":" + json_string(by);
    // The claim's groups and priority are given only where a claim was involved, refused or not.
    if (cancel.refused_claim || cancel.cause == cancel_cause::claim) {
      args += ",\"claim_groups\":" + std::to_string(cancel.groups) +
              ",\"claim_priority\":" + std::to_string(cancel.priority);
    }
    const std::string name = cancel.refused_claim ? "claim refused by " + by
                             : cancel.by          ? "marked cancelled by " + by
                                                  : "marked cancelled";
    events.add(cancel.task, common(name, "i", axis.at(cancel.at)) +
                                ",\"s\":\"t\",\"cat\":\"cancel\",\"args\":{" + args + "}");
    if (cancel.by) {
      // The viewer joins the start and the end of an arrow by this id, so both events share it and
      // each arrow takes a new one, from 1 on.
      const std::string id = ",\"id\":" + std::to_string(++flow) + ",\"cat\":\"cancel\"";
      events.add(cancel.by, common("cancels", "s", axis.at(cancel.at)) + id);
      // "bp":"e" ties the arrow's end to the slice around that moment instead of the next one to
      // begin.
      events.add(cancel.task, common("cancels", "f", axis.at(cancel.at)) + id + ",\"bp\":\"e\"");
    }
  }
  for (const refused_spawn& refused : timeline.refused_spawns) {
    std::string args = "\"groups\":" + std::to_string(refused.groups) +
                       ",\"priority\":" + std::to_string(refused.priority);
    if (refused.spawner) args += ",\"by\":" + json_string(task_label(timeline.tasks, refused.spawner));
    // A refused spawn has no track of its own, so the mark sits on the log's, with scope g to show
    // across the whole trace; scope t stays within one track.
    events.add(log_track, common("spawn refused: too many wait for admission", "i",
                                 axis.at(refused.at)) +
                              ",\"s\":\"g\",\"cat\":\"refused\",\"args\":{" + args + "}");
  }
  if (!timeline.stalls.empty()) {
    events.add(ui_thread_track,
               "\"name\":\"thread_name\",\"ph\":\"M\",\"args\":{\"name\":\"UI thread\"}");
    // -1 sorts ahead of the log's 0.
    events.add(ui_thread_track,
               "\"name\":\"thread_sort_index\",\"ph\":\"M\",\"args\":{\"sort_index\":-1}");
  }
  for (const ui_stall& stalled : timeline.stalls) {
    const std::string name = stalled.task ? "stalled by " + task_label(timeline.tasks, stalled.task)
                                          : "stalled outside tasks";
    events.add(ui_thread_track, common(name, "X", axis.at(stalled.from)) +
                                    ",\"dur\":" + axis.between(stalled.from, stalled.to) +
                                    ",\"cat\":\"stall\"");
  }
  for (const log_entry& line : timeline.log) {
    events.add(log_track, common(line.text, "i", axis.at(line.at)) + ",\"s\":\"t\",\"cat\":\"log\"");
  }
  // Written for every timeline, even one with no tasks or log lines.
  events.add(log_track, common(close_text(timeline.exit_code), "i",
                               axis.at(timeline.end)) +
                            ",\"s\":\"g\",\"cat\":\"log\"");
  out << "\n]}\n";
}

}  // namespace tideloom::trace
