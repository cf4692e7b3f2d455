/*
 * Reduces the recorded decisions to the last one of each task and puts the unfinished ones into a
 * single line of text.
 */
#include "still_waiting.h"

#include <map>
#include <vector>

namespace tideloom::trace {

std::string still_waiting(const decision_recorder& recorder) {
  // The two copies are taken separately, so a task spawned in between can have decisions but no
  // entry here; task_label then calls it "?".
  const std::vector<task_entry> tasks = recorder.tasks();
  std::map<int, decision> last;
  for (const decision& made : recorder.decisions()) {
    // Later decisions overwrite earlier ones, and the map's keys keep the account in order of id.
    if (made.task != 0 && made.kind != decision_kind::spawn_refused) last[made.task] = made;
  }
  std::string account;
  for (const auto& [task, made] : last) {
    if (made.kind == decision_kind::finished) continue;
    if (!account.empty()) account += "; ";
    account += task_label(tasks, task) + " ";
    switch (made.kind) {
      case decision_kind::parked:
        account += std::string("parked: ") + to_text(made.reason) + " since ";
        break;
      case decision_kind::waiting_for_admission:
        account += "waits for admission since ";
        break;
      default:
        account += std::string("runs, last ") + to_text(made.kind) + " at ";
        break;
    }
    account += std::to_string(made.ms) + " ms";
  }
  return account.empty() ? "no task waits" : account;
}

}  // namespace tideloom::trace
