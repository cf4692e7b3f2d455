// What sleep.cpp defines besides sleep_for (the deadlines' heap and timer are deadlines.h).
#pragma once

#include "record.h"

namespace tideloom {

// Takes a marked sleeper out of the heap and queues its resume. UI thread only.
void wake_sleeper_early(task_t& task) noexcept;

}  // namespace tideloom
