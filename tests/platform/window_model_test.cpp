/*
 * Checks how windows are registered, created, nested, subclassed and destroyed, and how calls
 * treat handles that are stale or belong to another thread. Many tests make windows with
 * make_recorder and compare what deliveries() holds, or a trail filled by subclass procedures,
 * with the exact order expected. Messages are sent rather than posted, so the procedures have
 * finished by the time the sending call returns and no test needs a message loop. A second thread
 * shows what is open to threads that don't own a window, and a second fiber shows that each fiber
 * has its own place in a subclass chain.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "recorder.h"
#include "screen.h"
#include "win32_layer.h"

namespace {

using namespace tideloom::platform_tests;
using tideloom::platform::describe_window;

TEST(window_classes, registration_refuses_missing_and_duplicate_names) {
  WNDCLASSW description{};
  // The procedure is set from the start, so the refusals below come from the name alone, except
  // the last, which passes no description.
  description.lpfnWndProc = recording_procedure;
  EXPECT_EQ(RegisterClassW(&description), 0) << "no name";
  description.lpszClassName = L"";
  EXPECT_EQ(RegisterClassW(&description), 0) << "empty name";
  description.lpszClassName = L"twice_t";
  EXPECT_NE(RegisterClassW(&description), 0);
  EXPECT_EQ(RegisterClassW(&description), 0) << "already registered";
  description.lpszClassName = L"button";
  EXPECT_EQ(RegisterClassW(&description), 0) << "built-in, whatever the case";
  EXPECT_EQ(RegisterClassW(nullptr), 0);
}

TEST(windows, creation_keeps_what_was_passed_and_children_in_order) {
  const HWND top = CreateWindowExW(0, L"STATIC", L"main", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                   CW_USEDEFAULT, 300, 200, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(top, nullptr);
  const HWND first = make_recorder(L"one", top, 101);
  const HWND second = make_recorder(L"two", top, 102);
  const auto view = describe_window(top);
  EXPECT_EQ(view.class_name, L"STATIC");
  EXPECT_EQ(view.text, L"main");
  EXPECT_EQ(view.style, WS_OVERLAPPEDWINDOW);
  EXPECT_EQ(view.parent, nullptr);
  EXPECT_EQ(view.children, (std::vector<HWND>{first, second}));
  // The position was left to the system, so only the size can be compared.
  EXPECT_EQ(view.rect.right - view.rect.left, 300);
  EXPECT_EQ(view.rect.bottom - view.rect.top, 200);
  const auto child = describe_window(second);
  EXPECT_EQ(child.parent, top);
  EXPECT_EQ(child.text, L"two");
  EXPECT_EQ(child.class_name, L"recorder_t");
  RECT rect{10, 20, 110, 220};
  EXPECT_TRUE(AdjustWindowRect(&rect, WS_OVERLAPPEDWINDOW, FALSE));
  // The rectangle comes back unchanged: this layer adds no room for a frame or caption.
  EXPECT_EQ(rect.left, 10);
  EXPECT_EQ(rect.bottom, 220);
}

TEST(windows, creation_refuses_unknown_classes_and_children_without_a_live_parent) {
  // Closed straight away to get a handle that was valid once, for use as a parent at the end.
  const HWND gone = make_recorder();
  SendMessageW(gone, WM_CLOSE, 0, 0);
  EXPECT_EQ(CreateWindowExW(0, L"no_such_class", L"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr,
                            nullptr),
            nullptr);
  EXPECT_EQ(CreateWindowExW(0, nullptr, L"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr),
            nullptr);
  // A known class this time, so what is refused is WS_CHILD without a parent.
  EXPECT_EQ(CreateWindowExW(0, L"STATIC", L"", WS_CHILD, 0, 0, 1, 1, nullptr, nullptr, nullptr,
                            nullptr),
            nullptr);
  EXPECT_EQ(make_recorder(L"", gone, 1), nullptr);
}

TEST(windows, fixed_module_cursor_and_stock_handles_are_not_null) {
  EXPECT_NE(GetModuleHandleW(nullptr), nullptr);
  EXPECT_EQ(GetModuleHandleW(nullptr), GetModuleHandleW(nullptr));
  EXPECT_NE(LoadCursorW(nullptr, IDC_ARROW), nullptr);
  EXPECT_NE(GetStockObject(NULL_BRUSH), nullptr);
}

TEST(windows, text_is_copied_with_a_terminator_and_can_be_read_from_any_thread) {
  const HWND window = make_recorder(L"hello");
  struct read_case {
    int capacity;
    int copied;
    std::wstring text;
  };
  // The capacity counts the terminator and the result does not. Six just holds "hello", three
  // leaves room for "he", and one has room for the terminator alone, so 0 is returned.
  for (const read_case& c : {read_case{16, 5, L"hello"}, read_case{6, 5, L"hello"},
                             read_case{3, 2, L"he"}, read_case{1, 0, L""}}) {
    // Filled with a visible character, so a missing terminator would leave # signs in the string
    // compared below.
    std::wstring buffer(16, L'#');
    EXPECT_EQ(GetWindowTextW(window, buffer.data(), c.capacity), c.copied) << c.capacity;
    EXPECT_EQ(std::wstring(buffer.c_str()), c.text) << c.capacity;
  }
  int length_elsewhere = -1;
  // Joined at once, so the result is written before it is read.
  std::thread([&] { length_elsewhere = GetWindowTextLengthW(window); }).join();
  EXPECT_EQ(length_elsewhere, 5);
}

TEST(windows, closing_destroys_children_first_and_every_handle_goes_stale) {
  const HWND top = make_recorder(L"top");
  const HWND left = make_recorder(L"left", top, 1);
  const HWND inner = make_recorder(L"inner", left, 2);
  const HWND right = make_recorder(L"right", top, 3);
  const HWND bystander = make_recorder(L"other");
  // Takes `inner` and then `left` with it and leaves `top` with one child. Closing `top` next adds
  // `right` and `top`, which gives the order checked below.
  SendMessageW(left, WM_CLOSE, 0, 0);
  EXPECT_EQ(describe_window(top).children, (std::vector<HWND>{right}));
  SendMessageW(top, WM_CLOSE, 0, 0);
  std::vector<HWND> destroyed;
  for (const delivery& d : deliveries().of(WM_DESTROY)) destroyed.push_back(d.window);
  EXPECT_EQ(destroyed, (std::vector<HWND>{inner, left, right, top}));
  for (HWND window : {top, left, inner, right}) {
    EXPECT_THROW(describe_window(window), std::invalid_argument);
  }
  // "other" has five letters: a window outside the closed tree keeps its handle and text.
  EXPECT_EQ(GetWindowTextLengthW(bystander), 5);
}

// The reference data is the address of the trail to write to, so the trail must outlive the
// messages sent to the window.
LRESULT counting_subclass(HWND window, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR id,
                          DWORD_PTR reference) {
  auto* trail = reinterpret_cast<std::vector<std::string>*>(reference);
  trail->push_back("subclass " + std::to_string(id));
  if (message == WM_APP + 1) return 77;  // swallowed: the class procedure never sees it
  return DefSubclassProc(window, message, wparam, lparam);
}

TEST(subclasses, the_newest_subclass_sees_a_message_first_with_its_reference_data) {
  const HWND window = make_recorder();
  std::vector<std::string> stale_trail;
  std::vector<std::string> trail;
  ASSERT_TRUE(SetWindowSubclass(window, counting_subclass, 1, reinterpret_cast<DWORD_PTR>(&stale_trail)));
  ASSERT_TRUE(SetWindowSubclass(window, counting_subclass, 2, reinterpret_cast<DWORD_PTR>(&trail)));
  // Same procedure and id as the first call: it changes the reference data but keeps the place in
  // the chain. Id 2 therefore still sees the message first, although this call came last.
  ASSERT_TRUE(SetWindowSubclass(window, counting_subclass, 1, reinterpret_cast<DWORD_PTR>(&trail)));
  EXPECT_EQ(SendMessageW(window, WM_APP, 0, 0), 0);
  EXPECT_EQ(trail, (std::vector<std::string>{"subclass 2", "subclass 1"}));
  EXPECT_TRUE(stale_trail.empty()) << "the pair (procedure, id) was replaced, not added";
  EXPECT_EQ(deliveries().of(WM_APP).size(), 1u);
  EXPECT_EQ(SendMessageW(window, WM_APP + 1, 0, 0), 77);
  EXPECT_TRUE(deliveries().of(WM_APP + 1).empty());
}

// The outer subclass switches to another fiber, which sends the same window a
// message of its own and parks inside the inner subclass. Each fiber must
// carry on from its own place in the chain.
struct fiber_relay {
  LPVOID main = nullptr;
  LPVOID worker = nullptr;
  HWND window = nullptr;
  std::vector<std::string> trail;
};

LRESULT outer_subclass(HWND window, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR,
                       DWORD_PTR reference) {
  auto* relay = reinterpret_cast<fiber_relay*>(reference);
  relay->trail.push_back("outer " + std::to_string(wparam));
  // Leaves message 1 halfway down the chain; the main fiber comes back to this point when the
  // worker parks.
  if (wparam == 1) SwitchToFiber(relay->worker);
  return DefSubclassProc(window, message, wparam, lparam);
}

LRESULT inner_subclass(HWND window, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR,
                       DWORD_PTR reference) {
  auto* relay = reinterpret_cast<fiber_relay*>(reference);
  relay->trail.push_back("inner " + std::to_string(wparam));
  // Parks the worker inside message 2, before the class procedure has seen it.
  if (wparam == 2) SwitchToFiber(relay->main);
  return DefSubclassProc(window, message, wparam, lparam);
}

// Ends in an endless switch back to the main fiber, because a fiber routine that returns ends the
// thread it runs on.
void worker_body(LPVOID raw) {
  auto* relay = static_cast<fiber_relay*>(raw);
  SendMessageW(relay->window, WM_APP, 2, 0);
  relay->trail.push_back("worker done");
  while (true) SwitchToFiber(relay->main);
}

TEST(subclasses, def_subclass_proc_follows_the_running_fiber) {
  fiber_relay relay;
  // A thread has to become a fiber itself before it can switch to another one.
  relay.main = ConvertThreadToFiber(nullptr);
  relay.worker = CreateFiber(0, worker_body, &relay);
  relay.window = make_recorder();
  SetWindowSubclass(relay.window, inner_subclass, 1, reinterpret_cast<DWORD_PTR>(&relay));
  SetWindowSubclass(relay.window, outer_subclass, 2, reinterpret_cast<DWORD_PTR>(&relay));
  // Logs "outer 1" and switches to the worker, whose own send logs "outer 2" and "inner 2" and
  // parks. Back on the main fiber, DefSubclassProc must still go on to the inner subclass for
  // message 1, although message 2 has already passed there.
  SendMessageW(relay.window, WM_APP, 1, 0);
  // Resumes the worker inside the inner subclass, so message 2 goes on to the class procedure and
  // "worker done" follows.
  SwitchToFiber(relay.worker);
  EXPECT_EQ(relay.trail, (std::vector<std::string>{"outer 1", "outer 2", "inner 2", "inner 1",
                                                   "worker done"}));
  // Message 1 started first and also finished first, since message 2 stayed parked until the
  // second switch.
  std::vector<WPARAM> reached;
  for (const delivery& d : deliveries().of(WM_APP)) reached.push_back(d.wparam);
  EXPECT_EQ(reached, (std::vector<WPARAM>{1, 2}));
  DeleteFiber(relay.worker);
  ConvertFiberToThread();
}

// The upper subclass changes the window while the message passes through it;
// the rest of the message's way is the chain it started with.
std::vector<std::string> lower_trail;

struct chain_change {
  const char* name;
  void (*change)(HWND window);
};

LRESULT lower_subclass(HWND window, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR id,
                       DWORD_PTR) {
  // Closing the window sends further messages through this chain; the test for WM_APP keeps them
  // out of the trail.
  if (message == WM_APP) lower_trail.push_back("lower " + std::to_string(id));
  return DefSubclassProc(window, message, wparam, lparam);
}

LRESULT changing_subclass(HWND window, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR,
                          DWORD_PTR reference) {
  // Without the test for WM_APP, the WM_CLOSE sent by one of the changes would come back here and
  // start the change again.
  if (message == WM_APP) reinterpret_cast<const chain_change*>(reference)->change(window);
  return DefSubclassProc(window, message, wparam, lparam);
}

TEST(subclasses, a_dispatch_keeps_its_chain_when_the_window_changes_under_it) {
  const std::vector<chain_change> cases = {
      {"a subclass installed",
       [](HWND window) {
         // As the newest subclass it would be first for a new message, but the one under way must
         // not reach it, so no "lower 3" appears.
         SetWindowSubclass(window, lower_subclass, 3, 0);
       }},
      {"the window closed", [](HWND window) { SendMessageW(window, WM_CLOSE, 0, 0); }},
  };
  for (const chain_change& c : cases) {
    lower_trail.clear();
    const HWND window = make_recorder();
    ASSERT_TRUE(SetWindowSubclass(window, lower_subclass, 1, 0));
    // Passes the address of the element in `cases`, so the loop has to take it by reference.
    ASSERT_TRUE(SetWindowSubclass(window, changing_subclass, 2, reinterpret_cast<DWORD_PTR>(&c)));
    SendMessageW(window, WM_APP, 0, 0);
    // In the second case the window is already destroyed by now, and the message must still reach
    // the lower subclass.
    EXPECT_EQ(lower_trail, (std::vector<std::string>{"lower 1"})) << c.name;
  }
}

TEST(windows, another_threads_window_is_neither_sent_to_nor_shown) {
  const HWND window = make_recorder();
  // Its owner has just found it, which must not let another thread find it the same way.
  SendMessageW(window, WM_APP + 1, 0, 0);
  // Both start at -1, which is neither expected result, so a call that never ran can't pass for a
  // refusal.
  LRESULT sent = -1;
  BOOL shown = -1;
  std::thread([&] {
    sent = SendMessageW(window, WM_APP, 0, 0);
    shown = ShowWindow(window, SW_SHOW);
  }).join();
  EXPECT_EQ(sent, 0);
  EXPECT_FALSE(shown);
  // The owner sent WM_APP + 1, so a WM_APP found here could only come from the other thread.
  EXPECT_TRUE(deliveries().of(WM_APP).empty());
}

TEST(windows, a_stale_handle_is_refused_everywhere) {
  const HWND stale = make_recorder(L"gone");
  SendMessageW(stale, WM_CLOSE, 0, 0);
  const HWND reused = make_recorder(L"new");  // may take the freed slot
  ASSERT_NE(reused, stale);
  // Counted after the new window is made, so messages from its creation don't disturb the
  // comparison at the end.
  const auto before = deliveries().entries().size();
  struct refusal {
    const char* operation;
    std::function<bool()> refused;
  };
  const std::vector<refusal> cases = {
      {"PostMessageW", [&] { return !PostMessageW(stale, WM_APP, 0, 0); }},
      {"SendMessageW", [&] { return SendMessageW(stale, WM_APP, 0, 0) == 0; }},
      {"ShowWindow", [&] { return !ShowWindow(stale, SW_SHOW); }},
      {"SetWindowSubclass",
       [&] { return !SetWindowSubclass(stale, counting_subclass, 1, 0); }},
      {"DispatchMessageW",
       [&] {
         const MSG message{stale, WM_APP, 0, 0, 0, {0, 0}};
         return DispatchMessageW(&message) == 0;
       }},
      {"GetWindowTextLengthW", [&] { return GetWindowTextLengthW(stale) == 0; }},
      {"GetWindowTextW",
       [&] {
         // Starts out non-empty, so the check shows that the refused call wrote a terminator and
         // did not just leave the buffer alone.
         wchar_t buffer[8] = L"x";
         return GetWindowTextW(stale, buffer, 8) == 0 && buffer[0] == L'\0';
       }},
      {"GetMessageW filter",
       [&] {
         MSG message;
         // -1 is the error result; 0 would mean WM_QUIT.
         return GetMessageW(&message, stale, 0, 0) == -1;
       }},
      {"CreateWindowExW parent", [&] { return make_recorder(L"", stale, 1) == nullptr; }},
  };
  for (const refusal& c : cases) EXPECT_TRUE(c.refused()) << c.operation;
  EXPECT_EQ(deliveries().entries().size(), before) << "no procedure ran for a stale handle";
  // "new" has three letters: the refused calls left the newer window alone.
  EXPECT_EQ(GetWindowTextLengthW(reused), 3);
}

}  // namespace
