// Renderer throughput: every pass kind on a generated scene of a few hundred
// thousand triangles, samples per second, and for the probing passes their
// cost against Embree casting the same rays here, at one thread and at all cores.
// The raw side casts the pass's primary rays and its probe rays from origins and
// directions worked out beforehand (no trigonometry or shading while timed); the
// previous raw side, which worked the probe rays out as it cast them and cast no
// primary rays, is printed beside it.
//   bench_renderer [--width W] [--height H] [--threads N] [--repeat N] [--pass NAME]
#include <quorvane/mentalray/Renderer.h>

#include "PassInstance.h"

#include <embree3/rtcore.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace mr = quorvane::mentalray;
namespace sc = quorvane::scene;

namespace {

/// A ground plane and a grid of bumpy spheres: about 330 000 triangles.
sc::Scene makeScene() {
  sc::Scene scene;
  auto sphere = [&](float cx, float cz, float r, int seg, int rings) {
    sc::Object o;
    for (int i = 0; i <= rings; ++i)
      for (int s = 0; s <= seg; ++s) {
        const float th = 3.14159265f * i / rings, ph = 6.2831853f * s / seg;
        const float bump = 1.0f + 0.05f * std::sin(7 * th) * std::sin(5 * ph);
        const sc::Vec3 n{std::sin(th) * std::cos(ph), std::cos(th), std::sin(th) * std::sin(ph)};
        o.positions.push_back({cx + r * bump * n.x, r + r * bump * n.y, cz + r * bump * n.z});
        o.normals.push_back(n);
      }
    for (int i = 0; i < rings; ++i)
      for (int s = 0; s < seg; ++s) {
        const std::uint32_t a = i * (seg + 1) + s, b = a + 1, c = a + seg + 1, d = c + 1;
        o.triangles.push_back({a, b, c});
        o.triangles.push_back({b, d, c});
      }
    scene.addObject(std::move(o));
  };
  for (int gx = 0; gx < 5; ++gx)
    for (int gz = 0; gz < 4; ++gz) sphere(gx * 3.0f - 6.0f, gz * 3.0f - 6.0f, 1.2f, 128, 64);
  sc::Object ground;
  const int n = 40;
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i) {
      ground.positions.push_back({-12 + 24.0f * i / n, 0, -12 + 24.0f * j / n});
      ground.normals.push_back({0, 1, 0});
    }
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      const std::uint32_t a = j * (n + 1) + i, b = a + 1, c = a + n + 1, d = c + 1;
      ground.triangles.push_back({a, c, b});
      ground.triangles.push_back({b, c, d});
    }
  scene.addObject(std::move(ground));
  scene.setCamera(sc::Camera::lookAt({0, 7, 14}, {0, 0.5f, -1}, {0, 1, 0}, 0.75, 16.0 / 9.0));
  scene.commit();
  return scene;
}

/// The pass's instance with its defaults, but a smaller curvature sample radius to suit the scene.
mr::ShaderInstance instanceOf(const mr::ShaderDeclaration& d, int kind) {
  static const char* names[] = {"", "position", "normal", "uvw", "velocity", "curvature", "thickness"};
  const std::unique_ptr<SharedModuleBase> module(createModuleForKind(kind));
  if (auto* curvature = dynamic_cast<SharedModuleCurvature*>(module.get())) curvature->sampleRadius() = 0.3f;
  return mr::passInstance(names[kind], d, *module);
}

/// The primary hit of a pixel, found once, from which the raw rays start: what the pass's shader
/// reads of its state (point, shading normal, geometric normal for the step off, instance).
struct Start {
  float p[3], n[3], ng[3];
  std::uint32_t instance = 0;  ///< 0: the pixel sees nothing
  float dir[3];                ///< the primary ray's direction, from the camera's eye
};

