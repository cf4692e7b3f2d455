#include "trace_file.h"

#include <cerrno>
#include <cstdio>
#include <random>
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

// A name in the target's folder that no file has yet, so that two runs never share one.
std::filesystem::path unused_name_beside(const std::filesystem::path& target) {
  std::random_device entropy;
  for (;;) {
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".%08x.partial", static_cast<unsigned>(entropy()));
    std::filesystem::path beside = target;
    beside += suffix;
    std::error_code ignored;
    if (!std::filesystem::exists(beside, ignored)) return beside;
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
  if (std::filesystem::is_directory(target_, why)) {
    throw cannot_write(shown_, std::make_error_code(std::errc::is_a_directory));
  }
  beside_ = unused_name_beside(target_);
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
  if (const std::error_code why = replace(beside_, target_)) throw cannot_write(shown_, why);
  in_place_ = true;
}

}  // namespace tideloom::traced
