// The demo program: a window of six buttons that start tasks, and their log.
#pragma once

#include <tideloom/platform.h>

// The main window, parent of every control; set once by wWinMain.
extern HWND main_window;
// The read-only log box; set once by wWinMain.
extern HWND log_edit;

LRESULT CALLBACK main_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// Appends one line to the log box. Must be called on the UI thread.
void append_log(const wchar_t* text);

// The bodies of the demo tasks; each must run as a task.
void task_a();
void task_b();
void task_bb();
void task_c();
void task_d();
void task_e();
void task_ee();
void task_eee();
void task_ee2();
void task_f();