/// One start per pixel, rows from the top, the renderer's own sample positions and casts.
std::vector<Start> primaryHits(const sc::Scene& scene, const sc::Camera& cam, int w, int h) {
  std::vector<Start> out(static_cast<std::size_t>(w) * h);
  const double tanY = std::tan(cam.yfov / 2), tanX = tanY * w / h;
  const sc::Vec3 eye = cam.position();
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      sc::Ray r;
      r.org = eye;
      r.dir = cam.cameraToWorld.vector({static_cast<float>((2.0 * (x + 0.5f) / w - 1) * tanX),
                                        static_cast<float>((1 - 2.0 * (y + 0.5f) / h) * tanY), -1});
      const float l = std::sqrt(r.dir.x * r.dir.x + r.dir.y * r.dir.y + r.dir.z * r.dir.z);
      r.dir = {r.dir.x / l, r.dir.y / l, r.dir.z / l};
      sc::Hit hit;
      Start& start = out[static_cast<std::size_t>(y) * w + x];
      if (scene.intersect(r, hit))
        start = {{hit.point.x, hit.point.y, hit.point.z},
                 {hit.normal.x, hit.normal.y, hit.normal.z},
                 {hit.geomNormal.x, hit.geomNormal.y, hit.geomNormal.z},
                 hit.instanceId,
                 {}};
      start.dir[0] = r.dir.x, start.dir[1] = r.dir.y, start.dir[2] = r.dir.z;
    }
  return out;
}

