#include "log_invariants.h"

#include <algorithm>
#include <optional>
#include <sstream>
#include <string_view>

#include "narrow_text.h"

using namespace tideloom;

namespace reliability {

namespace {

using demo::task_kinds;
using tideloom::test_support::narrow;

std::string name_of(std::size_t kind) { return narrow(task_kinds[kind].name); }

struct parsed_line {
  bool starting;
  std::size_t kind;
};

bool parse(std::wstring_view text, parsed_line& parsed) {
  constexpr std::wstring_view starting = L"starting task ";
  constexpr std::wstring_view finished = L"finished task ";
  if (text.starts_with(starting)) {
    parsed.starting = true;
    text.remove_prefix(starting.size());
  } else if (text.starts_with(finished)) {
    parsed.starting = false;
    text.remove_prefix(finished.size());
  } else {
    return false;
  }
  const auto found = std::find_if(task_kinds.begin(), task_kinds.end(),
                                  [text](const demo::task_kind& kind) { return text == kind.name; });
  parsed.kind = static_cast<std::size_t>(found - task_kinds.begin());
  return parsed.kind < task_kinds.size();
}

}  // namespace

std::vector<std::string> log_checker::faults(const std::vector<tideloom::harness::log_line>& lines,
                                             const click_counts& clicks) {
  std::vector<std::string> found;
  auto add = [&found](auto&&... parts) {
    std::ostringstream out;
    (out << ... << parts);
    found.push_back(out.str());
  };
  for (; lines_read_ < lines.size(); ++lines_read_) {
    const auto& line = lines[lines_read_];
    parsed_line parsed{};
    if (!parse(line.text, parsed)) {
      add("unknown log line \"", narrow(line.text), "\" at ", line.ms, " ms");
      continue;
    }
    if (parsed.starting) {
      starts_[parsed.kind].push_back(line.ms);
      continue;
    }
    // The k-th finished line needs k distinct starts early enough; the starts
    // are in time order, so counting those early enough is the whole test.
    const std::size_t needed = ++finishes_[parsed.kind];
    const auto& starts = starts_[parsed.kind];
    const std::uint64_t shortest_run = demo::shortest_run_ms(parsed.kind);
    const std::uint64_t latest_start = line.ms >= shortest_run ? line.ms - shortest_run : 0;
    const auto early_enough = static_cast<std::size_t>(
        std::upper_bound(starts.begin(), starts.end(), latest_start) - starts.begin());
    if (line.ms < shortest_run || early_enough < needed) {
      add("\"", narrow(line.text), "\" at ", line.ms, " ms answers no start ", shortest_run,
          " ms earlier");
    }
  }

  std::array<std::size_t, task_kinds.size()> waiting{};
  std::array<std::size_t, task_kinds.size()> running{};
  for (const auto& record : task_registry()) {
    if (!record->in_use) continue;
    const std::size_t kind = demo::kind_of(record->body);
    if (kind == task_kinds.size()) continue;
    ++(record->admitted ? running : waiting)[kind];
  }
  for (std::size_t kind = 0; kind < task_kinds.size(); ++kind) {
    const std::size_t open = started(kind) - std::min(started(kind), finished(kind));
    if (running[kind] > open) {
      add(running[kind], " admitted tasks ", name_of(kind), " in use, but only ", open,
          " started lines are unanswered");
    }
  }
  // Every click starts one root task. It either logs its start, still waits for
  // admission, or was cancelled while it waited (an inner wait of its group was
  // admitted first and claimed the group) and so never ran its body.
  std::size_t all_clicks = 0;
  for (std::size_t button = 0; button < clicks.size(); ++button) {
    const std::size_t kind = demo::buttons[button].task;
    all_clicks += clicks[button];
    if (started(kind) + waiting[kind] > clicks[button]) {
      add(clicks[button], " clicks on ", name_of(kind), " but ", started(kind),
          " started and ", waiting[kind], " waiting for admission");
    }
  }
  if (static_cast<std::size_t>(tree_counter - 1) != all_clicks) {
    add(all_clicks, " clicks but ", tree_counter - 1, " root tasks spawned");
  }
  // A child is spawned, admitted and started before its spawner's next step.
  for (std::size_t child = 0; child < task_kinds.size(); ++child) {
    const std::optional<std::size_t> parent = demo::spawner_of(child);
    if (parent && started(child) != started(*parent)) {
      add(started(*parent), " tasks ", name_of(*parent), " started but ", started(child), " tasks ",
          name_of(child));
    }
  }
  return found;
}

}  // namespace reliability
