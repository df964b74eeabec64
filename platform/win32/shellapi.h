// The shell's way of opening a document or an address with the program the desktop chose.
#pragma once

#include "windows.h"

extern "C" {
/// Opens `lpFile` with `lpOperation` (null: the default verb). Answers a value above 32 when
/// the request was handed on.
HINSTANCE ShellExecuteW(HWND hwnd, LPCWSTR lpOperation, LPCWSTR lpFile, LPCWSTR lpParameters,
                        LPCWSTR lpDirectory, INT nShowCmd);

// The stand-in's record of requests.
/// One request, as the shell received it; the address converted back to UTF-8.
struct Win32ShellRequest {
  HWND window;
  const char* operation;  ///< "" for the default verb
  const char* file;
  const char* parameters;
  const char* directory;
  INT showCommand;
};
/// Whether requests are handed to the desktop's opener (xdg-open) besides being recorded;
/// on unless turned off.
void Win32SetShellLaunch(BOOL launch);
/// Number of requests recorded since the last clear; `index` below that gives one of them.
int Win32ShellRequestCount(void);
BOOL Win32ShellRequestAt(int index, Win32ShellRequest* out);
void Win32ClearShellRequests(void);
}
