#include "program_driver.h"

#include <latch>
#include <stdexcept>

#include "catalogue.h"
#include "demo.h"
#include "screen.h"
#include "testing.h"
#include "utf8.h"

using namespace tideloom;

namespace tideloom::harness {

namespace {

// Gives the UI thread its message queue before wWinMain runs, so that settling
// waits for the program's loop rather than passing before the thread exists.
void own_a_message_queue() {
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = DefWindowProcW;
  window_class.lpszClassName = L"program_driver_t";
  RegisterClassW(&window_class);
  CreateWindowExW(0, L"program_driver_t", L"", 0, 0, 0, 0, 0, nullptr, nullptr,
                  GetModuleHandleW(nullptr), nullptr);
}

}  // namespace

program_driver::program_driver() {
  tideloom::test_kit::use_test_clock();
  std::latch queue_owned{1};
  ui_thread_ = std::thread([this, &queue_owned] {
    own_a_message_queue();
    queue_owned.count_down();
    wchar_t command_line[] = L"";
    wwinmain_result_ = wWinMain(GetModuleHandleW(nullptr), nullptr, command_line, SW_SHOW);
  });
  queue_owned.wait();
  tideloom::test_kit::wait_until_quiescent();
  for (HWND child : platform::describe_window(main_window).children) {
    const platform::window_view view = platform::describe_window(child);
    if (view.class_name != L"BUTTON") continue;
    for (const demo::button& listed : demo::buttons) {
      if (view.text == demo::caption(listed)) buttons_[listed.letter] = child;
    }
  }
  if (buttons_.size() != demo::buttons.size()) {
    throw std::runtime_error("program_driver: a button of the catalogue is not there");
  }
}

program_driver::~program_driver() {
  if (running()) close();
}

HWND program_driver::button(wchar_t letter) const {
  const auto found = buttons_.find(letter);
  if (found == buttons_.end()) throw std::invalid_argument("program_driver: no such button");
  return found->second;
}

void program_driver::click(wchar_t letter) {
  if (!running()) throw std::logic_error("program_driver: the program has ended");
  platform::post_click(button(letter));
  settle();
}

void program_driver::advance_to(std::uint64_t ms) {
  while (const auto deadline = tideloom::test_kit::next_deadline()) {
    if (*deadline > ms) break;
    tideloom::test_kit::advance_to(*deadline);
    settle();
  }
  tideloom::test_kit::advance_to(ms);
  settle();
}

int program_driver::close() {
  if (!running()) return *exit_code_;
  platform::post_close(main_window);
  settle();
  ui_thread_.join();
  exit_code_ = wwinmain_result_;
  return *exit_code_;
}

std::uint64_t program_driver::now() const { return tideloom::test_kit::now_ms(); }

void program_driver::settle() {
  tideloom::test_kit::wait_until_quiescent();
  if (!running()) return;
  // Only what was appended since the last settle is read, so a long log costs nothing more.
  const std::wstring fresh = platform::window_text_from(log_edit, log_seen_);
  const std::uint64_t ms = tideloom::test_kit::now_ms();
  std::size_t start = 0;
  for (std::size_t end; (end = fresh.find(L"\r\n", start)) != std::wstring::npos; start = end + 2) {
    lines_.push_back({ms, fresh.substr(start, end - start)});
  }
  log_seen_ += start;
}

std::string format_transcript(const std::vector<log_line>& lines) {
  std::string out;
  for (const auto& line : lines) {
    out += std::to_string(line.ms) + " " + trace::utf8(line.text) + "\n";
  }
  return out;
}

}  // namespace tideloom::harness
