#include "live_log.h"

#include <utility>

#include "demo.h"

namespace tideloom::traced {

live_log::live_log(std::function<std::uint64_t()> clock)
    : clock_(std::move(clock)), ui_thread_(std::this_thread::get_id()) {}

void live_log::take_new_lines() noexcept {
  // Only the UI thread may read the log box; a background thread's report waits
  // for the next one.
  if (std::this_thread::get_id() != ui_thread_ || !log_edit) return;
  const int length = GetWindowTextLengthW(log_edit);
  if (length <= 0 || static_cast<std::size_t>(length) <= read_up_to_) return;
  try {
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(log_edit, text.data(), length + 1)));
    const std::uint64_t now = clock_();
    for (std::size_t end; (end = text.find(L"\r\n", read_up_to_)) != std::wstring::npos;) {
      lines_.push_back({now, text.substr(read_up_to_, end - read_up_to_)});
      read_up_to_ = end + 2;
    }
  } catch (const std::bad_alloc&) {
    // The lines stay unread and are taken with a later decision.
  }
}

const std::vector<trace::logged_line>& live_log::lines() {
  take_new_lines();
  return lines_;
}

}  // namespace tideloom::traced
