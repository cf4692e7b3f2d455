// The one door to the platform: the real system headers on Windows, our own
// layer elsewhere. Runtime and demo code include this and nothing else of the OS.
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
