#include "log_invariants.h"

#include <algorithm>
#include <sstream>
#include <string_view>

namespace reliability {

namespace {

// The least virtual time from a task's starting line to its finished line: its
// own blocking work, or the chain's, since a chain finishes only once all joined.
constexpr std::array<std::uint64_t, task_kinds> shortest_run = {
    5000, 5000, 5000, 2000, 1000, 2000, 2000, 2000, 2000, 1000};

// The root kind each button starts, 'A' to 'F'.
constexpr std::array<std::size_t, 6> root_kind = {0, 1, 3, 4, 5, 9};
constexpr std::size_t kind_b = 1, kind_bb = 2, kind_e = 5, kind_ee = 6, kind_eee = 7, kind_ee2 = 8;

std::string narrow(std::wstring_view text) {
  std::string out;
  for (wchar_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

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
  const auto found = std::find_if(task_names.begin(), task_names.end(),
                                  [text](const wchar_t* name) { return text == name; });
  parsed.kind = static_cast<std::size_t>(found - task_names.begin());
  return parsed.kind < task_kinds;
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
    const std::uint64_t latest_start =
        line.ms >= shortest_run[parsed.kind] ? line.ms - shortest_run[parsed.kind] : 0;
    const auto early_enough = static_cast<std::size_t>(
        std::upper_bound(starts.begin(), starts.end(), latest_start) - starts.begin());
    if (line.ms < shortest_run[parsed.kind] || early_enough < needed) {
      add("\"", narrow(line.text), "\" at ", line.ms, " ms answers no start ",
          shortest_run[parsed.kind], " ms earlier");
    }
  }

  std::array<std::size_t, task_kinds> waiting{};
  std::array<std::size_t, task_kinds> running{};
  for (const auto& record : task_registry()) {
    if (!record->in_use) continue;
    const std::size_t kind = kind_of(*record);
    if (kind == task_kinds) continue;
    ++(record->admitted ? running : waiting)[kind];
  }
  for (std::size_t kind = 0; kind < task_kinds; ++kind) {
    const std::size_t open = started(kind) - std::min(started(kind), finished(kind));
    if (running[kind] > open) {
      add(running[kind], " admitted tasks ", narrow(task_names[kind]), " in use, but only ", open,
          " started lines are unanswered");
    }
  }
  // Every click starts one root task. It either logs its start, still waits for
  // admission, or was cancelled while it waited (an inner wait of its group was
  // admitted first and claimed the group) and so never ran its body.
  std::size_t all_clicks = 0;
  for (std::size_t letter = 0; letter < clicks.size(); ++letter) {
    const std::size_t kind = root_kind[letter];
    all_clicks += clicks[letter];
    if (started(kind) + waiting[kind] > clicks[letter]) {
      add(clicks[letter], " clicks on ", narrow(task_names[kind]), " but ", started(kind),
          " started and ", waiting[kind], " waiting for admission");
    }
  }
  if (static_cast<std::size_t>(tree_counter - 1) != all_clicks) {
    add(all_clicks, " clicks but ", tree_counter - 1, " root tasks spawned");
  }
  // A child is spawned, admitted and started before its spawner's next step.
  const std::pair<std::size_t, std::size_t> spawned_by[] = {
      {kind_bb, kind_b}, {kind_ee, kind_e}, {kind_eee, kind_e}, {kind_ee2, kind_e}};
  for (const auto& [child, parent] : spawned_by) {
    if (started(child) != started(parent)) {
      add(started(parent), " tasks ", narrow(task_names[parent]), " started but ", started(child),
          " tasks ", narrow(task_names[child]));
    }
  }
  return found;
}

}  // namespace reliability
