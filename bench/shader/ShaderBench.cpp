// Per-sample cost of each pass kind through the loaded QuorvaneMR library with
// the fixture renderer, the cost per probe of curvature and thickness next to
// the fixture's own probe alone, and the heap allocations made while sampling.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "shader_driver.h"

// ---------------------------------------------------------------------------
// Every heap allocation of the process passes through here; only those made
// while a sample loop runs are counted.

namespace {
// Counts heap allocations process-wide and times single shading calls against bare probes. The
// malloc family and the operator new forms lead to noteAllocation, which adds to g_allocations
// only while g_counting is set. Each benchmark builds the fixture scene, zeroes the tally, raises
// the flag just around its timed loop and lowers it before reporting. BM_Sample shades one fixed
// sample through an instance made from recordFor, while BM_FixtureProbe calls mi_trace_probe on
// the same scene and point, so their time/probe figures can be compared. Both globals are shared
// by the whole process, so allocations by other threads during a loop count too.
std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};

void noteAllocation() {
  // Relaxed order is enough because the tally publishes no other data.
  if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

extern "C" {
// glibc's own entry points; forwarding to plain malloc from the replacements below would recurse
// without end.
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* memory, std::size_t size);
void __libc_free(void* memory);

void* malloc(std::size_t size) {
  noteAllocation();
  return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
  noteAllocation();
  return __libc_calloc(count, size);
}
void* realloc(void* memory, std::size_t size) {
  // Counts one per call, even when the block is resized in place.
  noteAllocation();
  return __libc_realloc(memory, size);
}
void free(void* memory) {
  __libc_free(memory);
}
}

