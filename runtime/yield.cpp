#include <cstdint>

#include <tideloom/yield.h>

#include "internal/operations.h"
#include "internal/waits.h"

namespace tideloom {

namespace {

// Enough for any burst of the user's input; a stream beyond it waits for the next
// yield rather than keeping the task from its turn.
constexpr int most_input_per_yield = 256;

// Input stamps are the low 32 bits of the tick count, which wrap.
bool stamped_by(const MSG& message, std::uint64_t tick) {
  return static_cast<std::int32_t>(message.time - static_cast<DWORD>(tick)) <= 0;
}

}  // namespace

void yield() {
  refuse_inside_observer("yield");
  task_t* const task = running_task();
  if (!task || task->synchronous) return;
  // The resume goes to the back of the queue, behind everything posted before it;
  // the input queued by then is let through when it arrives.
  resume_ended_wait(*task);
  park(*task, park_reason::yield);
}

void let_input_through(LPARAM address) {
  const task_t* const task = known_record(address);
  if (!task || task->parked_as != park_reason::yield ||
      !task->resume_due.load(std::memory_order_acquire)) {
    return;
  }
  const std::uint64_t began = task->parked_at;
  MSG message;
  for (int i = 0; i < most_input_per_yield; ++i) {
    // Looked at first, so input that came after the yield began stays queued.
    if (!PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_INPUT) ||
        !stamped_by(message, began)) {
      return;
    }
    PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE | PM_QS_INPUT);
    if (message.message == WM_QUIT) {
      // For the loop around this one, as the system's own loops pass it on.
      PostQuitMessage(static_cast<int>(message.wParam));
      return;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

}  // namespace tideloom
