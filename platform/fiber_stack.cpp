#include "fiber_stack.h"

#include <sys/mman.h>
#include <unistd.h>

namespace tideloom::platform {
namespace {

// Newer kernels mark guard pages inside an existing mapping, which saves a
// second mapping per fiber; older headers do not name the advice yet.
#ifdef MADV_GUARD_INSTALL
constexpr int guard_install = MADV_GUARD_INSTALL;
#else
constexpr int guard_install = 102;
#endif

// Far beyond any sane stack; keeps the rounding below from wrapping around.
constexpr std::size_t max_reservation = std::size_t{1} << 40;

std::size_t page_size() noexcept {
  static const auto size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

bool install_guard(unsigned char* page) noexcept {
  if (madvise(page, page_size(), guard_install) == 0) return true;
  return mprotect(page, page_size(), PROT_NONE) == 0;
}

}  // namespace

unsigned char* fiber_stack::bottom() const noexcept { return base + page_size(); }

std::optional<fiber_stack> reserve_stack(std::size_t usable) noexcept {
  const std::size_t page = page_size();
  if (usable > max_reservation) return std::nullopt;
  const std::size_t rounded = (usable + page - 1) / page * page;
  const std::size_t size = rounded + page;
  void* mapping = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
  if (mapping == MAP_FAILED) return std::nullopt;
  fiber_stack stack{static_cast<unsigned char*>(mapping), size};
  if (!install_guard(stack.base)) {
    munmap(mapping, size);
    return std::nullopt;
  }
  return stack;
}

void release_stack(const fiber_stack& stack) noexcept { munmap(stack.base, stack.size); }

}  // namespace tideloom::platform
