// What the tasks of a recorded run still wait for: the account a test prints
// when the program cannot end, naming each task as the recorder does.
#pragma once

#include <string>

#include "decision_recorder.h"

namespace tideloom::trace {

// "save#2 parked: sleep since 0 ms; fetch#1 parked: join since 0 ms", each
// unfinished task by its last decision, in order of spawning; "no task waits"
// when every task has finished. Safe while the program runs.
std::string still_waiting(const decision_recorder& recorder);

}  // namespace tideloom::trace
