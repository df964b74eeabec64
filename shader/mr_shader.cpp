// Entry points of QuorvaneMR and the life of a shader instance's pass module:
// init builds the module from the instance's parameter record and parks it in the
// instance's user pointer through a small cell from the renderer's memory manager;
// exit destroys both.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <new>

#include "SharedModule.h"
#include "instance_cell.h"
#include "mr_shader.h"
#include "shader.h"

#ifdef _WIN32
#include <windows.h>

// The loader's entry point: no per-thread notifications, nothing else. The
// binding to the renderer starts with miSetModuleHandle.
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
  if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(instance);
  return TRUE;
}
#endif

namespace {

// Places in the parameter record, in declaration order. An array occupies three
// 32-bit places: the index of its first element, its element count and the
// storage of one element; element j lies (index + j) element places after that storage.
constexpr std::size_t kModulePlace = 0;
constexpr std::size_t kIntArrayPlace = 4;
constexpr std::size_t kFloatArrayPlace = 16;
constexpr std::size_t kBoolArrayPlace = 28;
constexpr std::size_t kArrayCountOffset = 4;
constexpr std::size_t kArrayStorageOffset = 8;
constexpr std::size_t kElementSize = 4;

// The memory manager is told where its cells come from, by file and line.
constexpr const char* kSourceFile = "mr_shader";

template <class T>
T readValue(const void* address) {
  T value;
  std::memcpy(&value, address, sizeof(value));
  return value;
}

// The integer at `place`, evaluated when the parameter is connected; 0 when the
// evaluation yields nothing.
std::int32_t evalInteger(miState* state, char* place) {
  const void* value = mi_eval(state, place);
  return value != nullptr ? readValue<std::int32_t>(value) : 0;
}

// Copies the elements of the array parameter at `place` into `bag`. Index, count
// and storage are evaluated each on its own; at most the bag's size is copied.
template <class Raw, class T, class Convert>
void copyArray(miState* state, char* place, T (&bag)[kBagSize], Convert convert) {
  const std::int32_t index = evalInteger(state, place);
  const std::int32_t count = evalInteger(state, place + kArrayCountOffset);
  const char* storage = static_cast<const char*>(mi_eval(state, place + kArrayStorageOffset));
  if (storage == nullptr || count <= 0) return;
  const int n = std::min<std::int32_t>(count, kBagSize);
  for (int j = 0; j < n; ++j) {
    const std::ptrdiff_t element = static_cast<std::ptrdiff_t>(index) + j;
    bag[j] = convert(readValue<Raw>(storage + element * static_cast<std::ptrdiff_t>(kElementSize)));
  }
}

// The address of the calling instance's user pointer slot, or null when the renderer has none.
void** userPointerSlot(miState* state) {
  void** slot = nullptr;
  if (!mi_query(miQ_FUNC_USERPTR, state, miNULLTAG, &slot)) return nullptr;
  return slot;
}

// `cell` is set once the instance's cell holds its module.
void initInstance(miState* state, char* paras, void*& cell) {
  const auto word = static_cast<std::uint32_t>(evalInteger(state, paras + kModulePlace));
  const int kind = moduleword::kind(word);
  const int version = moduleword::version(word);

  // Owned here until the cell holds it, so that a renderer function failing on the way leaves
  // nothing behind.
  std::unique_ptr<SharedModuleBase> module;
  try {
    module.reset(createModuleForKind(kind));
  } catch (const std::bad_alloc&) {
    module = nullptr;  // the instance renders with the no-module colour
  }

  if (module != nullptr) {
    copyArray<std::int32_t>(state, paras + kIntArrayPlace, module->intData, [](std::int32_t v) { return v; });
    copyArray<float>(state, paras + kFloatArrayPlace, module->floatData, [](float v) { return v; });
    copyArray<std::int32_t>(state, paras + kBoolArrayPlace, module->boolData,
                            [](std::int32_t v) { return v != 0; });
  }

  // Without a slot or a cell the module has no place to live: it goes with this call, so
  // that nothing is left behind, and the samples see an instance without a module.
  void** slot = userPointerSlot(state);
  if (slot != nullptr) {
    void* made = mi_mem_int_allocate(kSourceFile, __LINE__, sizeof(SharedModuleBase*));
    if (made == nullptr) {
      *slot = nullptr;
    } else {
      qv::cell::store(made, module.release());
      *slot = made;
      cell = made;
    }
  }

  if (version != kQuorvaneVersion) {
    mi_error(
        "Quorvane plug-in version does not match shader version used by mental ray. Quorvane Version: "
        "%d.%d.%d, shader version: %d.%d.%d",
        version / 10000, version / 100 % 100, version % 100, kQuorvaneVersion / 10000,
        kQuorvaneVersion / 100 % 100, kQuorvaneVersion % 100);
  }
}

void exitInstance(miState* state) {
  void** slot = userPointerSlot(state);
  if (slot == nullptr) {
    mi_fatal("Failed to acquire storage pointer in shader exit function");
    return;
  }
  void* cell = *slot;
  if (cell == nullptr) return;  // init found no place for a cell
  delete qv::cell::module(cell);
  mi_mem_int_release(kSourceFile, __LINE__, cell);
  *slot = nullptr;
}

// Failures that came with no instance's cell at hand: reported once for the library.
std::atomic<bool> g_reportedWithoutCell{false};

}  // namespace

namespace qv {

bool firstFailure(void* cell) noexcept {
  return cell != nullptr ? cell::markReported(cell) : !g_reportedWithoutCell.exchange(true);
}

void reportCaught(const char* what) noexcept {
  // The exception's own text goes in as an argument, never as the format.
  const auto report = [what](const char* text) {
    mi_error("Quorvane shader: %s failed: %s (reported once per shader instance)", what, text);
  };
  try {
    try {
      throw;
    } catch (const std::exception& e) {
      report(e.what());
    } catch (...) {
      report("an exception that is not a standard exception");
    }
  } catch (...) {
    // The renderer's message function failed in turn: there is nothing left to report through.
  }
}

}  // namespace qv

extern "C" {

int QuorvaneShader_version(void) {
  return kQuorvaneVersion;
}

miBoolean QuorvaneShader_init(miState* state, void* paras, miBoolean* inst_init_req) {
  void* cell = nullptr;
  try {
    if (paras == nullptr) {
      // The call for the shader as a whole: ask for one call per instance.
      if (inst_init_req != nullptr) *inst_init_req = miTRUE;
      return miTRUE;
    }
    initInstance(state, static_cast<char*>(paras), cell);
  } catch (...) {
    // Init runs once per instance: without a cell its failure is still the instance's only one.
    if (cell == nullptr || qv::cell::markReported(cell)) qv::reportCaught("init");
  }
  return miTRUE;
}

miBoolean QuorvaneShader_exit(miState* state, void* paras) {
  try {
    if (paras != nullptr) exitInstance(state);
  } catch (...) {
    // Only the renderer's functions can fail here, before the cell is found or while it is
    // released: there is no cell left to mark.
    if (qv::firstFailure(nullptr)) qv::reportCaught("exit");
  }
  return miTRUE;
}

}  // extern "C"
