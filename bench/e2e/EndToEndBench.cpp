// One render as a user runs it, from loading the plug-in to the written EXR, at 1920 x 1080
// with all six elements. Besides the wall time of an iteration, the counters give each part:
// plug-in load, translation, shader library load, the render and the EXR writing, and the sum
// of everything outside the render. The four data passes get their whole run and their write
// against their render, the lossless codecs against each other, and a frame range with and
// without the write overlapped. SkinnedDeformVsRefit sets the per-frame cost of a skinned
// scene's move to a frame against Embree's refit of the same vertex buffers alone.
#include <benchmark/benchmark.h>
#include <embree3/rtcore.h>
#include <sys/resource.h>
#include <tbb/global_control.h>
#include <tbb/info.h>
#include <unistd.h>

#include <quorvane/max/Application.h>
#include <quorvane/mentalray/ExrWriteBehind.h>
#include <quorvane/mentalray/Renderer.h>
#include <quorvane/testsupport/Gltf.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using quorvane::max::Application;
namespace mr = quorvane::mentalray;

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

// Four data passes (World Position, Normal, UVW, Velocity) at 1920 x 1080, the passes a
// compositor reads as data. The argument is the number of threads of the render and of the write.
namespace data {

constexpr const char* kElements[] = {"QuorvaneWPP", "QuorvaneNormal", "QuorvaneUVW", "QuorvaneVelocity"};
constexpr int kWidth = 1920, kHeight = 1080;

quorvane::max::MentalRayOptions options(int threads, std::optional<double> frame = std::nullopt) {
  quorvane::max::MentalRayOptions o;
  o.shaderLibrary = QUORVANE_MR_LIB;
  o.render.width = kWidth;
  o.render.height = kHeight;
  o.render.threads = threads;
  o.render.frame = frame;
  return o;
}

int allCores() {
  return static_cast<int>(tbb::info::default_concurrency());
}

const char* codecName(int codec) {
  static const char* const names[] = {"zip", "zips", "piz"};
  return names[codec];
}

mr::ExrCompression codecOf(int codec) {
  static const mr::ExrCompression codecs[] = {mr::ExrCompression::Zip, mr::ExrCompression::Zips,
                                              mr::ExrCompression::Piz};
  return codecs[codec];
}

}  // namespace data

