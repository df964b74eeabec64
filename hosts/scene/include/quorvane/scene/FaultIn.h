// Fresh memory made ready on all cores before a first write that would fault its pages in on one.
#pragma once

#include <sys/mman.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace quorvane::scene {

/// Has the kernel fault in the whole pages of [at, at + n) on all cores, ahead of a first write
/// that would fault each one in on a single thread: a fresh page costs more to fault in than to
/// fill. Only the kernel touches the memory; where it cannot, nothing happens.
inline void faultInOnAllCores(void* at, std::size_t n) {
#ifdef MADV_POPULATE_WRITE
  constexpr std::uintptr_t kChunk = std::uintptr_t(1) << 20;
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  const auto page = static_cast<std::uintptr_t>(pageSize > 0 ? pageSize : 4096);
  const auto start = (reinterpret_cast<std::uintptr_t>(at) + page - 1) / page * page;
  const auto end = (reinterpret_cast<std::uintptr_t>(at) + n) / page * page;
  if (end <= start) return;
  tbb::parallel_for(tbb::blocked_range<std::uintptr_t>(0, (end - start + kChunk - 1) / kChunk, 1),
                    [&](const tbb::blocked_range<std::uintptr_t>& r) {
                      for (std::uintptr_t c = r.begin(); c != r.end(); ++c) {
                        const std::uintptr_t from = start + c * kChunk;
                        ::madvise(reinterpret_cast<void*>(from), std::min(kChunk, end - from),
                                  MADV_POPULATE_WRITE);
                      }
                    });
#else
  (void)at;
  (void)n;
#endif
}

}  // namespace quorvane::scene
