/*
 * Checks the EDIT, BUTTON and STATIC window classes by making each control as a child of a
 * recorder window and looking at what messages do to it. Messages to the edit are sent, so their
 * effect can be read at once. The button and label tests also post, so they post a quit message
 * and run the loop before they look.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recorder.h"
#include "screen.h"
#include "win32_layer.h"

namespace {

using namespace tideloom::platform_tests;
using tideloom::platform::describe_window;

// As the start in EM_SETSEL, -1 drops the selection instead of making one.
constexpr WPARAM no_start = static_cast<WPARAM>(-1);
// As the end, with a start of 0, -1 selects the whole text.
constexpr LPARAM to_end = -1;

// The start and end go to EM_SETSEL as they are; the text and the selection after it are what the
// edit must show in the end. Positions count characters, and the end is the one after the last
// selected.
struct edit_case {
  const char* name;
  const wchar_t* initial;
  WPARAM start;
  LPARAM end;
  const wchar_t* replacement;  // null: only the selection is set
  const wchar_t* text;
  DWORD selection_start;
  DWORD selection_end;
};

class edit_control : public ::testing::TestWithParam<edit_case> {};

TEST_P(edit_control, selection_and_replacement) {
  const edit_case& c = GetParam();
  const HWND parent = make_recorder();
  // ES_READONLY keeps the user from typing but does not stop EM_REPLACESEL.
  const HWND edit = CreateWindowExW(0, L"EDIT", c.initial, WS_CHILD | WS_VISIBLE | ES_READONLY, 0,
                                    0, 100, 20, parent, reinterpret_cast<HMENU>(7), nullptr, nullptr);
  ASSERT_NE(edit, nullptr);
  // The caret starts after a first selection of 1..2, so that a dropped
  // selection shows where the caret stays.
  SendMessageW(edit, EM_SETSEL, 1, 2);
  // With a negative start the caret stays at 2, where the first selection ended, so that case
  // expects 2..2.
  SendMessageW(edit, EM_SETSEL, c.start, c.end);
  // Null skips the message, while an empty string is still sent and deletes the selection.
  if (c.replacement != nullptr) {
    SendMessageW(edit, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(c.replacement));
  }
  const auto view = describe_window(edit);
  EXPECT_EQ(view.text, c.text);
  EXPECT_EQ(GetWindowTextLengthW(edit), static_cast<int>(std::wstring(c.text).size()));
  // After a replacement both ends stand behind the new text: "XY" over 1..4 of "abcdef" gives
  // "aXYef" with the caret at 1 + 2 = 3.
  EXPECT_EQ(view.selection_start, c.selection_start);
  EXPECT_EQ(view.selection_end, c.selection_end);
}

// A line break counts as two characters, so "line1\r\n" ends at 7 and appending "line2" puts the
// caret at 12.
INSTANTIATE_TEST_SUITE_P(
    , edit_control,
    ::testing::Values(
        edit_case{"select_a_range", L"abcdef", 1, 4, nullptr, L"abcdef", 1, 4},
        edit_case{"select_all", L"abcdef", 0, to_end, nullptr, L"abcdef", 0, 6},
        edit_case{"start_after_end_is_swapped", L"abcdef", 5, 2, nullptr, L"abcdef", 2, 5},
        edit_case{"positions_past_the_text_are_clamped", L"abc", 10, 20, nullptr, L"abc", 3, 3},
        edit_case{"negative_start_drops_the_selection_at_the_caret", L"abcdef", no_start, 4,
                  nullptr, L"abcdef", 2, 2},
        edit_case{"replace_a_range", L"abcdef", 1, 4, L"XY", L"aXYef", 3, 3},
        edit_case{"append_at_the_end", L"line1\r\n", 7, 7, L"line2", L"line1\r\nline2", 12, 12},
        edit_case{"insert_at_the_start", L"abc", 0, 0, L">", L">abc", 1, 1},
        edit_case{"replace_everything", L"abc", 0, to_end, L"z", L"z", 1, 1},
        edit_case{"empty_replacement_deletes", L"abcdef", 2, 4, L"", L"abef", 2, 2},
        edit_case{"into_an_empty_edit", L"", 0, 0, L"first", L"first", 5, 5}),
    [](const auto& described) { return std::string(described.param.name); });

TEST(edit_control_log, appending_line_after_line_keeps_the_caret_at_the_end) {
  const HWND parent = make_recorder();
  const HWND log = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | ES_MULTILINE | ES_READONLY, 0, 0,
                                   100, 100, parent, reinterpret_cast<HMENU>(9), nullptr, nullptr);
  for (const wchar_t* line : {L"starting task A\r\n", L"finished task A\r\n"}) {
    // Read anew for each line, as the end moves: 0 for the first, 17 for the second. Equal start
    // and end select nothing, so the replacement only inserts.
    const int length = GetWindowTextLengthW(log);
    SendMessageW(log, EM_SETSEL, static_cast<WPARAM>(length), length);
    SendMessageW(log, EM_REPLACESEL, 0, reinterpret_cast<LPARAM>(line));
  }
  SendMessageW(log, EM_REPLACESEL, 0, 0);  // a null text inserts nothing
  const auto view = describe_window(log);
  EXPECT_EQ(view.text, L"starting task A\r\nfinished task A\r\n");
  EXPECT_EQ(view.selection_start, view.text.size());
  EXPECT_EQ(view.selection_end, view.text.size());
}

TEST(button_control, a_click_reaches_the_parent_as_a_command) {
  const HWND parent = make_recorder();
  const HWND button = CreateWindowExW(0, L"BUTTON", L"A", WS_CHILD | WS_VISIBLE, 0, 0, 80, 20,
                                      parent, reinterpret_cast<HMENU>(101), nullptr, nullptr);
  ASSERT_NE(button, nullptr);
  SendMessageW(button, BM_CLICK, 0, 0);
  // The sent click has already run by now; this one waits in the queue until run_loop. Each gives
  // one command, hence two.
  tideloom::platform::post_click(button);
  // The quit message is handed out only once the posted messages before it are gone, so the loop
  // handles the click before it ends.
  PostQuitMessage(0);
  run_loop();
  const auto commands = deliveries().of(WM_COMMAND);
  ASSERT_EQ(commands.size(), 2u);
  for (const delivery& command : commands) {
    EXPECT_EQ(command.window, parent);
    // For a child window the menu argument is its id, which comes back in the low word.
    EXPECT_EQ(LOWORD(command.wparam), 101);
    EXPECT_EQ(HIWORD(command.wparam), BN_CLICKED);
    EXPECT_EQ(command.lparam, reinterpret_cast<LPARAM>(button));
  }
}

TEST(static_control, keeps_its_text_and_closes_like_any_window) {
  const HWND label = CreateWindowExW(0, L"static", L"Group 1", WS_CHILD | WS_VISIBLE, 0, 0, 80,
                                     20, make_recorder(), nullptr, nullptr, nullptr);
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(describe_window(label).text, L"Group 1");
  // Class names are matched without regard to case, and the window reports the registered
  // spelling, not the "static" it was made with.
  EXPECT_EQ(describe_window(label).class_name, L"STATIC");
  tideloom::platform::post_close(label);
  PostQuitMessage(0);
  run_loop();
  // The handle is dead after the close, so the length is 0 and posting to it fails.
  EXPECT_EQ(GetWindowTextLengthW(label), 0);
  EXPECT_FALSE(PostMessageW(label, WM_APP, 0, 0));
}

}  // namespace
