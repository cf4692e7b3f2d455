/*
 * Runs a function in a forked child and reports whether the child exited, hung past its time limit
 * or was ended by another signal.
 */
#include "child_process.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <system_error>

namespace reliability {

child_end run_in_child(const std::function<int()>& run, unsigned timeout_seconds) {
  // Empties the stdio buffers first; otherwise the child would inherit pending output and write it
  // a second time on exit.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) throw std::system_error(errno, std::generic_category(), "fork");
  if (pid == 0) {
    // A hang ends the child by the default action of SIGALRM.
    alarm(timeout_seconds);
    // Stays 1 if `run` throws.
    int code = 1;
    try {
      code = run();
    } catch (const std::exception& error) {
      std::fprintf(stderr, "exception left the child: %s\n", error.what());
    }
    // Ends the child here, so it never returns into the caller's code.
    std::exit(code);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    // An interrupted wait is simply repeated.
    if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "waitpid");
  }
  child_end end;
  if (WIFEXITED(status)) {
    end.exit_code = WEXITSTATUS(status);
    end.how = "exited with " + std::to_string(end.exit_code);
  } else if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) {
    end.how = "hung: still running after " + std::to_string(timeout_seconds) + " s";
  } else if (WIFSIGNALED(status)) {
    end.how = std::string("crashed: ") + strsignal(WTERMSIG(status));
  }
  return end;
}

}  // namespace reliability
