// Parallel loops of the scene library whose ordering ThreadSanitizer can see. oneTBB orders a
// loop's tasks after what its caller wrote, and the caller after what the tasks wrote, through
// synchronisation inside libtbb, which is not built for the sanitizer; these loops also pass
// through an atomic of their own, so that the same order is visible in the program itself.
#pragma once

#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>

#include <atomic>

namespace quorvane::scene {

/// tbb::parallel_for over range with body(subrange).
template <class Range, class Body>
void parallelFor(const Range& range, const Body& body) {
  std::atomic<int> handOver{0};
  handOver.store(1, std::memory_order_release);
  tbb::parallel_for(range, [&](const Range& r) {
    (void)handOver.load(std::memory_order_acquire);
    body(r);
    handOver.fetch_add(1, std::memory_order_release);
  });
  (void)handOver.load(std::memory_order_acquire);
}

/// tbb::parallel_reduce over range: body(subrange, value) returns the subrange's value, join
/// combines two.
template <class Range, class Value, class Body, class Join>
Value parallelReduce(const Range& range, const Value& identity, const Body& body, const Join& join) {
  std::atomic<int> handOver{0};
  handOver.store(1, std::memory_order_release);
  Value result = tbb::parallel_reduce(
      range, identity,
      [&](const Range& r, Value v) {
        (void)handOver.load(std::memory_order_acquire);
        v = body(r, v);
        handOver.fetch_add(1, std::memory_order_release);
        return v;
      },
      [&](const Value& a, const Value& b) {
        (void)handOver.load(std::memory_order_acquire);
        Value v = join(a, b);
        handOver.fetch_add(1, std::memory_order_release);
        return v;
      });
  (void)handOver.load(std::memory_order_acquire);
  return result;
}

}  // namespace quorvane::scene
