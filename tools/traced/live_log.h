// The log lines of a live run, each with the time of the decision that follows
// it: the recorder calls take_new_lines before each decision it records.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "task_timeline.h"

namespace tideloom::traced {

class live_log {
 public:
  // Must be made on the UI thread; `clock` gives the milliseconds of the run.
  explicit live_log(std::function<std::uint64_t()> clock);

  // Takes the lines the program wrote since the last call; does nothing off the
  // UI thread. Must not call into the runtime or the recorder.
  void take_new_lines() noexcept;

  // Every line so far, the last ones read now. Must be called on the UI thread.
  const std::vector<trace::logged_line>& lines();

 private:
  std::function<std::uint64_t()> clock_;
  std::thread::id ui_thread_;
  std::size_t read_up_to_ = 0;
  std::vector<trace::logged_line> lines_;
};

}  // namespace tideloom::traced
