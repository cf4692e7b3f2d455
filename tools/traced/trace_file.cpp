#include "trace_file.h"

#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <utility>

#ifdef _WIN32
#include <tideloom/platform.h>
#endif

namespace tideloom::traced {

namespace {

std::system_error cannot_write(const std::string& shown, std::error_code why) {
  return std::system_error(why, "cannot write '" + shown + "'");
}

// What stands at `path` when it is something a trace must not replace; null
// for a regular file or nothing at all.
const char* unreplaceable_kind(const std::filesystem::path& path) {
  std::error_code ignored;
  switch (std::filesystem::status(path, ignored).type()) {
    case std::filesystem::file_type::none:
    case std::filesystem::file_type::not_found:
    case std::filesystem::file_type::regular: return nullptr;
    case std::filesystem::file_type::directory: return "a directory";
    case std::filesystem::file_type::fifo: return "a pipe";
    case std::filesystem::file_type::block:
    case std::filesystem::file_type::character: return "a device";
    case std::filesystem::file_type::socket: return "a socket";
    default: return "not a regular file";
  }
}

// Renaming over a device or a pipe would put a plain file in its place: for
// /dev/null, run as root, the system's own.
void refuse_unless_replaceable(const std::filesystem::path& target, const std::string& shown) {
  if (const char* kind = unreplaceable_kind(target)) {
    throw std::invalid_argument("cannot write '" + shown + "': it is " + kind +
                                ", and a trace replaces only a regular file");
  }
}

// Replaces `target` by `from` in one step; a reader sees the old file or the new one.
std::error_code replace(const std::filesystem::path& from, const std::filesystem::path& target) {
#ifdef _WIN32
  if (MoveFileExW(from.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) return {};
  return {static_cast<int>(GetLastError()), std::system_category()};
#else
  std::error_code why;
  std::filesystem::rename(from, target, why);
  return why;
#endif
}

}  // namespace

pending_trace_file::pending_trace_file(const std::filesystem::path& target, std::string shown)
    : shown_(std::move(shown)) {
  std::error_code why;
  // Through a symbolic link to the file it names, which is what gets replaced.
  target_ = std::filesystem::exists(target, why) ? std::filesystem::canonical(target, why) : target;
  if (why) throw cannot_write(shown_, why);
  refuse_unless_replaceable(target_, shown_);
  // One name per trace, so that a run killed before its end leaves at most one
  // file behind, which the next run replaces.
  beside_ = target_;
  beside_ += ".partial";
  // Removed, not opened, so that a link left at that name leads nowhere; what
  // cannot be removed fails the open below.
  std::error_code ignored;
  std::filesystem::remove(beside_, ignored);
  errno = 0;
  file_.open(beside_, std::ios::binary | std::ios::trunc);
  if (!file_) {
    throw cannot_write(shown_, std::error_code(errno != 0 ? errno : EACCES, std::generic_category()));
  }
}

pending_trace_file::~pending_trace_file() {
  if (in_place_) return;
  file_.close();
  std::error_code ignored;
  std::filesystem::remove(beside_, ignored);
}

void pending_trace_file::put_in_place() {
  errno = 0;
  file_.close();
  if (!file_) {
    throw cannot_write(shown_, std::error_code(errno != 0 ? errno : EIO, std::generic_category()));
  }
  refuse_unless_replaceable(target_, shown_);
  if (const std::error_code why = replace(beside_, target_)) throw cannot_write(shown_, why);
  in_place_ = true;
}

}  // namespace tideloom::traced
