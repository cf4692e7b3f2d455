// Our stand-in for the handful of Win32 operations that tideloom calls, for
// systems other than Windows. Each declaration is ours, written from what the
// runtime and the demo pass and rely on; nothing beyond that is offered.
// An operation with a failure result reports every failure through it, running
// out of memory and misuse included; one without (SwitchToFiber, DeleteFiber)
// ends the process with a message on misuse, as carrying on would corrupt memory.
#pragma once

#include <cstddef>
#include <cstdint>

#define WINAPI
#define CALLBACK

using BOOL = int;
using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using UINT = unsigned int;
using LONG = std::int32_t;
using INT = int;
using WCHAR = wchar_t;
using LPWSTR = wchar_t*;
using LPCWSTR = const wchar_t*;
using LPVOID = void*;
using HANDLE = void*;
using SIZE_T = std::size_t;
using ATOM = WORD;
using UINT_PTR = std::uintptr_t;
using DWORD_PTR = std::uintptr_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using ULONGLONG = std::uint64_t;
using LONGLONG = std::int64_t;

inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;

// Opaque handle types: their values are table keys, never addresses.
struct HWND__;
struct HINSTANCE__;
struct HCURSOR__;
struct HICON__;
struct HBRUSH__;
struct HMENU__;
using HWND = HWND__*;
using HINSTANCE = HINSTANCE__*;
using HMODULE = HINSTANCE;
using HCURSOR = HCURSOR__*;
using HICON = HICON__*;
using HBRUSH = HBRUSH__*;
using HMENU = HMENU__*;
using HGDIOBJ = void*;

struct POINT {
  LONG x;
  LONG y;
};

struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};
using LPRECT = RECT*;

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
};
using LPMSG = MSG*;

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
using SUBCLASSPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM, UINT_PTR, DWORD_PTR);
using LPFIBER_START_ROUTINE = void (*)(LPVOID);
using TIMERPROC = void (*)(HWND, UINT, UINT_PTR, DWORD);
using PTIMERAPCROUTINE = void (*)(LPVOID, DWORD, DWORD);

struct WNDCLASSW {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCWSTR lpszMenuName;
  LPCWSTR lpszClassName;
};

// Only the 64-bit view is offered.
union LARGE_INTEGER {
  LONGLONG QuadPart;
};

// Room for a re-entrant mutex, constructed in place by InitializeCriticalSection.
struct CRITICAL_SECTION {
  alignas(std::max_align_t) unsigned char opaque[64];
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;

inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_COMMAND = 0x0111;
inline constexpr UINT WM_LBUTTONDOWN = 0x0201;
inline constexpr UINT WM_LBUTTONUP = 0x0202;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_APP = 0x8000;
inline constexpr UINT EM_SETSEL = 0x00B1;
inline constexpr UINT EM_REPLACESEL = 0x00C2;
inline constexpr UINT EM_SETLIMITTEXT = 0x00C5;
inline constexpr UINT BM_CLICK = 0x00F5;
inline constexpr WORD BN_CLICKED = 0;
inline constexpr UINT PM_NOREMOVE = 0x0000;
inline constexpr UINT PM_REMOVE = 0x0001;
inline constexpr UINT QS_INPUT = 0x0407;
inline constexpr UINT PM_QS_INPUT = QS_INPUT << 16;

inline constexpr DWORD INFINITE = 0xFFFFFFFF;
inline constexpr DWORD WAIT_OBJECT_0 = 0x00000000;
inline constexpr DWORD WAIT_TIMEOUT = 0x00000102;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;
inline constexpr DWORD CREATE_WAITABLE_TIMER_HIGH_RESOLUTION = 0x00000002;
inline constexpr DWORD TIMER_ALL_ACCESS = 0x001F0003;

inline constexpr DWORD WS_OVERLAPPEDWINDOW = 0x00CF0000;
// Accepted and ignored: the GTK screen shows an edit control on a white ground of its own.
inline constexpr DWORD WS_EX_CLIENTEDGE = 0x00000200;
inline constexpr DWORD WS_CHILD = 0x40000000;
inline constexpr DWORD WS_VISIBLE = 0x10000000;
inline constexpr DWORD ES_MULTILINE = 0x0004;
inline constexpr DWORD ES_AUTOVSCROLL = 0x0040;
inline constexpr DWORD ES_AUTOHSCROLL = 0x0080;
inline constexpr DWORD ES_READONLY = 0x0800;
inline constexpr UINT CS_VREDRAW = 0x0001;
inline constexpr UINT CS_HREDRAW = 0x0002;
inline constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000u);
inline constexpr int SW_SHOW = 5;
inline constexpr int COLOR_BTNFACE = 15;
inline constexpr int NULL_BRUSH = 5;
#define IDC_ARROW (reinterpret_cast<LPCWSTR>(static_cast<std::uintptr_t>(32512)))

