// What the stand-in shows of a window beyond Win32 itself, for hosts and tests: the pixels
// painted into it and the count of its paints.
#pragma once

#include "windows.h"

extern "C" {
/// The window's client-area pixels, 8 bits each of R, G, B, A in that byte order, rows from the top; null for
/// a window that has no surface (controls).
const std::uint32_t* Win32WindowPixels(HWND window, int* width, int* height);
/// How often BeginPaint and EndPaint were called for the window.
void Win32PaintCounts(HWND window, int* begun, int* ended);
/// The window's class name as registered ("BUTTON", "#32770", "CustEdit", ...).
const char* Win32WindowClass(HWND window);
/// Number of child windows in creation order; `index` below that gives one of them.
int Win32ChildCount(HWND window);
HWND Win32ChildAt(HWND window, int index);
/// The pixels per dialog unit of a dialog, times 4 across and times 8 down (its base units).
BOOL Win32DialogBaseUnits(HWND dialog, int* baseX, int* baseY);
}
