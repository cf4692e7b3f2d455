// The observer of a live run: hands every decision to the recorder and, on the
// UI thread, first takes the log lines the program wrote since the last one, so
// that each line gets the time of the decision that follows it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "decision_recorder.h"
#include "task_timeline.h"

namespace tideloom::traced {

class live_observer final : public task_observer {
 public:
  // Must be made on the UI thread; `clock` gives the milliseconds of the run.
  live_observer(trace::decision_recorder& recorder, std::function<std::uint64_t()> clock);

  void spawned(task_view task, task_view parent) noexcept override;
  void waiting_for_admission(task_view task) noexcept override;
  void admitted(task_view task) noexcept override;
  void claimed(task_view claimer, std::uint32_t groups, std::int32_t priority,
               task_view refused_by) noexcept override;
  void marked_cancelled(task_view task, task_view by,
                        cancel_cause cause) noexcept override;
  void parked(task_view task, park_reason reason) noexcept override;
  void resumed(task_view task) noexcept override;
  void finished(task_view task, bool cancelled) noexcept override;

  // Every line so far, the last ones read now. Must be called on the UI thread.
  const std::vector<trace::logged_line>& lines();

 private:
  void take_new_lines() noexcept;

  trace::decision_recorder& recorder_;
  std::function<std::uint64_t()> clock_;
  std::thread::id ui_thread_;
  std::size_t read_up_to_ = 0;
  std::vector<trace::logged_line> lines_;
};

}  // namespace tideloom::traced
