/*
 * Runs callbacks in forked children and brings their text back, so that a crash, a hang or
 * process-wide state stays within one run. run_seeds keeps up to batch.parallel children going and
 * reaps them in whatever order they end; output_of_a_child starts one and waits for it. Text
 * travels through a temporary file opened before the fork, and the exit status tells how the run
 * went. A file, unlike a pipe, needs no reader while the child writes, so the parent can simply
 * wait and read afterwards.
 */
#include "seed_runner.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>
#include <system_error>

namespace reliability {

namespace {

// Marks a run that ended in good order with a report; after any other failing end, run_seeds adds
// a line on how the child ended.
constexpr int report_exit_code = 3;

struct child {
  std::uint64_t seed;
  std::FILE* output;
};

[[noreturn]] void run_child(std::uint64_t seed, std::FILE* output, unsigned timeout_seconds,
                            const std::function<std::string(std::uint64_t)>& run) {
  // Whatever the child writes, sanitizer reports included, goes with its seed.
  dup2(fileno(output), STDERR_FILENO);
  // A hang ends the child by the default action of SIGALRM, which the parent sees.
  alarm(timeout_seconds);
  std::string report;
  try {
    report = run(seed);
  } catch (const std::exception& error) {
    report = "seed " + std::to_string(seed) + ": exception " + error.what() + "\n";
  }
  if (!report.empty()) {
    std::fputs(report.c_str(), output);
    std::fflush(output);
    // _exit does not flush stdio, hence the fflush above, and runs no exit handlers that could
    // change the code.
    _exit(report_exit_code);
  }
  std::fclose(output);
  // A normal exit runs the exit handlers, so a check made there can still fail the seed; stderr is
  // a duplicate descriptor and reaches the file even after the fclose.
  std::exit(0);
}

std::string read_all(std::FILE* file) {
  std::string text;
  // The file offset is shared across fork, so the child's writes have left it at the end.
  std::rewind(file);
  char buffer[4096];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, got);
  return text;
}

std::string describe_end(const std::string& who, int status, unsigned timeout_seconds) {
  if (WIFSIGNALED(status)) {
    const int signal = WTERMSIG(status);
    if (signal == SIGALRM) return who + " hung: still running after " + std::to_string(timeout_seconds) + " s";
    return who + " crashed: " + strsignal(signal);
  }
  return who + " exited with " + std::to_string(WEXITSTATUS(status));
}

}  // namespace

std::vector<seed_failure> run_seeds(const seed_batch& batch,
                                    const std::function<std::string(std::uint64_t)>& run) {
  std::vector<seed_failure> failures;
  std::map<pid_t, child> running;
  std::uint64_t next = batch.first_seed;
  const std::uint64_t end = batch.first_seed + batch.count;
  // With 0 no child would ever start, and waitpid would fail for want of one.
  const unsigned parallel = batch.parallel == 0 ? 1 : batch.parallel;

  while (next < end || !running.empty()) {
    while (next < end && running.size() < parallel) {
      std::FILE* output = std::tmpfile();
      if (output == nullptr) throw std::system_error(errno, std::generic_category(), "tmpfile");
      // Fork copies unwritten stdio buffers, and parent and child would each write them out.
      std::fflush(nullptr);
      const pid_t pid = fork();
      if (pid < 0) throw std::system_error(errno, std::generic_category(), "fork");
      if (pid == 0) run_child(next, output, batch.timeout_seconds, run);
      running.emplace(pid, child{next, output});
      ++next;
    }
    int status = 0;
    const pid_t ended = waitpid(-1, &status, 0);
    if (ended < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "waitpid");
    }
    const auto found = running.find(ended);
    // waitpid(-1) reaps any child of this process, including one not started by this loop.
    if (found == running.end()) continue;
    const child done = found->second;
    running.erase(found);
    std::string report = read_all(done.output);
    std::fclose(done.output);
    const bool passed = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (passed) continue;
    // Exit code 3 leaves the report as it was written; a crash or another code keeps what reached
    // the file and adds how the child ended.
    if (!(WIFEXITED(status) && WEXITSTATUS(status) == report_exit_code)) {
      report += describe_end("seed " + std::to_string(done.seed), status, batch.timeout_seconds) + "\n";
    }
    failures.push_back({done.seed, std::move(report)});
  }
  return failures;
}

std::string output_of_a_child(const std::function<std::string()>& run, unsigned timeout_seconds) {
  std::FILE* output = std::tmpfile();
  if (output == nullptr) throw std::system_error(errno, std::generic_category(), "tmpfile");
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) throw std::system_error(errno, std::generic_category(), "fork");
  if (pid == 0) {
    // A forked child does not inherit a pending alarm, so one started from within run_child needs
    // its own.
    alarm(timeout_seconds);
    const std::string text = run();
    std::fwrite(text.data(), 1, text.size(), output);
    std::fclose(output);
    std::exit(0);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "waitpid");
  }
  std::string text = read_all(output);
  std::fclose(output);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error(describe_end("a run in a child", status, timeout_seconds));
  }
  return text;
}

}  // namespace reliability
