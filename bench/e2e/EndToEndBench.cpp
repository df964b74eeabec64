// One render as a user runs it, from loading the plug-in to the written EXR, at 1920 x 1080
// with all six elements. Besides the wall time of an iteration, the counters give each part:
// plug-in load, translation, shader library load, the render and the EXR writing, and the sum
// of everything outside the render.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <quorvane/max/Application.h>
#include <filesystem>

namespace {

namespace fs = std::filesystem;
using quorvane::max::Application;

constexpr const char* kElements[] = {"QuorvaneWPP",      "QuorvaneNormal",    "QuorvaneUVW",
                                     "QuorvaneVelocity", "QuorvaneCurvature", "QuorvaneThickness"};

struct Totals {
  double pluginLoad = 0, translation = 0, shaderLoad = 0, render = 0, exrWrite = 0, outside = 0;
  void add(const quorvane::max::Timings& t) {
    pluginLoad += t.pluginLoad;
    translation += t.translation;
    shaderLoad += t.shaderLoad;
    render += t.render;
    exrWrite += t.exrWrite;
    outside += t.outsideRender();
  }
  void report(benchmark::State& state) const {
    auto avg = benchmark::Counter::kAvgIterations;
    state.counters["plugin_load_s"] = benchmark::Counter(pluginLoad, avg);
    state.counters["translation_s"] = benchmark::Counter(translation, avg);
    state.counters["shader_load_s"] = benchmark::Counter(shaderLoad, avg);
    state.counters["render_s"] = benchmark::Counter(render, avg);
    state.counters["exr_write_s"] = benchmark::Counter(exrWrite, avg);
    state.counters["outside_render_s"] = benchmark::Counter(outside, avg);
    state.counters["outside_share"] = render > 0 ? outside / (outside + render) : 0;
  }
};

fs::path outputFile(const char* what) {
  return fs::temp_directory_path() /
         ("quorvane_bench_" + std::string(what) + "_" + std::to_string(::getpid()) + ".exr");
}

void EndToEndMentalRay(benchmark::State& state) {
  quorvane::scene::Scene scene = quorvane::scene::Scene::load(QUORVANE_BENCH_SCENE);
  fs::path exr = outputFile("mr");
  Totals totals;
  for (auto _ : state) {
    Application app(QUORVANE_MAX_DLN);
    for (const char* element : kElements) app.addElement(element);
    quorvane::max::MentalRayOptions options;
    options.shaderLibrary = QUORVANE_MR_LIB;
    options.render.width = 1920;
    options.render.height = 1080;
    auto result = app.renderMentalRay(scene, options, exr);
    totals.add(result.timings);
    benchmark::DoNotOptimize(result.images.data());
  }
  totals.report(state);
  state.counters["pixels"] = 1920.0 * 1080.0;
  std::error_code ec;
  fs::remove(exr, ec);
}
BENCHMARK(EndToEndMentalRay)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void EndToEndScanline(benchmark::State& state) {
  quorvane::scene::Scene scene = quorvane::scene::Scene::load(QUORVANE_BENCH_SCENE);
  fs::path exr = outputFile("scanline");
  Totals totals;
  for (auto _ : state) {
    Application app(QUORVANE_MAX_DLN);
    for (const char* element : kElements) app.addElement(element);
    quorvane::max::ScanlineOptions options;
    options.width = 1920;
    options.height = 1080;
    auto result = app.renderScanline(scene, options, exr);
    totals.add(result.timings);
    benchmark::DoNotOptimize(result.images.data());
  }
  totals.report(state);
  std::error_code ec;
  fs::remove(exr, ec);
}
BENCHMARK(EndToEndScanline)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
