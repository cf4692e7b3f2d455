/*
 * Takes page counts from /proc/self/statm and counts the lines of /proc/self/maps, through raw
 * descriptors and fixed buffers. The page counts become bytes at the end; the mapping count is one
 * per line.
 */
#include "process_memory.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace tideloom::test_support {
namespace {

// Owns one descriptor; copying is deleted so that it is closed only once.
class proc_file {
 public:
  explicit proc_file(const char* path) : fd_(open(path, O_RDONLY | O_CLOEXEC)) {
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), path);
  }
  ~proc_file() { close(fd_); }
  proc_file(const proc_file&) = delete;
  proc_file& operator=(const proc_file&) = delete;

  // Fills `buffer` with the next chunk; 0 at the end.
  std::size_t read_some(char* buffer, std::size_t capacity) const {
    for (;;) {
      const ssize_t got = read(fd_, buffer, capacity);
      if (got >= 0) return static_cast<std::size_t>(got);
      // A signal can interrupt read before a byte arrives, so EINTR tries again.
      if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "read");
    }
  }

 private:
  int fd_;
};

struct page_counts {
  std::size_t whole;
  std::size_t resident;
};

page_counts statm_pages() {
  const proc_file statm{"/proc/self/statm"};
  char text[256];
  // One byte is held back for the terminator that strtoull needs.
  const std::size_t length = statm.read_some(text, sizeof text - 1);
  text[length] = '\0';
  // The first field is the whole size, the second the resident part.
  char* after_size = nullptr;
  const auto whole = static_cast<std::size_t>(std::strtoull(text, &after_size, 10));
  // Goes on where the first number stopped, skipping the blank: "1200 300" gives whole 1200 and
  // resident 300.
  return {whole, static_cast<std::size_t>(std::strtoull(after_size, nullptr, 10))};
}

std::size_t mapping_lines() {
  const proc_file maps{"/proc/self/maps"};
  // Static keeps 64 KiB off the stack; calls share it, so they must not overlap.
  static char chunk[64 << 10];
  std::size_t lines = 0;
  while (const std::size_t length = maps.read_some(chunk, sizeof chunk)) {
    // Counting newlines works wherever a chunk happens to cut a line.
    lines += static_cast<std::size_t>(std::count(chunk, chunk + length, '\n'));
  }
  return lines;
}

}  // namespace

memory_use read_memory_use() {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const page_counts pages = statm_pages();
  return memory_use{pages.resident * page, pages.whole * page, mapping_lines()};
}

}  // namespace tideloom::test_support
