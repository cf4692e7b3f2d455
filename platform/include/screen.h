// Where a screen plugs into our window model. The model calls a screen on the
// thread that owns the windows; a screen feeds user input back only as posted
// messages, so every dispatch happens in the program's own message loops.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "win32_layer.h"

namespace tideloom::platform {

// What a screen needs to draw one window; coordinates are relative to the parent's client area.
struct window_view {
  std::wstring class_name;
  std::wstring text;
  RECT rect{};
  DWORD style = 0;
  HWND parent = nullptr;
  std::vector<HWND> children;
  DWORD selection_start = 0;
  DWORD selection_end = 0;
};

// What changed in a window's text since the screen last took it.
struct text_change {
  // Where the change begins: the text before it is as the screen last took it.
  DWORD from = 0;
  // The text from `from` to its end.
  std::wstring text;
  DWORD selection_start = 0;
  DWORD selection_end = 0;
};

class screen {
 public:
  virtual ~screen() = default;
  // A top-level window was shown; its visible children come with it.
  virtual void window_shown(HWND window) = 0;
  // The text or selection of a shown window changed.
  virtual void text_changed(HWND window) = 0;
  // The window is gone; called before its handle stops being valid.
  virtual void window_destroyed(HWND window) = 0;
  // Blocks the UI thread until the toolkit handled an event, wake() was called or
  // `at_most` (when given) has passed, as a timer then falls due.
  virtual void wait_for_events(std::optional<std::chrono::milliseconds> at_most) = 0;
  // Makes a blocked or the next wait_for_events() return; safe from any thread.
  virtual void wake() = 0;
};

// Installs the screen; must be called before the first window is created.
void set_screen(screen* active);
// A snapshot of a live window; must be called on the window's owner thread.
window_view describe_window(HWND window);
// The window's text change since the last call (the whole text the first time) and
// its selection; must be called on the window's owner thread, by the screen alone.
// Appending costs what was appended, however long the text is.
text_change take_text_change(HWND window);
// The window's text from position `from` to its end (empty past it); safe from
// any thread, as GetWindowTextW is. Reading on from where one stopped costs what is new.
std::wstring window_text_from(HWND window, std::size_t from);
// User input from the screen, queued for the message loop: a click on a button,
// a close request for a top-level window. Safe from any thread.
void post_click(HWND button);
void post_close(HWND window);

}  // namespace tideloom::platform
