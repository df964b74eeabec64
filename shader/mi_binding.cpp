// The renderer's functions as this library calls them. Each one is found by name
// through the module handle that the renderer gives us, on first use, and kept in
// its own entry of the binding table. Render threads fill entries without a lock:
// an entry is one pointer, stored and read whole.
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "dynload.h"
#include "mr_shader.h"
#include "shader.h"

namespace {

// Indexes both kEntryNames and g_entries, so a new function needs its enumerator and its name at
// the same position, with kEntryCount kept last.
enum Entry : int {
  kQuery,
  kPhenEval,
  kMemIntAllocate,
  kMemIntRelease,
  kPointToWorld,
  kPointToObject,
  kPointToCamera,
  kNormalToWorld,
  kNormalToObject,
  kNormalToCamera,
  kVectorToCamera,
  kTraceProbe,
  kFatal,
  kNFatal,
  kError,
  kNError,
  kWarning,
  kNWarning,
  kInfo,
  kProgress,
  kDebug,
  kVDebug,
  kEntryCount
};

// Must follow the order of Entry. The size is fixed by kEntryCount, so a forgotten name still
// compiles and leaves a null pointer at the end.
constexpr const char* kEntryNames[kEntryCount] = {
    "mi_query",
    "mi_phen_eval",
    "mi_mem_int_allocate",
    "mi_mem_int_release",
    "mi_point_to_world",
    "mi_point_to_object",
    "mi_point_to_camera",
    "mi_normal_to_world",
    "mi_normal_to_object",
    "mi_normal_to_camera",
    "mi_vector_to_camera",
    "mi_trace_probe",
    "mi_fatal",
    "mi_nfatal",
    "mi_error",
    "mi_nerror",
    "mi_warning",
    "mi_nwarning",
    "mi_info",
    "mi_progress",
    "mi_debug",
    "mi_vdebug",
};

// Null until miSetModuleHandle stores a handle.
std::atomic<void*> g_moduleHandle{nullptr};
// One address per Entry; null means not found so far, which sends the next call through the lookup
// again.
std::atomic<void*> g_entries[kEntryCount];

static_assert(std::atomic<void*>::is_always_lock_free, "entries are read on render threads without a lock");

// Address of the renderer function of `entry`, looked up when its entry is empty.
// A failed lookup leaves the entry empty, so that the next call looks again.
void* resolve(Entry entry) {
  // Two threads may both find the entry empty and both look the name up; with the same handle they
  // store the same address, so no lock is needed.
  void* address = g_entries[entry].load(std::memory_order_acquire);
  if (address != nullptr) return address;

  void* handle = g_moduleHandle.load(std::memory_order_acquire);
  // Only a message: the lookup still runs with the null handle and may succeed where the platform
  // then searches the global scope.
  if (handle == nullptr) std::fputs("DYNLOAD: dl_handle null\n", stderr);
  address = dynload::symbol(handle, kEntryNames[entry]);
  if (address == nullptr) {
    // Only the low 32 bits of the handle are printed: 0x00007f1234567890 shows as 34567890. The
    // error number is 0 where the platform keeps none.
    std::fprintf(stderr, "dlsym failed on \"%s\" (handle: %08x error: %d)\n", kEntryNames[entry],
                 static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(handle) & 0xFFFFFFFFu),
                 dynload::lastError());
    return nullptr;
  }
  g_entries[entry].store(address, std::memory_order_release);
  return address;
}

// Gives the entry's address as a function pointer of type Fn, or null after a failed lookup, so
// callers test it before the call. The compiler cannot check that Fn matches the renderer's
// function; a wrong pairing of type and entry goes unnoticed here.
template <class Fn>
Fn bound(Entry entry) {
  void* address = resolve(entry);
  Fn fn;
  static_assert(sizeof(fn) == sizeof(address));
  // The bytes are copied because C++ supports a cast from an object pointer to a function pointer
  // only conditionally; the assertion above makes sure that the sizes agree.
  std::memcpy(&fn, &address, sizeof(fn));
  return fn;
}

using QueryFn = miBoolean (*)(miQ_type, miState*, miTag, void*);
using PhenEvalFn = void* (*)(miState*, void*);
using AllocateFn = void* (*)(const char*, int, size_t);
using ReleaseFn = void (*)(const char*, int, void*);
using ConvertFn = miBoolean (*)(miState*, miVector*, const miVector*);
using TraceProbeFn = miBoolean (*)(miState*, const miVector*, const miVector*);
using MessageFn = void (*)(const char*, ...);
using NumberedMessageFn = void (*)(int, const char*, ...);

// Includes the terminator, so a message keeps at most 1023 characters.
constexpr std::size_t kMessageSize = 1024;

// Formats a message into `buffer`; longer text is cut at the buffer's end.
void formatMessage(char (&buffer)[kMessageSize], const char* format, va_list args) {
  // Terminated before anything else, so a null format gives an empty message instead of
  // uninitialized bytes.
  buffer[0] = '\0';
  if (format == nullptr) return;
  const int written = std::vsnprintf(buffer, kMessageSize, format, args);
  // A negative result is a formatting error, after which the buffer's content cannot be relied on.
  // A result of 1024 or more only means that the text was cut, and the cut text is kept.
  if (written < 0) buffer[0] = '\0';
}

