#include "gtk_screen.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cwctype>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <optional>
#include <vector>

namespace tideloom::platform {
namespace {

// One neutral size, so that every caption fits its button; a theme's minimum
// button height would otherwise make 30-pixel buttons taller than asked.
constexpr const char* style_sheet =
    "* { font-family: sans-serif; font-size: 10pt; }\n"
    "button { min-width: 0; min-height: 0; padding: 0 4px; }\n";

// True when `text` holds the pair "\r\n" starting at `at`.
bool line_break_at(std::wstring_view text, std::size_t at) {
  return text[at] == L'\r' && at + 1 < text.size() && text[at + 1] == L'\n';
}

// The text as the toolkit shows it: UTF-8, each "\r\n" one "\n"; a NUL or a value
// that is no Unicode scalar becomes U+FFFD, so each other character stays one.
std::string to_utf8(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (line_break_at(text, at)) continue;
    auto code = static_cast<char32_t>(text[at]);
    if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code = 0xFFFD;
    gchar encoded[6];
    out.append(encoded, static_cast<std::size_t>(g_unichar_to_utf8(code, encoded)));
  }
  return out;
}

// Where the model's character position `index` falls in what to_utf8 shows, in
// characters; `line_breaks` holds where each "\r\n" of the text starts, in order.
int shown_offset(const std::vector<std::size_t>& line_breaks, std::size_t index) {
  const auto joined = static_cast<std::size_t>(
      std::lower_bound(line_breaks.begin(), line_breaks.end(), index) - line_breaks.begin());
  return static_cast<int>(std::min<std::size_t>(index - joined, INT_MAX));
}

int extent(LONG from, LONG to) {
  return static_cast<int>(std::clamp<std::int64_t>(std::int64_t{to} - from, 0, INT_MAX));
}

bool same_class(std::wstring_view name, std::wstring_view wanted) {
  return std::equal(name.begin(), name.end(), wanted.begin(), wanted.end(),
                    [](wchar_t a, wchar_t b) { return std::towupper(static_cast<wint_t>(a)) ==
                                                      std::towupper(static_cast<wint_t>(b)); });
}

// Toolkit callbacks only queue; the program's own message loop does the rest.
void on_clicked(GtkButton*, gpointer button) noexcept { post_click(static_cast<HWND>(button)); }

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer window) noexcept {
  post_close(static_cast<HWND>(window));
  return TRUE;
}

// True for Tab, with or without Shift.
bool is_tab(guint key) {
  return key == GDK_KEY_Tab || key == GDK_KEY_ISO_Left_Tab || key == GDK_KEY_KP_Tab;
}

// -1 for Left, 1 for Right, 0 for any other key.
int horizontal_step(guint key) {
  if (key == GDK_KEY_Left || key == GDK_KEY_KP_Left) return -1;
  return key == GDK_KEY_Right || key == GDK_KEY_KP_Right ? 1 : 0;
}

// -1 for Up, 1 for Down, 0 for any other key.
int vertical_step(guint key) {
  if (key == GDK_KEY_Up || key == GDK_KEY_KP_Up) return -1;
  return key == GDK_KEY_Down || key == GDK_KEY_KP_Down ? 1 : 0;
}

// -1 for Page Up, 1 for Page Down, 0 for any other key.
int page_step(guint key) {
  if (key == GDK_KEY_Page_Up || key == GDK_KEY_KP_Page_Up) return -1;
  return key == GDK_KEY_Page_Down || key == GDK_KEY_KP_Page_Down ? 1 : 0;
}

// What separates words for the word keys, as in an edit control.
bool is_blank(gunichar code) { return code == ' ' || code == '\t'; }

// Where Ctrl+Right (`step` 1) or Ctrl+Left (-1) puts the caret in an edit control:
// past the rest of the word and the blanks after it, never past the line's end; from
// a line's end, to the next line's start. Ctrl+Left is the mirror.
GtkTextIter word_stop(GtkTextIter at, int step) {
  if (step > 0) {
    if (gtk_text_iter_ends_line(&at)) {
      gtk_text_iter_forward_char(&at);
      return at;
    }
    while (!gtk_text_iter_ends_line(&at) && !is_blank(gtk_text_iter_get_char(&at))) {
      gtk_text_iter_forward_char(&at);
    }
    while (!gtk_text_iter_ends_line(&at) && is_blank(gtk_text_iter_get_char(&at))) {
      gtk_text_iter_forward_char(&at);
    }
    return at;
  }
  if (gtk_text_iter_starts_line(&at)) {
    gtk_text_iter_backward_char(&at);
    return at;
  }
  const auto before_is_blank = [](GtkTextIter iter) {
    gtk_text_iter_backward_char(&iter);
    return is_blank(gtk_text_iter_get_char(&iter));
  };
  while (!gtk_text_iter_starts_line(&at) && before_is_blank(at)) gtk_text_iter_backward_char(&at);
  while (!gtk_text_iter_starts_line(&at) && !before_is_blank(at)) gtk_text_iter_backward_char(&at);
  return at;
}

