// Injected failures of the testing build.
#pragma once

#if TIDELOOM_TEST_HOOKS

namespace tideloom::platform {

enum class fault { fiber_creation, thread_start, post, thread_conversion, window_creation, subclassing, count };

// True when a failure of `kind` was armed by the test; uses up one of them.
bool take_fault(fault kind) noexcept;

}  // namespace tideloom::platform

#endif