void* operator new(std::size_t size) {
  // Counted once, inside malloc. A zero size becomes 1 because malloc(0) may return null, which
  // would be thrown here as a failure.
  if (void* memory = std::malloc(size != 0 ? size : 1)) return memory;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return std::malloc(size != 0 ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return std::malloc(size != 0 ? size : 1);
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

// ---------------------------------------------------------------------------

namespace {

using namespace shadertest;

ParamRecord recordFor(int kind) {
  switch (kind) {
    case 1:
      return ParamRecord::forModule(moduleWord(1), {{1, 0}, {2, 2}, {3, 4}, {4, 2}}, {{8, 5.0f}},
                                    {{9, true}});
    case 2:
      return ParamRecord::forModule(moduleWord(2), {{1, 0}, {2, 2}, {3, 4}, {4, 1}}, {}, {{5, true}});
    case 3:
      return ParamRecord::forModule(moduleWord(3), {{1, 0}, {2, 2}, {3, 4}, {4, 1}});
    case 4:
      return ParamRecord::forModule(moduleWord(4), {{1, 0}, {2, 2}, {3, 4}, {4, 0}}, {{5, 50.0f}});
    case 5:
      return ParamRecord::forModule(moduleWord(5), {{1, 0}, {2, 1}, {3, 3}}, {{4, 1.0f}});
    // Kind 6 lands here, as would a number outside 1 to 5.
    default:
      return ParamRecord::forModule(moduleWord(6), {{1, 16}}, {{2, 10.0f}}, {{3, true}});
  }
}

// A sphere of radius 3 seen from above, shaded near its top.
void setUpScene() {
  // The library may run a benchmark function several times while settling its iteration count, so
  // each setup starts from a reset.
  mrfix::reset();
  mrfix::addSphere({0, 0, 0}, 3.0f, 1);
  mrfix::setMapChannelTable({0, 0});
  // Moves world z = 10 to the camera's origin, matching the ray origin in placeSample.
  mrfix::setWorldToCamera(mrfix::Mat4::translation(0, 0, -10));
}

void placeSample(Sample& sample, miVector* texture) {
  // Unit length: 0.04 + 0.01 + 0.95 = 1, so three times n lies on the sphere, at about (0.6, 0.3,
  // 2.92).
  const miVector n = {0.2f, 0.1f, 0.9746794f};
  sample.state.point = {3 * n.x, 3 * n.y, 3 * n.z};
  sample.state.normal = n;
  sample.state.org = {0, 0, 10};
  // Distance from org to the point, rounded: sqrt(0.36 + 0.09 + 50.07) is about 7.1.
  sample.state.dist = 7.1;
  sample.state.motion = {0.1f, 0.2f, 0.3f};
  // Keeps the caller's pointer, so the texture must outlive the shading calls.
  sample.state.tex_list = texture;
  sample.state.tex_count = 1;
}

void BM_Sample(benchmark::State& state, int kind) {
  const ShaderLibrary& lib = ShaderLibrary::get();
  if (lib.handle == nullptr) {
    state.SkipWithError("QuorvaneMR could not be loaded");
    return;
  }
  setUpScene();
  lib.setModuleHandle(ShaderLibrary::fixtureHandle());
  LiveInstance live(recordFor(kind));
  Sample sample(live.instance());
  miVector texture = {0.25f, 0.5f, 0.0f};
  placeSample(sample, &texture);
  live.shade(sample);  // binds the renderer functions before the clock runs

  // Zeroed after the warm-up call, so its probes and allocations stay out of the figures.
  mrfix::resetProbeCount();
  g_allocations = 0;
  g_counting = true;
  for (auto _ : state) {
    miColor colour = live.shade(sample);
    benchmark::DoNotOptimize(colour);
  }
  // Lowered before the counters are filled, since inserting their names may allocate.
  g_counting = false;

  const double probes = static_cast<double>(mrfix::probeCount());
  state.counters["allocations"] = static_cast<double>(g_allocations.load());
  if (probes > 0) {
    state.counters["probes/sample"] = probes / static_cast<double>(state.iterations());
    // Rate inverted gives seconds per probe: 1000 probes in 0.001 s is 1e6 per second, reported as
    // 1e-6. The time is that of the whole shading call.
    state.counters["time/probe"] =
        benchmark::Counter(probes, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  }
}

// The fixture's own probe, without the shader around it: the same kinds of
// rays as the probing passes trace, from on and near the sphere.
void BM_FixtureProbe(benchmark::State& state) {
  setUpScene();
  mrfix::Instance instance;
  Sample sample(instance);
  miVector texture = {0, 0, 0};
  placeSample(sample, &texture);
  const miVector origin = sample.state.point;
  // Against the normal, the first, second and fourth point into the sphere (dot products near
  // -1.0, -0.78 and -0.81); the third points away (0.89) and misses it.
  const miVector directions[4] = {
      {-0.2f, -0.1f, -0.97f}, {0.3f, -0.5f, -0.81f}, {0.6f, 0.2f, 0.77f}, {-0.7f, 0.1f, -0.7f}};
  g_allocations = 0;
  g_counting = true;
  long probes = 0;
  for (auto _ : state) {
    for (const miVector& d : directions) {
      // One iteration casts four probes, so time/probe, not the iteration time, is the figure to
      // compare.
      benchmark::DoNotOptimize(mi_trace_probe(&sample.state, &d, &origin));
      ++probes;
    }
  }
  g_counting = false;
  state.counters["allocations"] = static_cast<double>(g_allocations.load());
  state.counters["time/probe"] = benchmark::Counter(
      static_cast<double>(probes), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK_CAPTURE(BM_Sample, WorldPosition, 1);
BENCHMARK_CAPTURE(BM_Sample, Normal, 2);
BENCHMARK_CAPTURE(BM_Sample, UVWPass, 3);
BENCHMARK_CAPTURE(BM_Sample, Velocity, 4);
BENCHMARK_CAPTURE(BM_Sample, Curvature, 5);
BENCHMARK_CAPTURE(BM_Sample, Thickness, 6);
BENCHMARK(BM_FixtureProbe);

}  // namespace

BENCHMARK_MAIN();