// Moves the log's caret by `step` characters, or words with `by_word`, from where the
// caret is, as an edit control does: a selection is extended with `extend`, else dropped.
void move_caret(GtkTextView* log, int step, bool by_word, bool extend) {
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(log);
  GtkTextMark* const caret = gtk_text_buffer_get_insert(buffer);
  GtkTextIter at;
  gtk_text_buffer_get_iter_at_mark(buffer, &at, caret);
  if (by_word) {
    at = word_stop(at, step);
  } else if (step > 0) {
    gtk_text_iter_forward_char(&at);
  } else {
    gtk_text_iter_backward_char(&at);
  }
  if (extend) {
    gtk_text_buffer_move_mark(buffer, caret, &at);
  } else {
    gtk_text_buffer_place_cursor(buffer, &at);
  }
  gtk_text_view_scroll_mark_onscreen(log, caret);
}

// Answers a key in the log as a read-only edit control does where the toolkit's own
// binding differs; true when the key is taken. Ctrl+A and the other select-all keys
// select nothing there, and the cut keys copy nothing; Ctrl with Up, Down, Page Up or
// Page Down moves as without it; F7 would hide the caret and turn the movement keys
// into scrolling.
bool log_key(GtkTextView* log, const GdkEventKey& event) {
  const bool control = (event.state & GDK_CONTROL_MASK) != 0;
  const bool extend = (event.state & GDK_SHIFT_MASK) != 0;
  const guint key = event.keyval;
  if (is_tab(key) || key == GDK_KEY_F7) return true;
  if (const int step = horizontal_step(key); step != 0) {
    move_caret(log, step, control, extend);
    return true;
  }
  if (key == GDK_KEY_Delete || key == GDK_KEY_KP_Delete) return extend && !control;
  if (!control) return false;
  if (key == GDK_KEY_a || key == GDK_KEY_A || key == GDK_KEY_slash || key == GDK_KEY_backslash ||
      key == GDK_KEY_x || key == GDK_KEY_X) {
    return true;
  }
  if (const int step = vertical_step(key); step != 0) {
    g_signal_emit_by_name(log, "move-cursor", GTK_MOVEMENT_DISPLAY_LINES, step, extend);
    return true;
  }
  if (const int step = page_step(key); step != 0) {
    g_signal_emit_by_name(log, "move-cursor", GTK_MOVEMENT_PAGES, step, extend);
    return true;
  }
  return false;
}

// Outside a dialog a Windows window moves the focus with no key, and a focused button
// answers Space only: Tab, the arrows and Enter do nothing here, where the toolkit
// would move the focus or press the button.
gboolean on_key_press(GtkWidget* frame, GdkEventKey* event, gpointer) noexcept {
  GtkWidget* const focus = gtk_window_get_focus(GTK_WINDOW(frame));
  if (focus != nullptr && GTK_IS_TEXT_VIEW(focus)) return log_key(GTK_TEXT_VIEW(focus), *event);
  const guint key = event->keyval;
  return is_tab(key) || horizontal_step(key) != 0 || vertical_step(key) != 0 ||
         key == GDK_KEY_Return || key == GDK_KEY_KP_Enter || key == GDK_KEY_ISO_Enter;
}

// What stands for one of our windows on the screen.
struct shown_window {
  HWND top = nullptr;
  // The GtkWindow of a top-level window; the widget placed in its GtkFixed for a control.
  GtkWidget* widget = nullptr;
  GtkLabel* caption = nullptr;
  GtkTextView* log = nullptr;
  // What the widget shows now, in the model's characters.
  std::wstring text;
  // Where each "\r\n" of a log's text starts, in order.
  std::vector<std::size_t> line_breaks;
};

class gtk_screen final : public screen {
 public:
  gtk_screen();
  gtk_screen(const gtk_screen&) = delete;
  gtk_screen& operator=(const gtk_screen&) = delete;
  ~gtk_screen() override;

  void window_shown(HWND window) override;
  void text_changed(HWND window) override;
  void window_destroyed(HWND window) override;
  void wait_for_events(std::optional<std::chrono::milliseconds> at_most) override;
  void wake() override { g_main_context_wakeup(nullptr); }

 private:
  void build(HWND window, const window_view& view);
  void add_children(HWND top, GtkFixed* fixed, const window_view& parent, int x, int y);
  // Brings what `shown` displays up to date with the window's text (and a log's selection).
  void show_text(shown_window& shown, HWND window);
  // Rewrites a log from where its text changed and sets the model's selection.
  void show_log(shown_window& shown, const text_change& change);
  void forget(HWND window);

