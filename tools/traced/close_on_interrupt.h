// An interrupt closes the traced program's window as its close button would, so
// that the run ends the ordinary way and its trace is written.
#pragma once

#include <filesystem>

namespace tideloom::traced {

// From now on SIGINT, SIGTERM and SIGHUP (on Windows, Ctrl+C, Ctrl+Break and the
// closing of its console) post WM_CLOSE to the main window; a second one ends the
// process at once, as if none had been caught. Must be called on the thread that
// then runs wWinMain, before it; throws std::system_error when the watch cannot
// be set up.
void close_main_window_on_interrupt();
// From now on each dump request (SIGUSR1; on Windows the named event
// "Local\tideloom-traced-dump-<pid>") writes dump_tasks into `dump_file` on the
// UI thread, the first of the run replacing what was there, each later one
// appended after a blank line. Must follow close_main_window_on_interrupt, on its
// thread; throws std::system_error when the watch cannot be set up.
void dump_tasks_on_request(std::filesystem::path dump_file);

}  // namespace tideloom::traced
