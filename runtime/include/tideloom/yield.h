// Letting the UI thread's queue through during a long computation on a task.
#pragma once

namespace tideloom {

// Parks the running task behind the messages already queued for the UI thread and
// resumes it once they have been dispatched: no claim, no timer. Not a
// cancellation point: a mark stays pending for the next one. Does nothing off a
// fiber or for a synchronous task.
void yield();

}  // namespace tideloom