struct V3 {
  float x, y, z;
};
inline V3 operator+(V3 a, V3 b) {
  return {a.x + b.x, a.y + b.y, a.z + b.z};
}
inline V3 operator-(V3 a, V3 b) {
  return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline V3 operator*(float s, V3 a) {
  return {s * a.x, s * a.y, s * a.z};
}
inline float dot(V3 a, V3 b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline V3 cross(V3 a, V3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline V3 unit(V3 v) {
  const float l = std::sqrt(dot(v, v));
  return l == 0 ? v : (1.0f / l) * v;
}
inline V3 perpendicular(V3 n) {
  const float x = std::fabs(n.x), y = std::fabs(n.y), z = std::fabs(n.z);
  if (y >= x && z >= x) return {0.0f, n.z, -n.y};
  if (x >= y && z >= y) return {-n.z, 0.0f, n.x};
  return {n.y, -n.x, 0.0f};
}

/// A ray as it goes into Embree: origin, self-hit bound (tnear) and direction; tfar is open.
struct RecordedRay {
  float org[3];
  float tnear;
  float dir[3];
};

/// The rays of the curvature and thickness passes as the bench's instances set them up, cast
/// straight into Embree: the same origins, directions and self-hit bound (the renderer's rule:
/// a skip scaled with the origin's magnitude, and a step off along the geometric normal for the
/// probes that start on the primary hit), the same follow-on probes (thickness passes through
/// surfaces until it leaves its instance), and nothing else of the pass's work.
struct RawCaster {
  RTCScene rtc;
  float selfHitScale, selfHitFloor;
  RTCIntersectContext ctx;
  std::uint64_t rays = 0;
  /// When set, every ray cast is also kept here as it went into Embree.
  std::vector<RecordedRay>* record = nullptr;

  /// Distance to the hit (0 and false for none); the hit's instance, side and point on request.
  bool cast(V3 o, V3 d, bool stepOff, const float* ng, float& dist, std::uint32_t* instance = nullptr,
            bool* back = nullptr, V3* point = nullptr) {
    ++rays;
    const float mag = std::fmax(std::fabs(o.x), std::fmax(std::fabs(o.y), std::fabs(o.z)));
    const float bound = std::fmax(selfHitScale * mag, selfHitFloor);
    V3 from = o;
    if (stepOff) {
      const float side = (ng[0] * d.x + ng[1] * d.y + ng[2] * d.z >= 0 ? 1.0f : -1.0f) * bound;
      from = {o.x + ng[0] * side, o.y + ng[1] * side, o.z + ng[2] * side};
    }
    RTCRayHit rh;
    rh.ray.org_x = from.x, rh.ray.org_y = from.y, rh.ray.org_z = from.z, rh.ray.tnear = bound;
    rh.ray.dir_x = d.x, rh.ray.dir_y = d.y, rh.ray.dir_z = d.z, rh.ray.time = 0;
    rh.ray.tfar = FLT_MAX, rh.ray.mask = ~0u, rh.ray.id = 0, rh.ray.flags = 0;
    rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
    rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
    if (record != nullptr) record->push_back({{from.x, from.y, from.z}, bound, {d.x, d.y, d.z}});
    rtcIntersect1(rtc, &ctx, &rh);
    if (rh.hit.geomID == RTC_INVALID_GEOMETRY_ID) return false;
    dist = rh.ray.tfar;
    // A hit names its top-level geometry by the instance when there is one.
    if (instance != nullptr)
      *instance = (rh.hit.instID[0] != RTC_INVALID_GEOMETRY_ID ? rh.hit.instID[0] : rh.hit.geomID) + 1;
    if (back != nullptr) *back = rh.hit.Ng_x * d.x + rh.hit.Ng_y * d.y + rh.hit.Ng_z * d.z > 0;
    if (point != nullptr) *point = from + rh.ray.tfar * d;
    return true;
  }

  void curvature(const Start& s, float radius) {
    const V3 P{s.p[0], s.p[1], s.p[2]}, N{s.n[0], s.n[1], s.n[2]}, n = unit(N);
    float above = radius, below = radius, dist = 0;
    if (cast(P, n, true, s.ng, dist)) above = std::fmin(dist, radius);
    if (cast(P, -1.0f * n, true, s.ng, dist)) below = std::fmin(dist, radius);
    const V3 upper = P + above * n, lower = P - below * n;
    const V3 T = perpendicular(N), B = cross(N, T);
    auto target = [&](int step, float rad) {
      const float th = static_cast<float>(step) * 0.3926991f;
      return P + rad * (std::cos(th) * T + std::sin(th) * B);
    };
    for (int j = 0; j < 16;) {
      const float rad = radius * (static_cast<float>(j % 2) * 0.5f + 0.5f);
      cast(upper, unit(target(j, rad) - upper), false, nullptr, dist);
      ++j;
      cast(lower, unit(target(j, rad) - lower), false, nullptr, dist);
    }
  }

  void exit(std::uint32_t instance, V3 d, V3 o) {
    for (int step = 0; step < 64; ++step) {
      float dist;
      std::uint32_t id;
      bool back;
      if (!cast(o, d, false, nullptr, dist, &id, &back, &o)) return;
      if (id == instance && back) return;
    }
  }

  void thickness(const Start& s, int q) {
    const int rings = q / 4 + 1;
    const float angleStep = 6.2831855f / static_cast<float>(q), ringStep = 3.5f / static_cast<float>(rings);
    const V3 P{s.p[0], s.p[1], s.p[2]}, N{s.n[0], s.n[1], s.n[2]}, in = unit(-1.0f * N);
    const V3 T = perpendicular(N), B = cross(N, T);
    for (int j = 0; j < rings * q; ++j) {
      const int ring = j / q;
      const float phi = (angleStep * static_cast<float>(ring)) * 0.5f + static_cast<float>(j) * angleStep;
      const float rho = static_cast<float>(ring + 1) * ringStep;
      exit(s.instance, unit(in + rho * (std::cos(phi) * T + std::sin(phi) * B)), P);
    }
    exit(s.instance, in, P);
  }
};

/// A per-thread counter on a cache line of its own.
struct alignas(64) Slot {
  std::uint64_t rays = 0;
};

/// A caster with the renderer's self-hit rule for the scene: a skip of 64 float epsilons of the
/// origin's magnitude, at least a thousandth of that of the scene's extent.
RawCaster casterFor(const sc::Scene& scene) {
  const auto b = scene.bounds();
  const float extent =
      std::fmax(std::fmax(std::fmax(std::fabs(b[0].x), std::fabs(b[0].y)), std::fabs(b[0].z)),
                std::fmax(std::fmax(std::fabs(b[1].x), std::fabs(b[1].y)), std::fabs(b[1].z)));
  const float scale = 64.0f * FLT_EPSILON;
  RawCaster c{static_cast<RTCScene>(scene.nativeHandle()), scale, scale * extent * 1e-3f, {}};
  rtcInitIntersectContext(&c.ctx);
  return c;
}

/// The previous raw side: the probe rays of a pass worked out as they are cast (the pass's
/// trigonometry and frames included, its primary rays not), over the image in the renderer's
/// tiles, through the same partitioning on the same number of threads. Returns seconds; `rays`
/// gets the number cast.
double castRaw(const sc::Scene& scene, const std::vector<Start>& starts, int w, int h, int tile, bool thick,
               int threads, std::uint64_t& rays) {
  const int tilesX = (w + tile - 1) / tile, tilesY = (h + tile - 1) / tile;
  std::vector<Slot> slots(static_cast<std::size_t>(threads) + 1);
  tbb::task_arena arena(threads);
  const auto t0 = std::chrono::steady_clock::now();
  arena.execute([&] {
    tbb::parallel_for(
        tbb::blocked_range<int>(0, tilesX * tilesY, 1),
        [&](const tbb::blocked_range<int>& range) {
          RawCaster c = casterFor(scene);
          for (int t = range.begin(); t != range.end(); ++t) {
            const int x0 = (t % tilesX) * tile, y0 = (t / tilesX) * tile;
            const int x1 = std::min(x0 + tile, w), y1 = std::min(y0 + tile, h);
            for (int y = y0; y < y1; ++y)
              for (int x = x0; x < x1; ++x) {
                const Start& s = starts[static_cast<std::size_t>(y) * w + x];
                if (s.instance == 0) continue;
                if (thick)
                  c.thickness(s, 16);
                else
                  c.curvature(s, 0.3f);
              }
          }
          int slot = tbb::this_task_arena::current_thread_index();
          if (slot < 0 || slot >= threads) slot = threads;
          slots[static_cast<std::size_t>(slot)].rays += c.rays;
        },
        tbb::simple_partitioner());
  });
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  rays = 0;
  for (const Slot& s : slots) rays += s.rays;
  return seconds;
}

/// The records of one band of tile rows are kept under this many bytes.
constexpr double kRecordBudget = 512.0 * 1024 * 1024;

/// The raw side: Embree casting the pass's rays, each pixel's primary ray and every probe ray,
/// from origins, self-hit bounds and directions recorded beforehand. The image goes in bands of
/// tile rows: a band is recorded (not timed: the rays RawCaster works out, which follows the
/// pass's own) and then cast in the renderer's tiles and partitioning on the same number of
/// threads (timed), so that the records of a band stay within kRecordBudget for the
/// `raysPerPixel` the pass cast. Returns the seconds of the casts; `rays` gets their number.
double castRecorded(const sc::Scene& scene, const std::vector<Start>& starts, int w, int h, int tile,
                    bool thick, int threads, double raysPerPixel, std::uint64_t& rays) {
  const sc::Vec3 eye = scene.camera().position();
  const int tilesX = (w + tile - 1) / tile, tilesY = (h + tile - 1) / tile;
  const double bytesPerTileRow = std::fmax(1.0, raysPerPixel) * w * tile * sizeof(RecordedRay);
  const int bandRows = static_cast<int>(
      std::clamp(std::floor(kRecordBudget / bytesPerTileRow), 1.0, static_cast<double>(tilesY)));
  std::vector<std::vector<RecordedRay>> records(static_cast<std::size_t>(tilesX) * bandRows);
  tbb::task_arena arena(threads);
  double seconds = 0;
  rays = 0;
  for (int band = 0; band < tilesY; band += bandRows) {
    const int count = std::min(bandRows, tilesY - band) * tilesX;
    arena.execute([&] {
      tbb::parallel_for(0, count, [&](int i) {
        std::vector<RecordedRay>& out = records[static_cast<std::size_t>(i)];
        out.clear();
        RawCaster c = casterFor(scene);
        c.record = &out;
        const int t = band * tilesX + i;
        const int x0 = (t % tilesX) * tile, y0 = (t / tilesX) * tile;
        const int x1 = std::min(x0 + tile, w), y1 = std::min(y0 + tile, h);
        for (int y = y0; y < y1; ++y)
          for (int x = x0; x < x1; ++x) {
            const Start& s = starts[static_cast<std::size_t>(y) * w + x];
            out.push_back({{eye.x, eye.y, eye.z}, 0.0f, {s.dir[0], s.dir[1], s.dir[2]}});
            if (s.instance == 0) continue;
            if (thick)
              c.thickness(s, 16);
            else
              c.curvature(s, 0.3f);
          }
      });
    });
    const auto t0 = std::chrono::steady_clock::now();
    arena.execute([&] {
      tbb::parallel_for(
          tbb::blocked_range<int>(0, count, 1),
          [&](const tbb::blocked_range<int>& range) {
            RTCIntersectContext ctx;
            rtcInitIntersectContext(&ctx);
            const RTCScene rtc = static_cast<RTCScene>(scene.nativeHandle());
            for (int t = range.begin(); t != range.end(); ++t)
              for (const RecordedRay& r : records[static_cast<std::size_t>(t)]) {
                RTCRayHit rh;
                rh.ray.org_x = r.org[0], rh.ray.org_y = r.org[1], rh.ray.org_z = r.org[2],
                rh.ray.tnear = r.tnear;
                rh.ray.dir_x = r.dir[0], rh.ray.dir_y = r.dir[1], rh.ray.dir_z = r.dir[2], rh.ray.time = 0;
                rh.ray.tfar = FLT_MAX, rh.ray.mask = ~0u, rh.ray.id = 0, rh.ray.flags = 0;
                rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
                rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
                rtcIntersect1(rtc, &ctx, &rh);
              }
          },
          tbb::simple_partitioner());
    });
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    for (int i = 0; i < count; ++i) rays += records[static_cast<std::size_t>(i)].size();
  }
  return seconds;
}

const char* const kPassNames[] = {"", "position", "normal", "uvw", "velocity", "curvature", "thickness"};

}  // namespace

int main(int argc, char** argv) {
  int width = 1920, height = 1080, maxThreads = tbb::this_task_arena::max_concurrency(), repeat = 2;
  std::string only;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--pass") {
      only = argv[i + 1];
      continue;
    }
    const int v = std::atoi(argv[i + 1]);
    if (v <= 0) {
      std::fprintf(stderr, "bench_renderer: %s needs a positive number\n", a.c_str());
      return 1;
    }
    if (a == "--width")
      width = v;
    else if (a == "--height")
      height = v;
    else if (a == "--threads")
      maxThreads = v;
    else if (a == "--repeat")
      repeat = v;
    else {
      std::fprintf(stderr, "bench_renderer: unknown option %s\n", a.c_str());
      return 1;
    }
  }
  if ((argc - 1) % 2 != 0) {
    std::fprintf(stderr, "bench_renderer: %s needs a value\n", argv[argc - 1]);
    return 1;
  }
  try {
    mr::setLogHandler([](mr::LogLevel l, std::string_view t) {
      if (l >= mr::LogLevel::Warning)
        std::fprintf(stderr, "%s: %.*s\n", mr::logLevelName(l), int(t.size()), t.data());
    });
    const auto decl = mr::ShaderDeclaration::parseFile(QUORVANE_MR_DECLARATION, "QuorvaneShader");
    mr::Renderer renderer(QUORVANE_MR_LIBRARY, decl);
    sc::Scene scene = makeScene();
    const auto starts = primaryHits(scene, scene.camera(), width, height);
    std::size_t onSurface = 0;
    for (const Start& s : starts) onSurface += s.instance != 0;
    std::printf("scene: %zu triangles, %dx%d, %zu of %d pixels on a surface, up to %d threads, best of %d\n",
                scene.triangleCount(), width, height, onSurface, width * height, maxThreads, repeat);
    std::printf(
        "probe passes: cost/raw = the pass's seconds per ray (its whole render, over its primary and probe\n"
        "rays) over Embree's seconds per ray for the same rays cast here from origins and directions worked\n"
        "out beforehand, in the same tiles and partitioning; goal <= 1.10. prev = the previous raw side: "
        "the\n"
        "probe rays alone, worked out (trigonometry included) while cast, against the pass's probe rays\n");
    std::printf("%-10s %7s %12s %14s %14s %9s %14s %9s\n", "pass", "threads", "samples/s", "pass rays/s",
                "embree rays/s", "cost/raw", "prev rays/s", "prev");
    const mr::RenderOptions defaults;
    for (int kind = 1; kind <= 6; ++kind) {
      if (!only.empty() && only != kPassNames[kind]) continue;
      double passRate[2] = {0, 0}, rawRate[2] = {0, 0};
      const int counts[2] = {1, maxThreads};
      for (int ti = 0; ti < 2; ++ti) {
        const int threads = counts[ti];
        mr::RenderOptions o;
        o.width = width, o.height = height, o.threads = threads;
        double passSeconds = 0, rawSeconds = 0, prevSeconds = 0;
        std::uint64_t probes = 0, primaries = 0, rawRays = 0, prevRays = 0;
        // Pass and raw casts take turns, and each keeps its best time.
        for (int r = 0; r < repeat; ++r) {
          (void)renderer.render(scene, {instanceOf(decl, kind)}, o);
          const mr::RenderStats st = renderer.lastStats();
          if (r == 0 || st.seconds < passSeconds) passSeconds = st.seconds;
          probes = st.probeRays;
          primaries = st.primaryRays;
          if (kind < 5) continue;
          const double perPixel =
              static_cast<double>(primaries + probes) / (static_cast<double>(width) * height);
          const double raw = castRecorded(scene, starts, width, height, defaults.tileSize, kind == 6, threads,
                                          perPixel, rawRays);
          if (r == 0 || raw < rawSeconds) rawSeconds = raw;
          const double prev =
              castRaw(scene, starts, width, height, defaults.tileSize, kind == 6, threads, prevRays);
          if (r == 0 || prev < prevSeconds) prevSeconds = prev;
        }
        const double samples = static_cast<double>(width) * height / passSeconds;
        passRate[ti] = samples;
        if (kind < 5) {
          std::printf("%-10s %7d %12.3g\n", kPassNames[kind], threads, samples);
          continue;
        }
        const double passRays = static_cast<double>(primaries + probes);
        passRate[ti] = passRays / passSeconds;
        rawRate[ti] = static_cast<double>(rawRays) / rawSeconds;
        const double probeRate = static_cast<double>(probes) / passSeconds;
        const double prevRate = static_cast<double>(prevRays) / prevSeconds;
        std::printf("%-10s %7d %12.3g %14.3g %14.3g %9.2f %14.3g %9.2f\n", kPassNames[kind], threads, samples,
                    passRate[ti], rawRate[ti], rawRate[ti] / passRate[ti], prevRate, prevRate / probeRate);
        const auto warnIfApart = [](const char* what, std::uint64_t pass, std::uint64_t raw) {
          const double differ = std::fabs(static_cast<double>(raw) - static_cast<double>(pass)) /
                                std::fmax(1.0, static_cast<double>(pass));
          if (differ > 0.01)
            std::printf("%-10s warning: the pass cast %llu %s, the raw side %llu rays\n", "",
                        static_cast<unsigned long long>(pass), what, static_cast<unsigned long long>(raw));
        };
        warnIfApart("rays", primaries + probes, rawRays);
        warnIfApart("probes", probes, prevRays);
      }
      if (kind >= 5)
        std::printf("%-10s scaling 1 -> %d threads: pass %.2fx, embree %.2fx (pass/embree %.2f)\n", "",
                    maxThreads, passRate[1] / passRate[0], rawRate[1] / rawRate[0],
                    (passRate[1] / passRate[0]) / (rawRate[1] / rawRate[0]));
      else
        std::printf("%-10s scaling 1 -> %d threads: %.2fx\n", "", maxThreads, passRate[1] / passRate[0]);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_renderer: %s\n", e.what());
    return 1;
  }
  return 0;
}
