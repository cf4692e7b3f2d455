/*
 * Creates, shows and describes windows, which live as records in the process-wide table and are
 * reached under its mutex. CreateWindowExW hands over to create_window, which resolves the class,
 * works out the rectangle and links a child into its parent. ShowWindow makes a window visible and
 * announces a top-level one to the screen. describe_window and take_text_change give out a
 * record's state, the latter using up the pending text change.
 */
#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>

#include "faults.h"
#include "out_of_memory.h"
#include "testing.h"
#include "screen.h"
#include "screen_link.h"
#include "window_classes.h"
#include "window_table.h"

namespace tideloom::platform {
namespace {

// Where the desktop would place and size a top-level window left to it; the
// screen may still place it as it likes.
constexpr int default_width = 640;
constexpr int default_height = 480;

// Adds in 64 bits so that a far origin cannot overflow: 2147483000 plus 1000 is clamped to
// 2147483647. A negative extent counts as zero, so the edge never lies before the origin.
LONG far_edge(int origin, int extent) {
  const auto edge = std::clamp<std::int64_t>(std::int64_t{origin} + std::max(extent, 0),
                                             std::numeric_limits<LONG>::min(),
                                             std::numeric_limits<LONG>::max());
  return static_cast<LONG>(edge);
}

// A default x discards the given y, and a default width the given height: a top-level window with
// x and width at CW_USEDEFAULT, y 50 and height 100 becomes {0, 0, 640, 480}.
RECT place(bool child, int x, int y, int width, int height) {
  if (x == CW_USEDEFAULT) x = y = 0;
  if (y == CW_USEDEFAULT) y = 0;
  if (width == CW_USEDEFAULT) {
    width = child ? 0 : default_width;
    height = child ? 0 : default_height;
  }
  if (height == CW_USEDEFAULT) height = child ? 0 : default_height;
  return RECT{x, y, far_edge(x, width), far_edge(y, height)};
}

}  // namespace

window_view describe_window(HWND window) {
  auto& table = windows();
  std::lock_guard lock(table.mutex);
  const window_record* record = table.find(window);
  if (record == nullptr) throw std::invalid_argument("describe_window: stale window handle");
  return window_view{record->class_name,      record->text,         record->rect,
                     record->style,           record->parent,       record->children,
                     record->selection_start, record->selection_end};
}

text_change take_text_change(HWND window) {
  auto& table = windows();
  std::lock_guard lock(table.mutex);
  window_record* record = table.find(window);
  if (record == nullptr) throw std::invalid_argument("take_text_change: stale window handle");
  const auto length = static_cast<DWORD>(record->text.size());
  // The text may have become shorter than the mark, and substr throws past the end. With "hello"
  // and a mark of 2 the result is "llo" from 2; a second call then gives an empty text from 5.
  const DWORD from = std::min(record->unseen_from, length);
  record->unseen_from = length;
  return text_change{from, record->text.substr(from), record->selection_start,
                     record->selection_end};
}

}  // namespace tideloom::platform

using namespace tideloom::platform;

BOOL AdjustWindowRect(LPRECT rect, DWORD, BOOL) { return rect != nullptr ? TRUE : FALSE; }

namespace {

HWND create_window(LPCWSTR class_name, LPCWSTR window_name, DWORD style, int x, int y, int width,
                   int height, HWND parent, HMENU menu) {
  const auto found = find_window_class(class_name);
  if (!found) return nullptr;
  const bool child = (style & WS_CHILD) != 0;
  auto owner = this_thread_state_shared();
  {
    // Released before the table mutex is taken, so this function never holds both.
    std::lock_guard lock(state_mutex());
    own_queue(*owner);
  }
  window_record record;
  record.class_name = found->name;
  record.procedure = found->procedure;
  record.text = window_name != nullptr ? window_name : L"";
  record.rect = place(child, x, y, width, height);
  record.style = style;
  record.owner = std::move(owner);
  auto& table = windows();
  std::lock_guard lock(table.mutex);
  window_record* above = nullptr;
  if (parent != nullptr) {
    above = table.find_owned(parent);
    if (above == nullptr || above->being_destroyed) return nullptr;
  } else if (child) {
    return nullptr;
  }
  // Without WS_CHILD the parent was only checked: the record's parent stays null, which is what
  // ShowWindow and FindWindowExW take for top-level, and `menu` is not kept.
  if (!child) return to_hwnd(table.windows.insert(std::move(record)));
  record.parent = parent;
  record.id = reinterpret_cast<UINT_PTR>(menu);
  // Room first, so that the window is never in the table without its parent knowing.
  above->children.reserve(above->children.size() + 1);
  const HWND created = to_hwnd(table.windows.insert(std::move(record)));
  // Cannot throw, as the room is reserved; a failure in the reserve or the insert leaves the list
  // of children as it was.
  table.find(parent)->children.push_back(created);
  return created;
}

}  // namespace

HWND CreateWindowExW(DWORD, LPCWSTR class_name, LPCWSTR window_name, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE, LPVOID) {
#if TIDELOOM_TEST_HOOKS
  if (take_fault(fault::window_creation)) return nullptr;
#endif
  return out_of_memory_as(HWND{}, [&] {
    return create_window(class_name, window_name, style, x, y, width, height, parent, menu);
  });
}

BOOL ShowWindow(HWND window, int) {
  auto& table = windows();
  bool announce;
  {
    std::lock_guard lock(table.mutex);
    window_record* record = table.find_owned(window);
    if (record == nullptr) return FALSE;
    record->style |= WS_VISIBLE;
    announce = record->parent == nullptr && !record->announced;
    if (announce) record->announced = true;
  }
  // Called with the lock released: a screen that reads the window through describe_window would
  // otherwise lock the same non-recursive mutex again.
  if (screen* active = active_screen(); active != nullptr && announce) active->window_shown(window);
  return TRUE;
}

int GetWindowTextLengthW(HWND window) {
  auto& table = windows();
  std::lock_guard lock(table.mutex);
  const window_record* record = table.find(window);
  return record != nullptr ? static_cast<int>(record->text.size()) : 0;
}

int GetWindowTextW(HWND window, LPWSTR buffer, int capacity) {
  if (buffer == nullptr || capacity <= 0) return 0;
  auto& table = windows();
  std::lock_guard lock(table.mutex);
  const window_record* record = table.find(window);
  // `capacity` counts the terminator: "hello" into a buffer of 4 stores "hel" and a null, and
  // returns 3. The check at the top keeps capacity - 1 from going negative and turning into a huge
  // size.
  const std::size_t count =
      record != nullptr ? std::min(record->text.size(), static_cast<std::size_t>(capacity - 1)) : 0;
  if (count != 0) record->text.copy(buffer, count);
  buffer[count] = L'\0';
  return static_cast<int>(count);
}

std::wstring tideloom::platform::window_text_from(HWND window, std::size_t from) {
  auto& table = windows();
  std::lock_guard lock(table.mutex);
  const window_record* record = table.find(window);
  // Starting at or past the end is an empty result here, where substr would throw for a start past
  // it.
  if (record == nullptr || from >= record->text.size()) return {};
  return record->text.substr(from);
}

#if TIDELOOM_TEST_HOOKS

std::size_t tideloom::test_kit::live_windows() {
  auto& table = windows();
  std::lock_guard lock(table.mutex);
  return table.windows.size();
}

#endif
