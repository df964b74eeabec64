// Lookup of renderer functions by name: GetProcAddress on Windows, dlsym elsewhere.
#include "dynload.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace dynload {

#ifdef _WIN32

void* symbol(void* handle, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}

int lastError() {
  return static_cast<int>(GetLastError());
}

#else

void* symbol(void* handle, const char* name) {
  // A null handle searches the process's global scope, as RTLD_DEFAULT does.
  void* address = dlsym(handle, name);
  if (address == nullptr) dlerror();  // consume the pending error text
  return address;
}

// dlsym reports its failures as text only; there is no number to pass on.
int lastError() {
  return 0;
}

#endif

}  // namespace dynload
