// What wake_batch.cpp defines: one resume message for the sleepers that one
// marking wakes.
#pragma once

#include "record.h"

namespace tideloom {

// Gathers the resumes of the sleepers that one marking wakes into one
// WM_TASK_RESUME (LPARAM 0), posted as the scope ends: under Wine each post and
// its retrieval cost a server round trip. UI thread only; scopes do not nest.
class wake_batch {
 public:
  wake_batch() noexcept;
  ~wake_batch();
  wake_batch(const wake_batch&) = delete;
  wake_batch& operator=(const wake_batch&) = delete;
};
// Queues the resume of a sleeper just taken out of the heap: in the batch being
// gathered, or by a message of its own outside any. UI thread only.
void queue_resume_of_woken_sleeper(task_t& task) noexcept;
// The next sleeper of the oldest batch whose message came; null once that batch
// is done. UI thread only, for the message of LPARAM 0.
task_t* next_woken_sleeper() noexcept;

}  // namespace tideloom