  std::unordered_map<HWND, shown_window> shown_;
  GtkCssProvider* style_ = nullptr;
};

gtk_screen::gtk_screen() : style_(gtk_css_provider_new()) {
  if (!gtk_css_provider_load_from_data(style_, style_sheet, -1, nullptr)) {
    g_object_unref(style_);
    throw std::logic_error("the screen's style sheet does not parse");
  }
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(style_),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

gtk_screen::~gtk_screen() {
  for (auto& [window, shown] : shown_) {
    if (shown.top == window) gtk_widget_destroy(shown.widget);
  }
  gtk_style_context_remove_provider_for_screen(gdk_screen_get_default(),
                                               GTK_STYLE_PROVIDER(style_));
  g_object_unref(style_);
}

void gtk_screen::wait_for_events(std::optional<std::chrono::milliseconds> at_most) {
  if (!at_most) {
    g_main_context_iteration(nullptr, TRUE);
    return;
  }
  // A source that does nothing but end the iteration once the time has passed.
  bool fired = false;
  const auto interval = static_cast<guint>(std::min<std::int64_t>(at_most->count(), G_MAXUINT));
  const guint source = g_timeout_add(
      interval,
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &fired);
  g_main_context_iteration(nullptr, TRUE);
  if (!fired) g_source_remove(source);
}

void gtk_screen::window_shown(HWND window) {
  if (const auto found = shown_.find(window); found != shown_.end()) {
    if (found->second.top == window) gtk_window_present(GTK_WINDOW(found->second.widget));
    return;
  }
  const window_view view = describe_window(window);
  if (view.parent != nullptr) return;
  try {
    build(window, view);
  } catch (...) {
    window_destroyed(window);
    throw;
  }
}

void gtk_screen::build(HWND window, const window_view& view) {
  const int width = extent(view.rect.left, view.rect.right);
  const int height = extent(view.rect.top, view.rect.bottom);
  GtkWidget* frame = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  shown_window& shown = shown_[window];
  shown.top = window;
  shown.widget = frame;
  // As a Windows frame does, the window takes any size while its controls stay
  // where they were put, cut off by a smaller window: the scroller asks no
  // minimum of the window, and EXTERNAL shows no scroll bars.
  GtkWidget* client = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(client), GTK_POLICY_EXTERNAL,
                                 GTK_POLICY_EXTERNAL);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(client), GTK_SHADOW_NONE);
  GtkWidget* fixed = gtk_fixed_new();
  gtk_container_add(GTK_CONTAINER(client), fixed);
  gtk_viewport_set_shadow_type(GTK_VIEWPORT(gtk_bin_get_child(GTK_BIN(client))), GTK_SHADOW_NONE);
  gtk_container_add(GTK_CONTAINER(frame), client);
  gtk_window_set_default_size(GTK_WINDOW(frame), width, height);
  g_signal_connect(frame, "delete-event", G_CALLBACK(on_delete), window);
  g_signal_connect(frame, "key-press-event", G_CALLBACK(on_key_press), nullptr);
  gtk_window_set_title(GTK_WINDOW(frame), "");
  show_text(shown, window);
  add_children(window, GTK_FIXED(fixed), view, 0, 0);
  gtk_widget_show_all(frame);
  // A Windows window starts with no control focused; the toolkit would focus the first.
  gtk_window_set_focus(GTK_WINDOW(frame), nullptr);
}

