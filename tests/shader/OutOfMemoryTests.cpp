// A module that cannot be built for want of memory: init still parks a cell,
// holding null, and the instance renders with the no-module colour. This
// executable replaces the global allocation functions to make one allocation fail.
#include <atomic>
#include <cstdlib>
#include <new>

#include "shader_harness.h"

namespace {
// An armed threshold makes the next allocation of at least that many bytes fail.
std::atomic<std::size_t> g_failFrom{0};

void* allocate(std::size_t size) {
  std::size_t threshold = g_failFrom.load();
  if (threshold != 0 && size >= threshold && g_failFrom.compare_exchange_strong(threshold, 0)) return nullptr;
  return std::malloc(size != 0 ? size : 1);
}
}  // namespace

void* operator new(std::size_t size) {
  if (void* memory = allocate(size)) return memory;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return allocate(size);
}
void operator delete(void* memory) noexcept {
  std::free(memory);
}
void operator delete[](void* memory) noexcept {
  std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
  std::free(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
  std::free(memory);
}

namespace shadertest {
namespace {

class OutOfMemoryTest : public ShaderTest {};

TEST_F(OutOfMemoryTest, ModuleThatCannotBeBuiltLeavesNullInTheCell) {
  mrfix::Instance instance;
  ParamRecord record = ParamRecord::forModule(moduleWord(1), {{1, 0}});
  void* params = record.bindTo(instance);
  miState state{};
  state.shader = &instance.function;
  miBoolean flag = miFALSE;

  g_failFrom = sizeof(SharedModuleWpp);  // the module; the renderer's bookkeeping is smaller
  EXPECT_EQ(lib().init(&state, params, &flag), miTRUE);
  EXPECT_EQ(g_failFrom.load(), 0u) << "the module was never allocated";
  g_failFrom = 0;

  ASSERT_EQ(mrfix::liveCells(), 1);
  ASSERT_NE(instance.userPointer, nullptr);
  EXPECT_EQ(parkedModule(instance), nullptr);

  Sample sample(instance);
  miColor colour{};
  lib().shade(&colour, &sample.state, params);
  expectColour(colour, 1.0f, 0.0f, 0.5f, 1.0f);

  EXPECT_EQ(lib().exit(&state, params), miTRUE);
  EXPECT_EQ(mrfix::liveCells(), 0);
  EXPECT_TRUE(mrfix::messages().empty());
}

}  // namespace
}  // namespace shadertest
