// The trace file of a run, written beside its target and put in its place only
// once complete, so that a run that is interrupted or fails leaves an earlier
// trace at that path as it was.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

namespace tideloom::traced {

class pending_trace_file {
 public:
  // Creates `target` + ".partial" beside `target` (emptying one a killed run
  // left), shown in messages as `shown`. Throws std::system_error when it cannot,
  // and std::invalid_argument when `target` is there but is no regular file (a
  // directory, a device, a pipe): a trace replaces only a regular file.
  pending_trace_file(const std::filesystem::path& target, std::string shown);
  // Removes the file beside the target unless it was put in place.
  ~pending_trace_file();
  pending_trace_file(const pending_trace_file&) = delete;
  pending_trace_file& operator=(const pending_trace_file&) = delete;

  std::ostream& stream() { return file_; }
  // Closes the file and renames it over the target; throws std::system_error
  // when a write, the close or the rename failed, and std::invalid_argument when
  // something other than a regular file took the target's place meanwhile.
  void put_in_place();

 private:
  std::filesystem::path target_;
  std::filesystem::path beside_;
  std::string shown_;
  std::ofstream file_;
  bool in_place_ = false;
};

}  // namespace tideloom::traced
