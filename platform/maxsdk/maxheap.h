// Objects handed to 3ds Max are allocated on its heap.
#pragma once

#include <cstddef>
#include <new>

extern "C" {
/// The application's heap; counted, so that the host can tell what is still alive.
void* MAX_malloc(std::size_t size);
void MAX_free(void* memory);
/// Number of blocks taken from the heap and not yet given back.
std::size_t MAX_live_blocks(void);
}

class MaxHeapOperators {
 public:
  static void* operator new(std::size_t size) {
    if (void* p = MAX_malloc(size)) return p;
    throw std::bad_alloc();
  }
  static void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return MAX_malloc(size); }
  static void operator delete(void* p) noexcept { MAX_free(p); }
  static void operator delete(void* p, const std::nothrow_t&) noexcept { MAX_free(p); }
  static void* operator new[](std::size_t size) {
    if (void* p = MAX_malloc(size)) return p;
    throw std::bad_alloc();
  }
  static void operator delete[](void* p) noexcept { MAX_free(p); }
};
