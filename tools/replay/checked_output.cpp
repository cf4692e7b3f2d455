/*
 * Opens, fills and closes output files through POSIX descriptors and reports failures as
 * std::system_error. An output_file is opened, emptied by start(), written through its stream and
 * ended by finish() or discard(); both leave `descriptor_` at -1, so that the destructor does not
 * close it again. A failed write does not throw at once: the buffer keeps the first errno and
 * finish() throws it. Standard output goes through C's stdio instead.
 */
#include "checked_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <utility>
#include <vector>

namespace tideloom::replay {

namespace {

std::system_error cannot_write(const std::string& what, int error) {
  return std::system_error(error, std::generic_category(), "cannot write " + what);
}

std::optional<file_identity> identity_of(const struct stat& status) {
  if (S_ISCHR(status.st_mode)) return std::nullopt;
  return file_identity{status.st_dev, status.st_ino};
}

bool is_regular(int descriptor) {
  struct stat status {};
  return ::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
}

// Writes all of `size` bytes; the errno of the first failure, or 0.
int write_all(int descriptor, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(descriptor, data, size);
    if (written < 0) {
      // A signal came before any byte was written, so the same bytes are tried again.
      if (errno == EINTR) continue;
      return errno;
    }
    // write may take fewer bytes than it was given: if 60 of 100 are taken, the next round offers
    // the last 40.
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return 0;
}

}  // namespace

std::optional<file_identity> identity_of_descriptor(int descriptor) {
  struct stat status {};
  if (descriptor < 0 || ::fstat(descriptor, &status) != 0) return std::nullopt;
  return identity_of(status);
}

std::optional<file_identity> identity_of_name(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return identity_of(status);
}

// Buffers what the stream writes and hands it to the descriptor, keeping the
// first error; after it every write fails, so the stream goes bad and stays so.
class output_file::descriptor_buffer final : public std::streambuf {
 public:
  explicit descriptor_buffer(int descriptor) : descriptor_(descriptor), space_(64 * 1024) {
    setp(space_.data(), space_.data() + space_.size());
  }

  int error() const { return error_; }

 protected:
  int_type overflow(int_type c) override {
    if (!drain()) return traits_type::eof();
    // With eof there is no character to store; not_eof turns it into a value that means success.
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
  }

  int sync() override { return drain() ? 0 : -1; }

 private:
  bool drain() {
    // After the first error nothing more reaches the descriptor. The buffer is emptied all the
    // same, which drops the pending bytes, so no later output can follow a gap.
    if (error_ == 0) error_ = write_all(descriptor_, pbase(), static_cast<std::size_t>(pptr() - pbase()));
    setp(space_.data(), space_.data() + space_.size());
    return error_ == 0;
  }

  int descriptor_;
  std::vector<char> space_;
  int error_ = 0;
};

output_file::output_file(std::string path) : path_(std::move(path)), stream_(nullptr) {
  struct stat status {};
  // A failure other than ENOENT leaves it open whether the file is there; counting it as existing
  // keeps discard() from removing it.
  const bool existed = ::stat(path_.c_str(), &status) == 0 || errno != ENOENT;
  // O_NONBLOCK makes opening a pipe without a reader fail with ENXIO instead of waiting for one.
  descriptor_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
  if (descriptor_ < 0 && errno == ENXIO) {
    throw std::system_error(ENXIO, std::generic_category(),
                            "cannot write '" + path_ + "': it is a pipe that nothing reads");
  }
  if (descriptor_ < 0) throw cannot_write("'" + path_ + "'", errno);
  created_ = !existed;
  // Once open, a pipe's reader is waited for as usual.
  const int flags = ::fcntl(descriptor_, F_GETFL);
  if (flags < 0 || ::fcntl(descriptor_, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    // Saved first, since the calls in discard() may change errno. The descriptor must be closed
    // here because a constructor that throws gets no destructor call.
    const int error = errno;
    discard();
    throw cannot_write("'" + path_ + "'", error);
  }
  buffer_ = std::make_unique<descriptor_buffer>(descriptor_);
  // The stream was built without a buffer and so began in a bad state; setting one clears that.
  stream_.rdbuf(buffer_.get());
}

output_file::~output_file() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

void output_file::start() {
  // A device or a pipe holds nothing to empty.
  if (is_regular(descriptor_) && ::ftruncate(descriptor_, 0) != 0) throw cannot_write("'" + path_ + "'", errno);
}

void output_file::finish() {
  stream_.flush();
  int error = buffer_->error();
  const int descriptor = std::exchange(descriptor_, -1);
  // close can be the first to report a failed write, but an error kept from earlier takes
  // precedence.
  if (::close(descriptor) != 0 && error == 0) error = errno;
  if (error != 0) throw cannot_write("'" + path_ + "'", error);
}

void output_file::discard() {
  if (descriptor_ >= 0) ::close(std::exchange(descriptor_, -1));
  // Also reached after finish(), with the descriptor already closed: a file this run created is
  // still removed when a later step fails.
  if (!created_) return;
  // By the file's own name: `path_` may be a symbolic link that was there before.
  char* const real = ::realpath(path_.c_str(), nullptr);
  if (!real) return;
  ::unlink(real);
  std::free(real);
}

void fail_writes_to_closed_pipes() { std::signal(SIGPIPE, SIG_IGN); }

void write_standard_output(const std::string& text) {
  if (std::fputs(text.c_str(), stdout) == EOF || std::fflush(stdout) == EOF) {
    throw cannot_write("standard output", errno);
  }
}

void finish_standard_output() {
  if (std::fclose(stdout) != 0) throw cannot_write("standard output", errno);
}

}  // namespace tideloom::replay
