// The cell that a shader instance's user pointer holds from init to exit: a pointer-sized word
// with the address of the instance's pass module, null when init could build none. The lowest
// bit of that word, which no module's address uses, records that a failure of the instance has
// been reported, so that an instance that fails on every sample reports once. Render threads
// read the cell while another may mark it, so the word is read and marked atomically, without a
// lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <new>

#include "SharedModule.h"

namespace qv::cell {

inline constexpr std::uintptr_t kReportedBit = 1;
static_assert(alignof(SharedModuleBase) > kReportedBit, "a module's address must leave the bit free");

inline std::atomic_ref<std::uintptr_t> word(void* cell) {
  return std::atomic_ref<std::uintptr_t>(*static_cast<std::uintptr_t*>(cell));
}

/// Fills a new cell: the module's address, nothing reported yet.
inline void store(void* cell, SharedModuleBase* module) {
  ::new (cell) std::uintptr_t(reinterpret_cast<std::uintptr_t>(module));
}

/// The instance's module, or null.
inline SharedModuleBase* module(void* cell) {
  return reinterpret_cast<SharedModuleBase*>(word(cell).load(std::memory_order_relaxed) & ~kReportedBit);
}

/// Marks a failure of the instance as reported: true for the first caller only.
inline bool markReported(void* cell) {
  return (word(cell).fetch_or(kReportedBit, std::memory_order_relaxed) & kReportedBit) == 0;
}

}  // namespace qv::cell

namespace qv {

/// Whether a failure is the first to be reported: the instance's first when its cell is at hand,
/// else the library's first failure that came without a cell (before the cell was found).
bool firstFailure(void* cell) noexcept;

/// Reports the exception being handled through mi_error, with its message when it is a standard
/// exception, naming what failed ("init", "a sample", "exit"). To be called in a handler only; it
/// throws nothing.
void reportCaught(const char* what) noexcept;

}  // namespace qv
