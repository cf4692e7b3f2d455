// Every internal header of the runtime, for its tests and the tools that drive its
// insides. Each header is named after the file that defines what it declares:
// spawn.h spawn.cpp, scheduler_window.h scheduler_window.cpp, and so on; record.h
// holds the record (task.cpp, task_view.cpp) and task_index.h the index's types.
#pragma once

#include "blocking.h"
#include "cancellation.h"
#include "chain.h"
#include "deadlines.h"
#include "fiber_switch.h"
#include "index_verification.h"
#include "lowest_set.h"
#include "observer_calls.h"
#include "pool.h"
#include "record.h"
#include "registry.h"
#include "scheduler_window.h"
#include "sleep.h"
#include "spawn.h"
#include "stall_guard.h"
#include "task.h"
#include "task_index_operations.h"
#include "wake_batch.h"
#include "window_binding.h"
#include "yield.h"
