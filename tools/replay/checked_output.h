// The replay's outputs, every write checked: a transcript or a trace that could
// not be written in full is a failure, never a quiet success.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>

namespace tideloom::replay {

// Which file an open descriptor or a name leads to, whatever its spelling, link
// or symbolic link; none for a character device (/dev/null, a terminal), which
// keeps nothing and so may be shared harmlessly. Two outputs in one regular
// file or one pipe would garble both.
struct file_identity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const file_identity&) const = default;
};
std::optional<file_identity> identity_of_descriptor(int descriptor);
std::optional<file_identity> identity_of_name(const std::string& path);

// A file the replay writes. Opened without truncation, so that it can be compared
// with the run's other files before anything in it is lost; emptied by start().
class output_file {
 public:
  // Opens or creates `path` without waiting: a pipe that nothing reads is refused
  // at once. Throws std::system_error "cannot write 'path': why".
  explicit output_file(std::string path);
  ~output_file();
  output_file(const output_file&) = delete;
  output_file& operator=(const output_file&) = delete;

  const std::string& path() const { return path_; }
  std::optional<file_identity> identity() const { return identity_of_descriptor(descriptor_); }
  // Empties a regular file for its writer; must come before the first write.
  void start();
  std::ostream& stream() { return stream_; }
  // Flushes and closes; throws std::system_error when a write, the flush or the close failed.
  void finish();
  // Closes and, when this run created the file, removes it again.
  void discard();

 private:
  class descriptor_buffer;

  std::string path_;
  int descriptor_ = -1;
  bool created_ = false;
  std::unique_ptr<descriptor_buffer> buffer_;
  std::ostream stream_;
};

// From now on a write to a pipe that nothing reads fails as any failed write
// does, with one message, rather than ending the process without any.
void fail_writes_to_closed_pipes();
// Writes to standard output and flushes; throws std::system_error when it could not.
void write_standard_output(const std::string& text);
// Closes standard output; throws std::system_error when what was buffered or the close failed.
void finish_standard_output();

}  // namespace tideloom::replay
