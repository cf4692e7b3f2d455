// The one door to the platform: the real system headers on Windows, our own
// layer elsewhere. Runtime and demo code include this and nothing else of the OS;
// the task headers do not, so a program that wants Win32 includes it itself.
#pragma once

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <commctrl.h>
#include <process.h>
#else
#include "win32_layer.h"
#endif
