#include <deque>

#include "internal/operations.h"

namespace tideloom {

namespace {

// The sleepers that marks woke and whose message has not come yet, each marking's
// batch ended by a null, oldest first. Touched only on the UI thread; never
// destroyed, as parked sleepers may outlive the registry at exit.
struct woken_sleepers {
  std::deque<task_t*> queued;
  bool gathering = false;
  // Where the batch being gathered starts in `queued`.
  std::size_t batch_start = 0;
};

woken_sleepers& woken() {
  static auto& state = *new woken_sleepers;
  return state;
}

// Queues one resume for each sleeper of the batch being gathered, and forgets it.
void post_each_resume_of_the_batch(woken_sleepers& state) noexcept {
  for (std::size_t i = state.batch_start; i < state.queued.size(); ++i) {
    post_resume(*state.queued[i]);
  }
  state.queued.resize(state.batch_start);
}

}  // namespace

wake_batch::wake_batch() noexcept {
  auto& state = woken();
  state.gathering = true;
  state.batch_start = state.queued.size();
}

wake_batch::~wake_batch() {
  auto& state = woken();
  state.gathering = false;
  if (state.queued.size() == state.batch_start) return;
  try {
    state.queued.push_back(nullptr);
  } catch (...) {
    post_each_resume_of_the_batch(state);
    return;
  }
  if (PostMessageW(get_fiber_window(), WM_TASK_RESUME, 0, 0)) return;
  // Each lost resume is kept for the next scheduler message, as a lone one is.
  state.queued.pop_back();
  post_each_resume_of_the_batch(state);
}

void queue_resume_of_woken_sleeper(task_t& task) noexcept {
  task.resume_due.store(true, std::memory_order_release);
  auto& state = woken();
  if (state.gathering) {
    try {
      state.queued.push_back(&task);
      return;
    } catch (...) {
    }
  }
  post_resume(task);
}

task_t* next_woken_sleeper() noexcept {
  auto& state = woken();
  if (state.queued.empty()) return nullptr;
  task_t* const task = state.queued.front();
  state.queued.pop_front();
  return task;
}

}  // namespace tideloom