constexpr WORD LOWORD(std::uintptr_t value) { return static_cast<WORD>(value & 0xFFFF); }
constexpr WORD HIWORD(std::uintptr_t value) { return static_cast<WORD>((value >> 16) & 0xFFFF); }
constexpr WPARAM MAKEWPARAM(WORD low, WORD high) {
  return static_cast<WPARAM>(static_cast<DWORD>(low) | (static_cast<DWORD>(high) << 16));
}

// Fibers. Every fiber operation must run on the thread that owns the fibers involved.

// Nonzero when the calling thread currently runs as a fiber.
BOOL IsThreadAFiber();
// The parameter the running fiber was created with; null on a converted thread.
// Must be called on a thread that runs as a fiber.
LPVOID GetFiberData();
// Makes the calling thread a fiber with the given data and returns its handle;
// allocates nothing. Must not be called on a thread that already is a fiber.
LPVOID ConvertThreadToFiber(LPVOID parameter);
// Turns the calling thread back into a plain thread. Must be called on the
// converted fiber itself, by the code that converted it.
BOOL ConvertFiberToThread();
// A new fiber that starts `start(parameter)` when first switched to; 0 means a
// 1 MiB stack reserved with a guard page below. Null when no fiber can be made.
LPVOID CreateFiber(SIZE_T stack_size, LPFIBER_START_ROUTINE start, LPVOID parameter);
// The same with a stack of `reserve_size` bytes (0: 1 MiB), at least 64 KiB; the
// commit size is ignored, as the stack commits page by page, and no flag is known.
LPVOID CreateFiberEx(SIZE_T commit_size, SIZE_T reserve_size, DWORD flags,
                     LPFIBER_START_ROUTINE start, LPVOID parameter);
// Suspends the calling fiber and runs `fiber`; returns when some fiber switches
// back. Must be called on a fiber, with a target that is not running. The C++
// runtime's exception state stays with the thread, as the system's switch leaves
// it: a caller that parks inside a handler carries its own across the switch.
void SwitchToFiber(LPVOID fiber);
// Frees a suspended fiber without running any more of it (nothing on its stack
// is unwound). Must not be the running fiber nor a converted thread.
void DeleteFiber(LPVOID fiber);

// Re-entrant mutual exclusion.
void InitializeCriticalSection(LPCRITICAL_SECTION section);
void EnterCriticalSection(LPCRITICAL_SECTION section);
void LeaveCriticalSection(LPCRITICAL_SECTION section);
// Must not be held by anyone.
void DeleteCriticalSection(LPCRITICAL_SECTION section);

// Starts a thread at once that calls `start(argument)`; returns its handle, or
// 0 when no thread can be started. Only a null security and flags 0 are known.
std::uintptr_t _beginthreadex(void* security, unsigned stack_size, unsigned (*start)(void*),
                              void* argument, unsigned flags, unsigned* thread_id);
// Releases a thread handle without waiting for the thread, or a waitable timer's
// handle (a wait in progress goes on). FALSE for an unknown handle.
BOOL CloseHandle(HANDLE handle);
// Blocks the calling thread for `milliseconds` (virtual ones under the test clock).
void Sleep(DWORD milliseconds);
// Milliseconds since an arbitrary fixed start; the virtual time under the test clock.
ULONGLONG GetTickCount64();
// The performance counter: 10,000,000 counts a second since an arbitrary fixed
// start, and under the test clock 10,000 counts for each virtual millisecond.
// FALSE only for a null pointer.
BOOL QueryPerformanceCounter(LARGE_INTEGER* count);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);

// Waitable timers, usable from any thread; all are synchronization timers, which
// a wait that they end resets.

// A timer that is not set. Only null attributes and name are known, and flags 0 or
// CREATE_WAITABLE_TIMER_HIGH_RESOLUTION (every timer here is as fine as the
// clock); the access is not looked at. Null otherwise or without memory.
HANDLE CreateWaitableTimerExW(void* attributes, LPCWSTR name, DWORD flags, DWORD access);
// Sets the timer, unsignalled, to be signalled once `*due` has passed: a count of
// 100 ns, negative as a time from now (an absolute time, above zero, is not
// known). Only period 0, no completion routine and no resume are known. FALSE for
// those, a null `due` or an unknown handle. Under the test clock it falls due at
// the first virtual millisecond not before its time.
BOOL SetWaitableTimer(HANDLE timer, const LARGE_INTEGER* due, LONG period,
                      PTIMERAPCROUTINE routine, LPVOID argument, BOOL resume);
// Stops a set timer from being signalled; one signalled already stays so. FALSE
// for an unknown handle.
BOOL CancelWaitableTimer(HANDLE timer);
// Waits until the waitable timer is signalled and resets it (of several waiters
// one is released): WAIT_OBJECT_0; WAIT_TIMEOUT for a timeout of 0 when it is not
// signalled; WAIT_FAILED for an unknown handle, another timeout than 0 or INFINITE,
// or no memory. Under the test clock the waiter is asleep, and so leaves the
// process quiet, until its timer falls due; of one millisecond, the sleeps that end
// then are woken first, then these waiters, then the timers of windows.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);