// One frame as `quorvane render` runs it, from loading the plug-in and the scene to the written
// file (the default codec): whole_run_s, and within it render_s and write_s, the part of the write
// left once the render is done (its rows are written while the render goes on, on the cores
// OpenEXR is given, as in the command line). write_alone_s is the same file written from the
// rendered images afterwards on as many threads as the render, outside the whole run. The goal
// is a write of at most half the render on all cores (write_over_render <= 0.5).
void DataPassesWholeRun(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const fs::path exr = outputFile("data"), alone = outputFile("data-alone");
  double whole = 0, render = 0, write = 0, writeAlone = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    Application app(QUORVANE_MAX_DLN);
    for (const char* element : data::kElements) app.addElement(element);
    quorvane::scene::Scene scene = quorvane::scene::Scene::load(QUORVANE_BENCH_SCENE);
    auto result = app.renderMentalRay(scene, data::options(threads), exr);
    const auto t1 = std::chrono::steady_clock::now();
    whole += std::chrono::duration<double>(t1 - t0).count();
    render += result.timings.render;
    write += result.timings.exrWrite;
    mr::ExrWriteOptions written;
    written.threads = threads;
    mr::writeExr(alone, result.images, result.camera, written);
    writeAlone += std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["whole_run_s"] = whole / n;
  state.counters["render_s"] = render / n;
  state.counters["write_s"] = write / n;
  state.counters["write_alone_s"] = writeAlone / n;
  state.counters["write_over_render"] = render > 0 ? write / render : 0;
  state.counters["threads"] = threads;
  std::error_code ec;
  fs::remove(exr, ec);
  fs::remove(alone, ec);
}
BENCHMARK(DataPassesWholeRun)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(data::allCores())
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// The lossless codecs on the same four rendered layers: each iteration writes the file, on one
// thread or on all cores within the writer's memory bound. write_s next to the render of the
// same layers on as many threads (render_s, timed once), and the file's size.
void DataLayerCodecs(benchmark::State& state) {
  const int codec = static_cast<int>(state.range(0)), threads = static_cast<int>(state.range(1));
  state.SetLabel(data::codecName(codec));
  Application app(QUORVANE_MAX_DLN);
  for (const char* element : data::kElements) app.addElement(element);
  quorvane::scene::Scene scene = quorvane::scene::Scene::load(QUORVANE_BENCH_SCENE);
  const auto result = app.renderMentalRay(scene, data::options(threads));
  const fs::path exr = outputFile(data::codecName(codec));
  mr::ExrWriteOptions written;
  written.compression = data::codecOf(codec);
  written.threads = threads;
  double write = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    mr::writeExr(exr, result.images, result.camera, written);
    write += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  std::error_code ec;
  const double bytes = static_cast<double>(fs::file_size(exr, ec));
  fs::remove(exr, ec);
  const double n = static_cast<double>(state.iterations());
  state.counters["write_s"] = write / n;
  state.counters["render_s"] = result.timings.render;
  state.counters["write_over_render"] = result.timings.render > 0 ? write / n / result.timings.render : 0;
  state.counters["file_MB"] = bytes / 1e6;
  state.counters["threads"] = threads;
}
BENCHMARK(DataLayerCodecs)
    ->ArgNames({"codec", "threads"})
    ->ArgsProduct({{0, 1, 2}, {1, data::allCores()}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();

// Eight frames of the four data passes from one loaded scene, as `quorvane render -f 1..8` runs
// them: each frame's file written before the next frame renders (overlap 0), or while it renders
// (overlap 1, ExrWriteBehind, as the command line does). per_frame_s is the range's wall time
// over its frames; exposed_write_s what of it is not the render (for overlap 1: the copy the
// hand-over makes and the part of the write the next render does not hide). The argument threads
// limits the render; the write uses the cores OpenEXR is given, as in the command line.
void DataPassesFrameRange(benchmark::State& state) {
  constexpr int kFrames = 8;
  const int threads = static_cast<int>(state.range(0));
  const bool overlap = state.range(1) != 0;
  Application app(QUORVANE_MAX_DLN);
  for (const char* element : data::kElements) app.addElement(element);
  quorvane::scene::Scene scene = quorvane::scene::Scene::load(QUORVANE_BENCH_SCENE);
  double wall = 0, render = 0, write = 0, handOver = 0;
  for (auto _ : state) {
    std::optional<mr::ExrWriteBehind> behind;
    if (overlap) behind.emplace();
    const auto t0 = std::chrono::steady_clock::now();
    for (int f = 1; f <= kFrames; ++f) {
      const fs::path exr = outputFile(("range" + std::to_string(f)).c_str());
      auto result = app.renderMentalRay(scene, data::options(threads, f), exr);
      render += result.timings.render;
      if (!behind) {
        write += result.timings.exrWrite;
        continue;
      }
      handOver += result.timings.exrWrite;
      const mr::ExrWriteBehind::Outcome before = behind->finish();
      write += before.seconds;
      if (!before.error.empty()) state.SkipWithError(before.error.c_str());
      behind->start();
    }
    if (behind) write += behind->finish().seconds;
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  for (int f = 1; f <= kFrames; ++f) {
    std::error_code ec;
    fs::remove(outputFile(("range" + std::to_string(f)).c_str()), ec);
  }
  const double frames = static_cast<double>(state.iterations()) * kFrames;
  state.counters["per_frame_s"] = wall / frames;
  state.counters["render_s"] = render / frames;
  state.counters["write_s"] = write / frames;
  state.counters["hand_over_s"] = handOver / frames;
  state.counters["exposed_write_s"] = (wall - render) / frames;
  state.counters["threads"] = threads;
}
BENCHMARK(DataPassesFrameRange)
    ->ArgNames({"threads", "overlap"})
    ->ArgsProduct({{1, data::allCores()}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

// A skinned scene of 40 tubes in an 8 x 5 grid, each bent by a chain of 8 joints (320 joints,
// 532 480 triangles, 268 800 vertices). A vertex follows the 2 to 4 joints nearest its height;
// every joint turns about z over 24 frames at 24 frames a second, each tube and joint in its own
// phase. Per frame it times (a) scene.setFrame(f): the skinned vertices deformed into the buffers
// Embree shares and the BVH refit, and (b) the refit alone: every tube's vertex buffer marked
// updated, its geometry committed and the scene committed, on the vertices (a) left. The argument
// is the number of threads TBB may use (Embree and the scene library both run in TBB's arena);
// cpu_per_wall, the process's CPU time over the wall time of the timed frames, shows that the
// limit held.
namespace skinned {

constexpr int kTubesX = 8, kTubesZ = 5, kJointsPerTube = 8;
constexpr int kAround = 64, kRings = 104;  // vertices around a tube; quads along it
constexpr int kFrames = 24;
constexpr float kHeight = 4.0f, kRadius = 0.3f, kSpacing = 1.5f;

/// The joints and weights of a vertex at height t, in joint lengths (0 to kJointsPerTube): the bones,
/// from joint i to joint i + 1, whose middles are within 1.6 joint lengths, nearer ones weighing more.
void influences(float t, std::array<std::uint16_t, 4>& joints, quorvane::testsupport::Float4& weights) {
  std::array<std::pair<float, int>, kJointsPerTube> w;
  for (int i = 0; i < kJointsPerTube; ++i)
    w[i] = {std::max(0.0f, 1.0f - std::fabs(t - (i + 0.5f)) / 1.6f), i};
  std::sort(w.begin(), w.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  float sum = 0;
  for (int k = 0; k < 4; ++k) sum += w[k].first;
  for (int k = 0; k < 4; ++k) {
    joints[k] = static_cast<std::uint16_t>(w[k].first > 0 ? w[k].second : 0);
    weights[k] = w[k].first / sum;
  }
}

/// Writes the scene; returns the number of joints.
int write(const fs::path& file) {
  namespace ts = quorvane::testsupport;
  ts::GltfWriter w;
  const float pi = 3.14159265f, jointLength = kHeight / kJointsPerTube;
  std::vector<float> times;
  for (int f = 0; f <= kFrames; ++f) times.push_back(static_cast<float>(f) / kFrames);
  const int bend = w.addAnimation("bend");
  int joints = 0;
  for (int tz = 0; tz < kTubesZ; ++tz)
    for (int tx = 0; tx < kTubesX; ++tx) {
      const int tube = tz * kTubesX + tx;
      const float x0 = (tx - (kTubesX - 1) / 2.0f) * kSpacing, z0 = (tz - (kTubesZ - 1) / 2.0f) * kSpacing;
      ts::Mesh m;
      m.name = "tube" + std::to_string(tube);
      for (int r = 0; r <= kRings; ++r) {
        const float y = kHeight * r / kRings;
        std::array<std::uint16_t, 4> j;
        ts::Float4 wt;
        influences(y / jointLength, j, wt);
        for (int s = 0; s < kAround; ++s) {
          const float a = 2 * pi * s / kAround, c = std::cos(a), sn = std::sin(a);
          m.positions.push_back({x0 + kRadius * c, y, z0 - kRadius * sn});
          m.normals.push_back({c, 0, -sn});
          m.joints0.push_back(j);
          m.weights0.push_back(wt);
        }
      }
      for (int r = 0; r < kRings; ++r)
        for (int s = 0; s < kAround; ++s) {
          const std::uint32_t a = r * kAround + s, b = r * kAround + (s + 1) % kAround, c = a + kAround,
                              d = b + kAround;
          m.indices.insert(m.indices.end(), {a, b, d, a, d, c});
        }
      ts::Skin skin;
      skin.name = m.name + "_rig";
      int parent = -1;
      for (int i = 0; i < kJointsPerTube; ++i) {
        ts::Node joint(m.name + "_joint" + std::to_string(i));
        joint.translation = i == 0 ? ts::Float3{x0, 0, z0} : ts::Float3{0, jointLength, 0};
        parent = w.addNode(joint, parent);
        skin.joints.push_back(parent);
        ts::Matrix4 inverseBind{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -x0, -i * jointLength, -z0, 1};
        skin.inverseBindMatrices.push_back(inverseBind);
        std::vector<float> rotations;
        for (int f = 0; f <= kFrames; ++f) {
          const float angle = 0.25f * std::sin(2 * pi * f / kFrames + 0.7f * tube + 0.5f * i);
          rotations.insert(rotations.end(), {0, 0, std::sin(angle / 2), std::cos(angle / 2)});
        }
        w.animate(parent, "rotation", times, rotations, "LINEAR", bend);
      }
      skin.skeleton = skin.joints.front();
      joints += kJointsPerTube;
      ts::Node node(m.name);
      node.mesh = w.addMesh(std::move(m));
      node.skin = w.addSkin(std::move(skin));
      w.addNode(std::move(node));
    }
  w.writeGlb(file);
  return joints;
}

double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

}  // namespace skinned

void SkinnedDeformVsRefit(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const int threads = static_cast<int>(state.range(0));
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(threads));

  const fs::path file =
      fs::temp_directory_path() / ("quorvane_bench_skinned_" + std::to_string(::getpid()) + ".glb");
  const int joints = skinned::write(file);
  quorvane::scene::LoadOptions options;
  options.frame = 0;
  options.framesPerSecond = skinned::kFrames;
  quorvane::scene::Scene scene;
  try {
    scene = quorvane::scene::Scene::load(file, options);
  } catch (const quorvane::scene::SceneError& e) {
    state.SkipWithError(e.what());
  }
  std::error_code ec;
  fs::remove(file, ec);
  if (state.error_occurred()) return;

  std::vector<unsigned> geometries;
  for (const auto& o : scene.objects())
    if (o.name.rfind("tube", 0) == 0) geometries.push_back(o.instanceId - 1);
  if (geometries.size() != skinned::kTubesX * skinned::kTubesZ) {
    const std::string message = "the scene holds " + std::to_string(geometries.size()) + " of the " +
                                std::to_string(skinned::kTubesX * skinned::kTubesZ) + " tubes written (" +
                                std::to_string(scene.objects().size()) + " objects, the first \"" +
                                (scene.objects().empty() ? "" : scene.objects().front().name) + "\")";
    state.SkipWithError(message.c_str());
    return;
  }
  // Figures of a scene that does not deform would time nothing.
  const std::uint32_t probe = geometries.front() + 1;
  const auto rest = scene.worldPositions(probe);
  scene.setFrame(skinned::kFrames / 4);
  const auto bent = scene.worldPositions(probe);
  if (rest.size() != bent.size() ||
      std::equal(rest.begin(), rest.end(), bent.begin(),
                 [](const auto& a, const auto& b) { return a.x == b.x && a.y == b.y && a.z == b.z; })) {
    state.SkipWithError("the scene library does not deform the skinned tubes");
    return;
  }
  scene.setFrame(0);

  RTCScene rtc = static_cast<RTCScene>(scene.nativeHandle());
  RTCDevice device = rtcGetSceneDevice(rtc);
  double deform = 0, refit = 0, wall = 0, cpu = 0;
  for (auto _ : state) {
    const double cpu0 = skinned::cpuSeconds();
    const auto start = Clock::now();
    for (int f = 1; f <= skinned::kFrames; ++f) {
      const auto t0 = Clock::now();
      scene.setFrame(f);
      const auto t1 = Clock::now();
      for (const unsigned g : geometries) {
        RTCGeometry geometry = rtcGetGeometry(rtc, g);
        rtcUpdateGeometryBuffer(geometry, RTC_BUFFER_TYPE_VERTEX, 0);
        rtcCommitGeometry(geometry);
      }
      rtcCommitScene(rtc);
      const auto t2 = Clock::now();
      deform += std::chrono::duration<double>(t1 - t0).count();
      refit += std::chrono::duration<double>(t2 - t1).count();
    }
    wall += std::chrono::duration<double>(Clock::now() - start).count();
    cpu += skinned::cpuSeconds() - cpu0;
  }
  const bool failed = rtcGetDeviceError(device) != RTC_ERROR_NONE;
  rtcReleaseDevice(device);
  if (failed) {
    state.SkipWithError("Embree reported an error during the refits");
    return;
  }
  const double frames = static_cast<double>(state.iterations()) * skinned::kFrames;
  state.counters["deform_refit_s"] = deform / frames;
  state.counters["refit_alone_s"] = refit / frames;
  state.counters["ratio"] = refit > 0 ? deform / refit : 0;
  state.counters["triangles"] = static_cast<double>(scene.triangleCount());
  state.counters["joints"] = joints;
  state.counters["threads"] = threads;
  state.counters["cpu_per_wall"] = wall > 0 ? cpu / wall : 0;
  // A one-thread run whose process used more than one core's time was not limited.
  if (threads == 1 && cpu > 1.3 * wall) state.SkipWithError("the one-thread run used more than one thread");
}
BENCHMARK(SkinnedDeformVsRefit)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(tbb::info::default_concurrency())
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