void gtk_screen::add_children(HWND top, GtkFixed* fixed, const window_view& parent, int x, int y) {
  for (HWND child : parent.children) {
    const window_view view = describe_window(child);
    if ((view.style & WS_VISIBLE) == 0) continue;
    const int left = x + view.rect.left;
    const int upper = y + view.rect.top;
    shown_window control;
    control.top = top;
    if (same_class(view.class_name, L"STATIC")) {
      GtkWidget* label = gtk_label_new(nullptr);
      gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
      gtk_label_set_yalign(GTK_LABEL(label), 0.0f);
      gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
      control.widget = label;
      control.caption = GTK_LABEL(label);
    } else if (same_class(view.class_name, L"BUTTON")) {
      GtkWidget* button = gtk_button_new_with_label("");
      control.caption = GTK_LABEL(gtk_bin_get_child(GTK_BIN(button)));
      gtk_label_set_ellipsize(control.caption, PANGO_ELLIPSIZE_END);
      g_signal_connect(button, "clicked", G_CALLBACK(on_clicked), child);
      control.widget = button;
    } else if (same_class(view.class_name, L"EDIT")) {
      GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
      // EXTERNAL: no scroll bars, yet the view scrolls, and its content never widens the window.
      gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_EXTERNAL,
                                     GTK_POLICY_EXTERNAL);
      gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroller), GTK_SHADOW_NONE);
      GtkWidget* text_view = gtk_text_view_new();
      control.log = GTK_TEXT_VIEW(text_view);
      gtk_text_view_set_editable(control.log, FALSE);
      // As in a read-only edit control, the caret shows, and the movement keys move it.
      gtk_text_view_set_cursor_visible(control.log, TRUE);
      const bool wraps = (view.style & ES_MULTILINE) != 0 && (view.style & ES_AUTOHSCROLL) == 0;
      gtk_text_view_set_wrap_mode(control.log, wraps ? GTK_WRAP_WORD_CHAR : GTK_WRAP_NONE);
      gtk_text_view_set_left_margin(control.log, 2);
      gtk_text_view_set_right_margin(control.log, 2);
      gtk_container_add(GTK_CONTAINER(scroller), text_view);
      control.widget = scroller;
    }
    if (control.widget != nullptr) {
      gtk_widget_set_size_request(control.widget, extent(view.rect.left, view.rect.right),
                                  extent(view.rect.top, view.rect.bottom));
      gtk_fixed_put(fixed, control.widget, left, upper);
      show_text(shown_[child] = std::move(control), child);
    }
    add_children(top, fixed, view, left, upper);
  }
}

void gtk_screen::text_changed(HWND window) {
  const auto found = shown_.find(window);
  if (found == shown_.end()) return;
  show_text(found->second, window);
}

void gtk_screen::show_text(shown_window& shown, HWND window) {
  if (shown.log != nullptr) {
    show_log(shown, take_text_change(window));
    return;
  }
  const std::wstring text = describe_window(window).text;
  if (text == shown.text) return;
  const std::string shown_text = to_utf8(text);
  if (shown.caption != nullptr) {
    gtk_label_set_text(shown.caption, shown_text.c_str());
  } else {
    gtk_window_set_title(GTK_WINDOW(shown.widget), shown_text.c_str());
  }
  shown.text = text;
}

void gtk_screen::show_log(shown_window& shown, const text_change& change) {
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(shown.log);
  std::size_t from = std::min<std::size_t>(change.from, shown.text.size());
  shown.text.resize(from);
  shown.text += change.text;
  // Only what follows the change's start is rewritten, so appending a line costs
  // that line; a "\r\n" the change may have joined or split is shown anew.
  if (from > 0 && shown.text[from - 1] == L'\r') --from;
  auto& breaks = shown.line_breaks;
  breaks.erase(std::lower_bound(breaks.begin(), breaks.end(), from), breaks.end());
  GtkTextIter start;
  GtkTextIter end;
  gtk_text_buffer_get_iter_at_offset(buffer, &start, shown_offset(breaks, from));
  gtk_text_buffer_get_end_iter(buffer, &end);
  if (!gtk_text_iter_equal(&start, &end)) gtk_text_buffer_delete(buffer, &start, &end);
  for (std::size_t at = from; at < shown.text.size(); ++at) {
    if (line_break_at(shown.text, at)) breaks.push_back(at);
  }
  const std::string added = to_utf8(std::wstring_view(shown.text).substr(from));
  gtk_text_buffer_insert(buffer, &start, added.data(), static_cast<gint>(added.size()));
  // The model's selection replaces the user's, as each append sets it: a
  // selection reaching the end does not grow with new lines.
  GtkTextIter caret;
  GtkTextIter anchor;
  gtk_text_buffer_get_iter_at_offset(buffer, &caret, shown_offset(breaks, change.selection_end));
  gtk_text_buffer_get_iter_at_offset(buffer, &anchor, shown_offset(breaks, change.selection_start));
  gtk_text_buffer_select_range(buffer, &caret, &anchor);
  gtk_text_view_scroll_mark_onscreen(shown.log, gtk_text_buffer_get_insert(buffer));
}

void gtk_screen::window_destroyed(HWND window) {
  const auto found = shown_.find(window);
  if (found == shown_.end()) return;
  GtkWidget* const widget = found->second.widget;
  forget(window);
  gtk_widget_destroy(widget);
}

void gtk_screen::forget(HWND window) {
  const auto found = shown_.find(window);
  if (found == shown_.end()) return;
  if (found->second.top != window) {
    shown_.erase(found);
    return;
  }
  std::erase_if(shown_, [window](const auto& entry) { return entry.second.top == window; });
}

}  // namespace

std::unique_ptr<screen> make_gtk_screen() {
  if (g_get_prgname() == nullptr) g_set_prgname(program_invocation_short_name);
  if (!gtk_init_check(nullptr, nullptr)) {
    throw std::runtime_error("cannot open the graphical display");
  }
  return std::make_unique<gtk_screen>();
}

}  // namespace tideloom::platform
