// What yield.cpp defines besides the public yield.
#pragma once

#include <tideloom/platform.h>

namespace tideloom {

// Called by the scheduler window on a resume message before the resume is taken:
// when the task it names is parked in yield, dispatches the input that was queued
// when the yield began (the system hands posted messages out before input, so the
// resume alone would come first). UI thread only.
void let_input_through(LPARAM address);

}  // namespace tideloom
