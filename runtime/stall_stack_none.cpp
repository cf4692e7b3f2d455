#include "internal/stall_stack.h"

namespace tideloom {

// Walking another thread would take SuspendThread, GetThreadContext and DbgHelp's
// StackWalk64 with its symbol set-up; the report goes without frames here.
void prepare_stack_taking() {}

stack_frames take_ui_thread_stack() noexcept { return {}; }

}  // namespace tideloom
