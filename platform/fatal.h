// The way out for a platform failure the layer cannot survive.
#pragma once

namespace tideloom::platform {

// Writes `message` to stderr and aborts; for states where carrying on would
// corrupt memory or hang. Safe on any thread and on any fiber stack.
[[noreturn]] void die(const char* message) noexcept;

}  // namespace tideloom::platform
