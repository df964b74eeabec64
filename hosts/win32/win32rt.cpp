// The loader's side of the Win32 subset: a module is a loaded shared object, its handle the
// dynamic linker's handle, and its resources the tables its resource script registered.
#include <windows.h>

#include <dbghelp.h>
#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>

#include <cstring>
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
  std::map<HINSTANCE, DWORD> stamps;
  std::map<HINSTANCE, IMAGE_NT_HEADERS> headers;
};

Registry& registry() {
  // Never destroyed: libraries unregister from their static destructors, which may run after
  // this library's own.
  static Registry* r = new Registry;
  return *r;
}

/// The section a module carries: the table it exports under its well-known name. Only the
/// module's own symbol counts, not one that a library it depends on happens to export.
/// True when `module` is the handle of a loaded object (the program answers to the null name).
bool isLoadedObject(HINSTANCE module) {
  struct Search {
    void* handle;
    bool found;
  } search{reinterpret_cast<void*>(module), false};
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        auto* s = static_cast<Search*>(data);
        void* h = dlopen(info->dlpi_name != nullptr && info->dlpi_name[0] != '\0' ? info->dlpi_name : nullptr,
                         RTLD_NOLOAD | RTLD_LAZY);
        if (h == nullptr) return 0;
        dlclose(h);
        if (h == s->handle) s->found = true;
        return s->found ? 1 : 0;
      },
      &search);
  return search.found;
}

const Win32ResourceTable* ownSection(HINSTANCE module) {
  if (module == nullptr || !isLoadedObject(module)) return nullptr;
  void* symbol = dlsym(reinterpret_cast<void*>(module), WIN32_RESOURCE_SECTION_SYMBOL);
  if (symbol == nullptr) return nullptr;
  Dl_info info{};
  if (dladdr(symbol, &info) == 0 || info.dli_fname == nullptr) return nullptr;
  void* owner = dlopen(info.dli_fname, RTLD_NOLOAD | RTLD_LAZY);
  if (owner == nullptr) return nullptr;
  dlclose(owner);
  if (owner != reinterpret_cast<void*>(module)) return nullptr;
  return static_cast<const Win32ResourceTable*>(symbol);
}

const Win32ResourceTable* tableOf(HINSTANCE module) {
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.tables.find(module);
    if (it != r.tables.end()) return it->second;
  }
  // Only a handle of a loaded object can carry a section of its own; anything else the
  // dynamic linker would not know.
  if (module == nullptr) return nullptr;
  return ownSection(module);
}

const char* findString(HINSTANCE module, UINT id, DWORD& error) {
  const Win32ResourceTable* found = tableOf(module);
  if (found == nullptr) {
    error = kErrorResourceDataNotFound;
    return nullptr;
  }
  const Win32ResourceTable& table = *found;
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

// ---------------------------------------------------------------------------
// Resources beyond strings, the module's image headers.

namespace {

/// What FindResourceA hands out: the resource's bytes and their size.
struct FoundResource {
  const void* data;
  std::size_t size;
};

/// Found resources live as long as the process; one per distinct resource.
FoundResource* remember(const void* data, std::size_t size) {
  static std::mutex mutex;
  static auto* found = new std::map<const void*, FoundResource*>;
  std::lock_guard<std::mutex> lock(mutex);
  FoundResource*& slot = (*found)[data];
  if (slot == nullptr) slot = new FoundResource{data, size};
  slot->size = size;
  return slot;
}

bool intResource(LPCSTR name, UINT& id) {
  if (name == nullptr || !IS_INTRESOURCE(name)) return false;
  id = static_cast<UINT>(reinterpret_cast<ULONG_PTR>(name));
  return true;
}

DWORD fileTimeOf(HINSTANCE module) {
  // The object's file was written by the linker: its modification time is the link time.
  struct Search {
    void* handle;
    DWORD stamp;
  } search{reinterpret_cast<void*>(module), 0};
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        auto* s = static_cast<Search*>(data);
        const bool program = info->dlpi_name == nullptr || info->dlpi_name[0] == '\0';
        void* h = dlopen(program ? nullptr : info->dlpi_name, RTLD_NOLOAD | RTLD_LAZY);
        if (h == nullptr) return 0;
        dlclose(h);
        if (h != s->handle) return 0;
        struct stat st {};
        const char* path = program ? "/proc/self/exe" : info->dlpi_name;
        if (stat(path, &st) == 0) s->stamp = static_cast<DWORD>(st.st_mtime);
        return 1;
      },
      &search);
  return search.stamp;
}

}  // namespace

extern "C" {

const Win32ResourceTable* Win32ModuleResources(HINSTANCE module) {
  return tableOf(module);
}

void SetLastError(DWORD error) {
  lastError = error;
}

HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type) {
  UINT id = 0, typeId = 0;
  if (!intResource(name, id) || !intResource(type, typeId)) {
    lastError = kErrorInvalidParameter;
    return nullptr;
  }
  const Win32ResourceTable* table = tableOf(module);
  if (table == nullptr) {
    lastError = kErrorResourceDataNotFound;
    return nullptr;
  }
  if (typeId == 5) {
    for (std::size_t i = 0; i < table->dialogCount; ++i)
      if (table->dialogs[i].id == id) {
        lastError = kErrorSuccess;
        return reinterpret_cast<HRSRC>(remember(&table->dialogs[i], sizeof(Win32DialogTemplate)));
      }
  } else if (typeId == 16) {
    if (table->version != nullptr && id == 1) {
      lastError = kErrorSuccess;
      return reinterpret_cast<HRSRC>(remember(table->version, sizeof(Win32VersionResource)));
    }
  } else {
    for (std::size_t i = 0; i < table->dataCount; ++i)
      if (table->data[i].id == id && table->data[i].type == typeId) {
        lastError = kErrorSuccess;
        return reinterpret_cast<HRSRC>(remember(table->data[i].data, table->data[i].size));
      }
  }
  lastError = kErrorResourceNameNotFound;
  return nullptr;
}

DWORD SizeofResource(HMODULE, HRSRC resource) {
  if (resource == nullptr) {
    lastError = kErrorInvalidParameter;
    return 0;
  }
  return static_cast<DWORD>(reinterpret_cast<FoundResource*>(resource)->size);
}

HGLOBAL LoadResource(HMODULE, HRSRC resource) {
  if (resource == nullptr) {
    lastError = kErrorInvalidParameter;
    return nullptr;
  }
  // As on Windows, the handle of a loaded resource is the address of its bytes.
  return const_cast<void*>(reinterpret_cast<FoundResource*>(resource)->data);
}

LPVOID LockResource(HGLOBAL data) {
  return data;
}

void Win32SetModuleTimeStamp(HINSTANCE module, DWORD secondsSince1970) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  if (secondsSince1970 == 0)
    r.stamps.erase(module);
  else
    r.stamps[module] = secondsSince1970;
}

PIMAGE_NT_HEADERS ImageNtHeader(PVOID base) {
  auto module = static_cast<HINSTANCE>(base);
  if (module == nullptr || !isLoadedObject(module)) {
    lastError = kErrorModNotFound;
    return nullptr;
  }
  DWORD stamp = 0;
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.stamps.find(module);
    if (it != r.stamps.end()) stamp = it->second;
  }
  if (stamp == 0) stamp = fileTimeOf(module);
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  IMAGE_NT_HEADERS& headers = r.headers[module];
  headers.Signature = 0x00004550;  // "PE\0\0"
  headers.FileHeader.Machine = 0x8664;
  headers.FileHeader.TimeDateStamp = stamp;
  return &headers;
}

}  // extern "C"