// Windows and messages. A window belongs to the thread that created it; every
// operation except PostMessageW must be called on that thread.

// The program's fixed instance handle for a null name; null for any other module.
HMODULE GetModuleHandleW(LPCWSTR module_name);
// Fixed stand-ins that are never null; nothing is drawn with them.
HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR cursor_name);
HGDIOBJ GetStockObject(int object);
// Zero when the name is missing or already registered.
ATOM RegisterClassW(const WNDCLASSW* window_class);
// Our windows are framed by the desktop, so the outer rectangle is the client one.
BOOL AdjustWindowRect(LPRECT rect, DWORD style, BOOL menu);
// Null for an unknown class, or a child style without a valid parent. For a
// child, `menu` carries the control id.
HWND CreateWindowExW(DWORD ex_style, LPCWSTR class_name, LPCWSTR window_name, DWORD style, int x,
                     int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                     LPVOID parameter);
// Makes the window visible, whatever the command; a top-level window reaches the
// screen the first time. FALSE for a stale handle or a window of another thread.
BOOL ShowWindow(HWND window, int command);
// The subclass procedure sees every message to the window before its class procedure.
BOOL SetWindowSubclass(HWND window, SUBCLASSPROC procedure, UINT_PTR id, DWORD_PTR reference);
// Passes a message on to the next subclass below, or to the class procedure. Must be
// called from inside a subclass procedure of that window.
LRESULT DefSubclassProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
// WM_CLOSE destroys the window (children first, WM_DESTROY to each); all else returns 0.
LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
// Waits for the calling thread's next posted message, failing one the quit, then the
// next input event, then a due timer's WM_TIMER: > 0 for an ordinary one, 0 for
// WM_QUIT once no message posted before it is left, -1 for an unusable argument.
BOOL GetMessageW(LPMSG message, HWND window, UINT first, UINT last);
// Looks at the calling thread's input queue without waiting: the first mouse or key
// event that passes the filter, taken out with PM_REMOVE. Only PM_QS_INPUT is known
// (FALSE for any other mask): posted messages, the quit and timers are not looked at.
// A message posted with PostMessageW is never input, whatever its id, as on Windows;
// the screen's clicks are posted (BM_CLICK), so they are not input either.
BOOL PeekMessageW(LPMSG message, HWND window, UINT first, UINT last, UINT flags);
// There is no keyboard translation: returns FALSE.
BOOL TranslateMessage(const MSG* message);
// Delivers the message to its window's subclasses and procedure; 0 and nothing
// delivered for a stale window or a message without one.
LRESULT DispatchMessageW(const MSG* message);
// Arms the window's timer `id` to fall due every `elapse` ms (kept within 10 ms and
// 0x7FFFFFFF ms) until killed; arming an armed one gives it the new period counted
// from now. Nonzero on success; 0 for a TIMERPROC (only null is known), a stale or
// null window, or one of another thread. A timer is never posted: GetMessageW
// makes its WM_TIMER (wParam the id, lParam 0) when no posted message passes its
// filter, at most one for each time the timer fell due however late the loop is,
// and none once the timer is killed or its window destroyed. Under the test clock
// timers fall due at exact virtual times; of one millisecond, the sleeps that end
// then are woken first, then the timers' messages are handled, then whatever the
// test does at that time.
UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC procedure);
// Ends the calling thread's timer of the window with that id; FALSE when there is none.
BOOL KillTimer(HWND window, UINT_PTR id);
// Safe from any thread; queues for the window's owner and returns at once.
BOOL PostMessageW(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
// Asks the calling thread's loop to end: GetMessageW returns 0 with this code once
// the messages posted before are taken, and only once.
void PostQuitMessage(int exit_code);
// Safe from any thread; 0 for a stale handle.
int GetWindowTextLengthW(HWND window);
// Copies at most `capacity - 1` characters and a terminator; returns the count copied.
int GetWindowTextW(HWND window, LPWSTR buffer, int capacity);
// The first window after `after` (null: from the first) among the children of
// `parent`, or among the top-level windows when `parent` is null, whose class and
// caption match; a null name matches any. Null when none does. Safe from any thread.
HWND FindWindowExW(HWND parent, HWND after, LPCWSTR class_name, LPCWSTR window_name);
HWND FindWindowW(LPCWSTR class_name, LPCWSTR window_name);
// The child of `dialog` with control id `id`, or null. Safe from any thread.
HWND GetDlgItem(HWND dialog, int id);
// Calls the window's procedures synchronously; 0, calling nothing, for a stale
// handle or from a thread that does not own the window.
LRESULT SendMessageW(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// The program's entry, called by our process start-up. Of C linkage, as on
// Windows, so that one name stands for it on both faces (a link may wrap it).
extern "C" int wWinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR command_line, int show);
