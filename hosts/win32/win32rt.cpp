// The loader's side of the Win32 subset: a module is a loaded shared object, its handle the
// dynamic linker's handle, and its resources the tables its resource script registered.
#include <windows.h>

#include <dlfcn.h>

#include <map>
#include <mutex>

namespace {

constexpr DWORD kErrorSuccess = 0;
constexpr DWORD kErrorInvalidParameter = 87;
constexpr DWORD kErrorModNotFound = 126;
constexpr DWORD kErrorResourceDataNotFound = 1812;
constexpr DWORD kErrorResourceNameNotFound = 1814;

thread_local DWORD lastError = kErrorSuccess;

/// Resource tables by module. Modules register and unregister while they are loaded and
/// unloaded, which may happen on any thread; lookups copy out what they need under the lock.
struct Registry {
  std::mutex mutex;
  std::map<HINSTANCE, const Win32ResourceTable*> tables;
};

Registry& registry() {
  // Never destroyed: libraries unregister from their static destructors, which may run after
  // this library's own.
  static Registry* r = new Registry;
  return *r;
}

const char* findString(HINSTANCE module, UINT id, DWORD& error) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.tables.find(module);
  if (it == r.tables.end() || it->second == nullptr) {
    error = kErrorResourceDataNotFound;
    return nullptr;
  }
  const Win32ResourceTable& table = *it->second;
  for (std::size_t i = 0; i < table.stringCount; ++i) {
    if (table.strings[i].id == id && table.strings[i].text != nullptr) return table.strings[i].text;
  }
  error = kErrorResourceNameNotFound;
  return nullptr;
}

}  // namespace

extern "C" {

HMODULE Win32ModuleOf(const void* address) {
  Dl_info info{};
  if (address == nullptr || dladdr(address, &info) == 0 || info.dli_fname == nullptr) {
    lastError = kErrorModNotFound;
    return nullptr;
  }
  // Asking for an object that is already loaded gives its handle; the extra count that the
  // question adds is dropped again at once, so the answer does not keep the module loaded.
  void* handle = dlopen(info.dli_fname, RTLD_NOLOAD | RTLD_LAZY);
  if (handle == nullptr) {
    // The main program is not found by its path name: it answers to the null name.
    handle = dlopen(nullptr, RTLD_LAZY);
    if (handle == nullptr) {
      lastError = kErrorModNotFound;
      return nullptr;
    }
  }
  dlclose(handle);
  lastError = kErrorSuccess;
  return reinterpret_cast<HMODULE>(handle);
}

void Win32RegisterResources(HINSTANCE module, const Win32ResourceTable* table) {
  if (module == nullptr) return;
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  if (table == nullptr)
    r.tables.erase(module);
  else
    r.tables[module] = table;
}

void Win32UnregisterResources(HINSTANCE module) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.tables.erase(module);
}

BOOL DisableThreadLibraryCalls(HMODULE module) {
  (void)module;
  lastError = kErrorSuccess;
  return TRUE;
}

int LoadStringA(HINSTANCE module, UINT id, LPSTR buffer, int bufferMax) {
  if (buffer == nullptr || bufferMax < 0) {
    lastError = kErrorInvalidParameter;
    return 0;
  }
  DWORD error = kErrorSuccess;
  const char* text = findString(module, id, error);
  if (text == nullptr) {
    lastError = error;
    if (bufferMax > 0)
      buffer[0] = '\0';
    else
      *reinterpret_cast<const char**>(buffer) = nullptr;
    return 0;
  }
  int length = 0;
  while (text[length] != '\0') ++length;
  lastError = kErrorSuccess;
  if (bufferMax == 0) {
    // The read-only form: the caller receives the resource text itself.
    *reinterpret_cast<const char**>(buffer) = text;
    return length;
  }
  int copied = length < bufferMax - 1 ? length : bufferMax - 1;
  for (int i = 0; i < copied; ++i) buffer[i] = text[i];
  buffer[copied] = '\0';
  return copied;
}

DWORD GetLastError(void) {
  return lastError;
}

}  // extern "C"
