// The subset of the Win32 interface that the plug-in uses: basic types, the module
// entry point, and string resources. Implemented by the win32 runtime library.
#pragma once

#include <cstddef>
#include <cstdint>

typedef int BOOL;
typedef unsigned int UINT;
typedef unsigned long DWORD;
typedef unsigned long ULONG;
typedef unsigned short USHORT;
typedef unsigned char BYTE;
typedef long LONG;
typedef std::intptr_t INT_PTR;
typedef std::uintptr_t UINT_PTR;
typedef std::intptr_t LPARAM;
typedef std::uintptr_t WPARAM;
typedef std::intptr_t LRESULT;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef void* LPVOID;
typedef void* HANDLE;

struct HINSTANCE__;
typedef HINSTANCE__* HINSTANCE;
typedef HINSTANCE HMODULE;
struct HWND__;
typedef HWND__* HWND;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#define WINAPI
#define APIENTRY
#define CALLBACK

#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

/// One string of a module's string table.
struct Win32StringResource {
  UINT id;
  const char* text;
};

/// The resources compiled into one module.
struct Win32ResourceTable {
  const Win32StringResource* strings;
  std::size_t stringCount;
};

extern "C" {
/// Handle of the loaded module that contains `address`.
HMODULE Win32ModuleOf(const void* address);
/// Makes a module's resources known to the loader; done by the module's resource script.
void Win32RegisterResources(HINSTANCE module, const Win32ResourceTable* table);
void Win32UnregisterResources(HINSTANCE module);

BOOL DisableThreadLibraryCalls(HMODULE module);
/// Copies string resource `id` of `module` into `buffer` (cut to bufferMax - 1 characters and
/// terminated); returns its length, 0 when there is no such string. A bufferMax of 0 stores
/// a read-only pointer to the resource text in *buffer instead.
int LoadStringA(HINSTANCE module, UINT id, LPSTR buffer, int bufferMax);
DWORD GetLastError(void);
}

/// Stands in for the system loader's call of a library's entry point: a module defines one
/// `WIN32_MODULE_ENTRY(DllMain)` and its entry point is called on process attach when the
/// module is loaded, and on process detach when it is unloaded.
struct Win32ModuleEntry {
  using Entry = BOOL(WINAPI*)(HINSTANCE, DWORD, LPVOID);
  Entry entry;
  explicit Win32ModuleEntry(Entry e) : entry(e) { entry(Win32ModuleOf(this), DLL_PROCESS_ATTACH, nullptr); }
  ~Win32ModuleEntry() { entry(Win32ModuleOf(this), DLL_PROCESS_DETACH, nullptr); }
  Win32ModuleEntry(const Win32ModuleEntry&) = delete;
  Win32ModuleEntry& operator=(const Win32ModuleEntry&) = delete;
};
#define WIN32_MODULE_ENTRY(fn) static Win32ModuleEntry win32ModuleEntry_{&fn}
