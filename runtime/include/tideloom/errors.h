// The runtime's own error codes: which resource a std::system_error out of spawn
// or run_blocking found missing. Each also compares equal to
// std::errc::resource_unavailable_try_again, which every one of them meant before
// they were told apart, so a caller that tests for that keeps working.
#pragma once

#include <system_error>
#include <type_traits>

namespace tideloom {

enum class errc {
  // spawn: max_admission_waits spawns already wait for admission.
  too_many_admission_waits = 1,
  // spawn: no fiber could be had for the new task, or for the thread to enter it from.
  no_fiber,
  // run_blocking: no thread could be started for the work.
  no_thread,
};

// The category of errc; its name is "tideloom". A code's message is that of the
// condition it compares equal to, so the what() of the exception reads the same
// on every face; the code and the what() before it tell the failures apart.
const std::error_category& runtime_category() noexcept;

inline std::error_code make_error_code(errc code) noexcept {
  return {static_cast<int>(code), runtime_category()};
}

}  // namespace tideloom

template <>
struct std::is_error_code_enum<tideloom::errc> : std::true_type {};
