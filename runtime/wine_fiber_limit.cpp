#include "internal/wine_fiber_limit.h"

#include <windows.h>

#include <cstdint>
#include <system_error>

#include "internal/operations.h"

namespace tideloom {

namespace {

// The kernel's default vm.max_map_count, for when Wine does not let the file be read.
constexpr std::size_t default_max_map_count = 65'530;
// Mappings that fibers leave for the rest of the process (its code and heaps took
// about 370) and for at least 1,500 threads of blocking work.
constexpr std::size_t mappings_kept_from_fibers = 5'530;
// Mappings that fibers and threads together leave for the rest of the process.
constexpr std::size_t mappings_kept_for_the_process = 1'000;
constexpr std::size_t mappings_per_fiber = 2;
// Measured at 2.3; a thread that has ended may keep its stack a little longer.
constexpr std::size_t mappings_per_thread = 3;

// Wine's ntdll exports wine_get_version; that of Windows does not.
bool under_wine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// vm.max_map_count, read through Wine's path to the Unix file system.
std::size_t max_map_count() {
  const HANDLE file = CreateFileW(L"\\\\?\\unix\\proc\\sys\\vm\\max_map_count", GENERIC_READ,
                                  FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return default_max_map_count;
  char text[32] = {};
  DWORD read = 0;
  const BOOL ok = ReadFile(file, text, sizeof text - 1, &read, nullptr);
  CloseHandle(file);
  std::size_t count = 0;
  for (DWORD at = 0; ok && at < read && text[at] >= '0' && text[at] <= '9'; ++at) {
    count = count * 10 + static_cast<std::size_t>(text[at] - '0');
  }
  return count > 0 ? count : default_max_map_count;
}

// What is left of `mappings` once `kept` are set aside; none when they do not reach.
std::size_t left_after(std::size_t mappings, std::size_t kept) {
  return mappings > kept ? mappings - kept : 0;
}

}  // namespace

std::size_t wine_fiber_limit() {
  static const std::size_t limit = []() -> std::size_t {
    if (!under_wine()) return SIZE_MAX;
    return left_after(max_map_count(), mappings_kept_from_fibers) / mappings_per_fiber;
  }();
  return limit;
}

std::size_t wine_mappings_for_tasks() {
  static const std::size_t mappings = []() -> std::size_t {
    if (!under_wine()) return SIZE_MAX;
    return left_after(max_map_count(), mappings_kept_for_the_process);
  }();
  return mappings;
}

bool wine_has_room_for_threads(std::size_t fibers, std::size_t threads) {
  const std::size_t room = wine_mappings_for_tasks();
  if (room == SIZE_MAX) return true;
  return fibers * mappings_per_fiber + threads * mappings_per_thread <= room;
}

void refuse_a_fiber_past_wines_limit(std::size_t fibers) {
  const std::size_t limit = wine_fiber_limit();
  if (limit == SIZE_MAX) return;
  if (fibers < limit && wine_has_room_for_threads(fibers + 1, live_blocking_threads())) return;
  throw std::system_error(
      errc::no_fiber,
      "CreateFiber refused: no fiber for a new task, as under Wine its stack would pass the "
      "kernel's vm.max_map_count");
}

}  // namespace tideloom
