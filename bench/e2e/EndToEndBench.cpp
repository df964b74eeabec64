// One render as a user runs it, from loading the plug-in to the written EXR, at 1920 x 1080
// with all six elements. Besides the wall time of an iteration, the counters give each part:
// plug-in load, translation, shader library load, the render and the EXR writing, and the sum
// of everything outside the render.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <quorvane/max/Application.h>
#include <chrono>
#include <filesystem>
#include <string>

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

// A 24-frame animation as `quorvane render -f 1..24` runs it: the plug-in and the scene are loaded
// and the elements created once; each frame then moves the animated objects, translates, renders
// and writes its file. The counters split the run into the load paid once, the first frame and
// the later frames, and split a later frame into the scene's move to it (the moving objects'
// vertices and a BVH refit), the render, the write and the rest (translation; the shader library
// stays loaded).
void Animation24Frames(benchmark::State& state) {
  constexpr int kFrames = 24;
  const int width = 960, height = 540;
  double load = 0, first = 0, later = 0, laterRender = 0, laterWrite = 0, laterOther = 0, laterMove = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    Application app(QUORVANE_MAX_DLN);
    for (const char* element : kElements) app.addElement(element);
    quorvane::scene::LoadOptions loadOptions;
    loadOptions.frame = 1;
    quorvane::scene::Scene scene = quorvane::scene::Scene::load(QUORVANE_BENCH_SCENE, loadOptions);
    load += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (int f = 1; f <= kFrames; ++f) {
      const auto frameStart = std::chrono::steady_clock::now();
      // The move to the frame on its own; the render then finds the scene there already.
      scene.setFrame(f);
      const double move =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - frameStart).count();
      quorvane::max::MentalRayOptions options;
      options.shaderLibrary = QUORVANE_MR_LIB;
      options.render.width = width;
      options.render.height = height;
      options.render.frame = f;
      const fs::path exr = outputFile(("anim" + std::to_string(f)).c_str());
      auto result = app.renderMentalRay(scene, options, exr);
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - frameStart).count();
      std::error_code ec;
      fs::remove(exr, ec);
      if (f == 1) {
        first += seconds;
      } else {
        later += seconds;
        laterRender += result.timings.render;
        laterWrite += result.timings.exrWrite;
        laterMove += move;
        laterOther += seconds - move - result.timings.render - result.timings.exrWrite;
      }
    }
  }
  const double n = static_cast<double>(state.iterations());
  const double total = load + first + later;
  state.counters["load_once_s"] = load / n;
  state.counters["first_frame_s"] = first / n;
  state.counters["later_frame_s"] = later / n / (kFrames - 1);
  state.counters["later_render_s"] = laterRender / n / (kFrames - 1);
  state.counters["later_write_s"] = laterWrite / n / (kFrames - 1);
  state.counters["later_move_s"] = laterMove / n / (kFrames - 1);
  state.counters["later_other_s"] = laterOther / n / (kFrames - 1);
  state.counters["load_share"] = total > 0 ? load / total : 0;
  state.counters["frames"] = kFrames;
}
BENCHMARK(Animation24Frames)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
