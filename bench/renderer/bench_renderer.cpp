// Renderer throughput: every pass kind on a generated scene of a few hundred
// thousand triangles, samples per second, and for the probing passes their
// probe rays per second next to the same kind of rays cast straight into
// Embree here, at one thread and at all cores.
//   bench_renderer [--width W] [--height H] [--threads N]
#include <quorvane/mentalray/Renderer.h>

#include <embree3/rtcore.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <atomic>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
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

mr::ShaderInstance instanceOf(const mr::ShaderDeclaration& d, int kind) {
  static const char* names[] = {"", "position", "normal", "uvw", "velocity", "curvature", "thickness"};
  mr::ShaderInstance inst(names[kind], d);
  inst.setInteger("module",
                  static_cast<std::int32_t>(static_cast<std::uint32_t>(kind) << 24 | 1u << 20 | 11000u));
  for (const char* a : {"i_data", "f_data", "b_data", "s_data", "c_data"}) inst.setArrayCount(a, 50);
  auto axes = [&](int r, int g, int b) {
    inst.setInteger("i_data", 1, r), inst.setInteger("i_data", 2, g), inst.setInteger("i_data", 3, b);
  };
  switch (kind) {
    case 1:
      axes(0, 2, 4), inst.setScalar("f_data", 8, 50);
      break;
    case 2:
      axes(0, 2, 4);
      break;
    case 3:
      axes(0, 2, 4), inst.setInteger("i_data", 4, 1);
      break;
    case 4:
      axes(0, 2, 4), inst.setScalar("f_data", 5, 50);
      break;
    case 5:
      axes(0, 1, 3), inst.setScalar("f_data", 4, 0.3f);
      break;
    case 6:
      inst.setInteger("i_data", 1, 16), inst.setScalar("f_data", 2, 10), inst.setBoolean("b_data", 3, true);
      break;
  }
  return inst;
}

/// Primary hits of the image, found once, from which the raw rays start.
struct Start {
  float p[3], n[3];
};

std::vector<Start> primaryHits(const sc::Scene& scene, const sc::Camera& cam, int w, int h) {
  std::vector<Start> out;
  const double tanY = std::tan(cam.yfov / 2), tanX = tanY * w / h;
  const sc::Vec3 eye = cam.position();
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      sc::Ray r;
      r.org = eye;
      r.dir = cam.cameraToWorld.vector({static_cast<float>((2.0 * (x + 0.5) / w - 1) * tanX),
                                        static_cast<float>((1 - 2.0 * (y + 0.5) / h) * tanY), -1});
      const float l = std::sqrt(r.dir.x * r.dir.x + r.dir.y * r.dir.y + r.dir.z * r.dir.z);
      r.dir = {r.dir.x / l, r.dir.y / l, r.dir.z / l};
      sc::Hit hit;
      if (scene.intersect(r, hit))
        out.push_back({{hit.point.x, hit.point.y, hit.point.z}, {hit.normal.x, hit.normal.y, hit.normal.z}});
    }
  return out;
}