// The shared path of the seven space conversions. Without the renderer's function it returns
// miFALSE and leaves the result unwritten, so a caller must check the return value before using
// the vector.
miBoolean convert(Entry entry, miState* state, miVector* result, const miVector* input) {
  const ConvertFn fn = bound<ConvertFn>(entry);
  return fn != nullptr ? fn(state, result, input) : miFALSE;
}

}  // namespace

// The messages reach the renderer as finished text: the renderer gets "%s" as
// the format, so a '%' in the text is never read as a directive.
#define QV_FORWARD_MESSAGE(name, entry)           \
  void name(const char* format, ...) {            \
    const MessageFn fn = bound<MessageFn>(entry); \
    if (fn == nullptr) return;                    \
    char buffer[kMessageSize];                    \
    va_list args;                                 \
    va_start(args, format);                       \
    formatMessage(buffer, format, args);          \
    va_end(args);                                 \
    fn("%s", buffer);                             \
  }

// As above, with the message number handed on as its own argument ahead of the format.
#define QV_FORWARD_NUMBERED_MESSAGE(name, entry)                  \
  void name(int number, const char* format, ...) {                \
    const NumberedMessageFn fn = bound<NumberedMessageFn>(entry); \
    if (fn == nullptr) return;                                    \
    char buffer[kMessageSize];                                    \
    va_list args;                                                 \
    va_start(args, format);                                       \
    formatMessage(buffer, format, args);                          \
    va_end(args);                                                 \
    fn(number, "%s", buffer);                                     \
  }

extern "C" {

// Emptying the entries makes each function be looked up again through the new handle. The handle
// is stored first, so that a thread which sees an entry emptied here also sees the new handle.
void miSetModuleHandle(void* handle) {
  g_moduleHandle.store(handle, std::memory_order_release);
  for (auto& entry : g_entries) entry.store(nullptr, std::memory_order_release);
}

// miFALSE can also mean that the function was not found; the result is then untouched.
miBoolean mi_query(miQ_type query, miState* state, miTag tag, void* result) {
  const QueryFn fn = bound<QueryFn>(kQuery);
  return fn != nullptr ? fn(query, state, tag, result) : miFALSE;
}

// Null when the function is not found, besides whatever the renderer itself returns.
void* mi_phen_eval(miState* state, void* param) {
  const PhenEvalFn fn = bound<PhenEvalFn>(kPhenEval);
  return fn != nullptr ? fn(state, param) : nullptr;
}

// A missing function looks like a failed allocation: the caller gets null. File and line are the
// caller's and pass through unchanged.
void* mi_mem_int_allocate(const char* file, int line, size_t size) {
  const AllocateFn fn = bound<AllocateFn>(kMemIntAllocate);
  return fn != nullptr ? fn(file, line, size) : nullptr;
}

// Does nothing when the function is not found.
void mi_mem_int_release(const char* file, int line, void* memory) {
  const ReleaseFn fn = bound<ReleaseFn>(kMemIntRelease);
  if (fn != nullptr) fn(file, line, memory);
}

// This and the six conversions below differ only in the entry they pass, which must match the
// function's own name.
miBoolean mi_point_to_world(miState* state, miVector* result, const miVector* point) {
  return convert(kPointToWorld, state, result, point);
}
miBoolean mi_point_to_object(miState* state, miVector* result, const miVector* point) {
  return convert(kPointToObject, state, result, point);
}
miBoolean mi_point_to_camera(miState* state, miVector* result, const miVector* point) {
  return convert(kPointToCamera, state, result, point);
}
miBoolean mi_normal_to_world(miState* state, miVector* result, const miVector* normal) {
  return convert(kNormalToWorld, state, result, normal);
}
miBoolean mi_normal_to_object(miState* state, miVector* result, const miVector* normal) {
  return convert(kNormalToObject, state, result, normal);
}
miBoolean mi_normal_to_camera(miState* state, miVector* result, const miVector* normal) {
  return convert(kNormalToCamera, state, result, normal);
}
miBoolean mi_vector_to_camera(miState* state, miVector* result, const miVector* vector) {
  return convert(kVectorToCamera, state, result, vector);
}

// The direction comes before the origin. Both have the same type, so swapped arguments would
// compile without a warning.
miBoolean mi_trace_probe(miState* state, const miVector* direction, const miVector* origin) {
  const TraceProbeFn fn = bound<TraceProbeFn>(kTraceProbe);
  return fn != nullptr ? fn(state, direction, origin) : miFALSE;
}

// Expanded inside the extern "C" block, so these get C linkage like the functions above. Each of
// them, mi_fatal included, returns silently to its caller when the renderer's function is not
// found, apart from the lookup's own lines on stderr.
QV_FORWARD_MESSAGE(mi_fatal, kFatal)
QV_FORWARD_NUMBERED_MESSAGE(mi_nfatal, kNFatal)
QV_FORWARD_MESSAGE(mi_error, kError)
QV_FORWARD_NUMBERED_MESSAGE(mi_nerror, kNError)
QV_FORWARD_MESSAGE(mi_warning, kWarning)
QV_FORWARD_NUMBERED_MESSAGE(mi_nwarning, kNWarning)
QV_FORWARD_MESSAGE(mi_info, kInfo)
QV_FORWARD_MESSAGE(mi_progress, kProgress)
QV_FORWARD_MESSAGE(mi_debug, kDebug)
QV_FORWARD_MESSAGE(mi_vdebug, kVDebug)

}  // extern "C"
