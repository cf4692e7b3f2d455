#include "internal/wine_fiber_limit.h"

#include <windows.h>

#include <cstdint>
#include <system_error>

#include "internal/operations.h"

namespace tideloom {

namespace {

// The kernel's default vm.max_map_count, for when Wine does not let the file be read.
constexpr std::size_t default_max_map_count = 65'530;
// Mappings left for the rest of the process: its code, heaps and threads started
// with about 370, and the blocking work's threads add theirs.
constexpr std::size_t mappings_kept_for_the_process = 5'530;
constexpr std::size_t mappings_per_fiber = 2;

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

}  // namespace

std::size_t wine_fiber_limit() {
  static const std::size_t limit = []() -> std::size_t {
    if (!under_wine()) return SIZE_MAX;
    const std::size_t mappings = max_map_count();
    return mappings > mappings_kept_for_the_process
               ? (mappings - mappings_kept_for_the_process) / mappings_per_fiber
               : std::size_t{0};
  }();
  return limit;
}

void refuse_a_fiber_past_wines_limit(std::size_t fibers) {
  if (fibers < wine_fiber_limit()) return;
  throw std::system_error(
      errc::no_fiber,
      "CreateFiber refused: no fiber for a new task, as under Wine its stack would pass the "
      "kernel's vm.max_map_count");
}

}  // namespace tideloom