/// Casts `perHit` rays from every start in a cone around -n (thickness) or a fan about the
/// point (curvature), straight into Embree with a prebuilt context. Returns seconds.
double castRaw(RTCScene rtc, const std::vector<Start>& starts, int perHit, bool cone, int threads,
               std::atomic<std::uint64_t>& rays) {
  tbb::task_arena arena(threads);
  const auto t0 = std::chrono::steady_clock::now();
  arena.execute([&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, starts.size(), 256), [&](const auto& range) {
      RTCIntersectContext ctx;
      rtcInitIntersectContext(&ctx);
      std::uint64_t cast = 0;
      for (std::size_t i = range.begin(); i != range.end(); ++i) {
        const Start& s = starts[i];
        const float* n = s.n;
        // Tangent frame from the normal.
        float t[3] = {0, n[2], -n[1]};
        if (std::fabs(n[0]) > std::fabs(n[1])) t[0] = -n[2], t[1] = 0, t[2] = n[0];
        const float b[3] = {n[1] * t[2] - n[2] * t[1], n[2] * t[0] - n[0] * t[2], n[0] * t[1] - n[1] * t[0]};
        const float mag = std::fmax(std::fabs(s.p[0]), std::fmax(std::fabs(s.p[1]), std::fabs(s.p[2])));
        for (int k = 0; k < perHit; ++k) {
          const float phi = 0.3926991f * k, rho = cone ? 3.5f * ((k % 5) + 1) / 5 : 0.3f;
          float o[3] = {s.p[0], s.p[1], s.p[2]}, d[3];
          for (int c = 0; c < 3; ++c)
            d[c] = (cone ? -n[c] : 0.0f) + rho * (std::cos(phi) * t[c] + std::sin(phi) * b[c]);
          if (!cone)
            for (int c = 0; c < 3; ++c)
              o[c] += n[c] * 0.3f * ((k & 1) ? 1.0f : -1.0f), d[c] -= n[c] * 0.3f * ((k & 1) ? 1.0f : -1.0f);
          const float l = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
          RTCRayHit rh;
          rh.ray.org_x = o[0], rh.ray.org_y = o[1], rh.ray.org_z = o[2];
          rh.ray.dir_x = d[0] / l, rh.ray.dir_y = d[1] / l, rh.ray.dir_z = d[2] / l;
          rh.ray.tnear = 64.0f * FLT_EPSILON * mag;
          rh.ray.tfar = FLT_MAX;
          rh.ray.time = 0, rh.ray.mask = ~0u, rh.ray.id = 0, rh.ray.flags = 0;
          rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
          rtcIntersect1(rtc, &ctx, &rh);
          ++cast;
        }
      }
      rays.fetch_add(cast, std::memory_order_relaxed);
    });
  });
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  int width = 1920, height = 1080, maxThreads = tbb::this_task_arena::max_concurrency();
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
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
    else {
      std::fprintf(stderr, "bench_renderer: unknown option %s\n", a.c_str());
      return 1;
    }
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
    std::printf("scene: %zu triangles, %dx%d, %zu of %d pixels on a surface, up to %d threads\n",
                scene.triangleCount(), width, height, starts.size(), width * height, maxThreads);
    std::printf("%-10s %7s %12s %14s %14s %9s\n", "pass", "threads", "samples/s", "probe rays/s",
                "embree rays/s", "cost/raw");
    for (int kind = 1; kind <= 6; ++kind) {
      double passRate[2] = {0, 0}, rawRate[2] = {0, 0};
      const int counts[2] = {1, maxThreads};
      for (int ti = 0; ti < 2; ++ti) {
        const int threads = counts[ti];
        mr::RenderOptions o;
        o.width = width, o.height = height, o.threads = threads;
        (void)renderer.render(scene, {instanceOf(decl, kind)}, o);
        const mr::RenderStats st = renderer.lastStats();
        const double samples = static_cast<double>(width) * height / st.seconds;
        passRate[ti] = samples;
        if (kind < 5) {
          std::printf("%-10s %7d %12.3g %14s %14s %9s\n", instanceOf(decl, kind).name().c_str(), threads,
                      samples, "", "", "");
          continue;
        }
        const int perHit = static_cast<int>(std::lround(static_cast<double>(st.probeRays) / starts.size()));
        std::atomic<std::uint64_t> raw{0};
        const double rawSeconds =
            castRaw(static_cast<RTCScene>(scene.nativeHandle()), starts, perHit, kind == 6, threads, raw);
        const double probeRate = st.probeRays / st.seconds;
        rawRate[ti] = raw.load() / rawSeconds;
        std::printf("%-10s %7d %12.3g %14.3g %14.3g %9.2f\n", instanceOf(decl, kind).name().c_str(), threads,
                    samples, probeRate, rawRate[ti], rawRate[ti] / probeRate);
        passRate[ti] = probeRate;
      }
      if (kind >= 5)
        std::printf("%-10s scaling 1 -> %d threads: pass %.2fx, embree %.2fx\n", "", maxThreads,
                    passRate[1] / passRate[0], rawRate[1] / rawRate[0]);
      else
        std::printf("%-10s scaling 1 -> %d threads: %.2fx\n", "", maxThreads, passRate[1] / passRate[0]);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_renderer: %s\n", e.what());
    return 1;
  }
  return 0;
}
