// Shared pieces of the renderer tests: a temporary folder, the shader library
// and its declaration, pass instances with the default settings of each kind,
// and independent geometry checks.
#pragma once

#include <quorvane/mentalray/Renderer.h>
#include <quorvane/testsupport/Gltf.h>

#include "QuorvaneVersion.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace rt {

namespace fs = std::filesystem;
namespace mr = quorvane::mentalray;
namespace sc = quorvane::scene;
namespace ts = quorvane::testsupport;

inline constexpr double kPi = 3.14159265358979323846;

/// A unit quaternion (x, y, z, w) turning `angle` radians about world axis 0, 1 or 2.
inline std::array<float, 4> quatAbout(int axis, double angle) {
  std::array<float, 4> q{0, 0, 0, static_cast<float>(std::cos(angle / 2))};
  q[axis] = static_cast<float>(std::sin(angle / 2));
  return q;
}

/// A fresh folder per test, removed afterwards.
class TempDir {
 public:
  TempDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    for (char& c : name)
      if (c == '/') c = '_';
    path_ = fs::temp_directory_path() / ("quorvane-renderer-" + name + "-" + std::to_string(::getpid()));
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  fs::path operator/(const std::string& name) const { return path_ / name; }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

/// Writes text to a file as it stands and gives the file back.
inline fs::path writeFile(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary);
  out << text;
  return file;
}

inline fs::path shaderLibrary() {
  return QUORVANE_MR_LIBRARY;
}
inline fs::path shaderDeclarationFile() {
  return QUORVANE_MR_DECLARATION;
}
inline const mr::ShaderDeclaration& declaration() {
  static const mr::ShaderDeclaration d =
      mr::ShaderDeclaration::parseFile(shaderDeclarationFile(), "QuorvaneShader");
  return d;
}
/// One renderer with the real shader library for the whole test program.
inline mr::Renderer& renderer() {
  static mr::Renderer r(shaderLibrary(), declaration());
  return r;
}

/// The bag of one pass kind with its default settings.
struct Bag {
  std::int32_t i[50] = {};
  float f[50] = {};
  bool b[50] = {};
};

inline Bag defaults(int kind) {
  Bag g;
  auto axes = [&](int r, int gr, int bl) { g.i[1] = r, g.i[2] = gr, g.i[3] = bl; };
  switch (kind) {
    case 1:
      axes(0, 2, 4), g.f[8] = 50;
      break;  // world space, no clamp
    case 2:
      axes(0, 2, 4);
      break;  // world space, no clamp
    case 3:
      axes(0, 2, 4), g.i[4] = 1;
      break;  // map channel 1
    case 4:
      axes(0, 2, 4), g.f[5] = 50;
      break;  // screen pixels
    case 5:
      axes(0, 1, 3), g.f[4] = 1;
      break;  // sample radius 1
    case 6:
      g.i[1] = 16, g.f[2] = 10, g.b[3] = true;
      break;  // quality 16, depth 10, clamped
    default:
      break;
  }
  return g;
}

inline mr::ShaderInstance passInstance(const std::string& name, int kind, const Bag& bag) {
  mr::ShaderInstance inst(name, declaration());
  inst.setInteger("module", static_cast<std::int32_t>(static_cast<std::uint32_t>(kind) << 24 | 1u << 20 |
                                                      static_cast<std::uint32_t>(kQuorvaneVersion)));
  for (const char* a : {"i_data", "f_data", "b_data", "s_data", "c_data"}) inst.setArrayCount(a, 50);
  for (int j = 0; j < 50; ++j) {
    inst.setInteger("i_data", j, bag.i[j]);
    inst.setScalar("f_data", j, bag.f[j]);
    inst.setBoolean("b_data", j, bag.b[j]);
  }
  return inst;
}
inline mr::ShaderInstance passInstance(const std::string& name, int kind) {
  return passInstance(name, kind, defaults(kind));
}

/// Collects the renderer's messages for the length of a test.
class LogCapture {
 public:
  LogCapture() {
    mr::setLogHandler([this](mr::LogLevel l, std::string_view t) {
      std::lock_guard<std::mutex> lock(m_);
      lines_.push_back({l, std::string(t)});
    });
  }
  ~LogCapture() { mr::setLogHandler(nullptr); }
  std::vector<std::pair<mr::LogLevel, std::string>> lines() {
    std::lock_guard<std::mutex> lock(m_);
    return lines_;
  }

 private:
  std::mutex m_;
  std::vector<std::pair<mr::LogLevel, std::string>> lines_;
};

inline mr::RenderOptions opts(int width, int height, int samples = 1, int threads = 0) {
  mr::RenderOptions o;
  o.width = width;
  o.height = height;
  o.samplesPerPixel = samples;
  o.threads = threads;
  return o;
}

inline sc::Vec3 v3(const float* p) {
  return {p[0], p[1], p[2]};
}

/// The primary ray of a pixel centre, computed from the camera's own numbers.
inline sc::Ray primaryRay(const sc::Camera& cam, int width, int height, int px, int py) {
  const double tanY = std::tan(cam.yfov / 2), tanX = tanY * width / height;
  const sc::Vec3 d{static_cast<float>((2.0 * (px + 0.5) / width - 1) * tanX),
                   static_cast<float>((1 - 2.0 * (py + 0.5) / height) * tanY), -1.0f};
  sc::Ray r;
  r.org = cam.position();
  r.dir = cam.cameraToWorld.vector(d);
  const float l = std::sqrt(r.dir.x * r.dir.x + r.dir.y * r.dir.y + r.dir.z * r.dir.z);
  r.dir = {r.dir.x / l, r.dir.y / l, r.dir.z / l};
  return r;
}

/// Closest intersection with a triangle list (Moller-Trumbore, doubles), independent of the renderer.
inline std::optional<double> closestHit(const sc::Ray& r, const std::vector<sc::Vec3>& p,
                                        const std::vector<std::array<std::uint32_t, 3>>& tris) {
  std::optional<double> best;
  for (const auto& t : tris) {
    const double ax = p[t[0]].x, ay = p[t[0]].y, az = p[t[0]].z;
    const double e1x = p[t[1]].x - ax, e1y = p[t[1]].y - ay, e1z = p[t[1]].z - az;
    const double e2x = p[t[2]].x - ax, e2y = p[t[2]].y - ay, e2z = p[t[2]].z - az;
    const double px = r.dir.y * e2z - r.dir.z * e2y, py = r.dir.z * e2x - r.dir.x * e2z,
                 pz = r.dir.x * e2y - r.dir.y * e2x;
    const double det = e1x * px + e1y * py + e1z * pz;
    if (std::fabs(det) < 1e-14) continue;
    const double inv = 1 / det;
    const double tx = r.org.x - ax, ty = r.org.y - ay, tz = r.org.z - az;
    const double u = (tx * px + ty * py + tz * pz) * inv;
    if (u < -1e-9 || u > 1 + 1e-9) continue;
    const double qx = ty * e1z - tz * e1y, qy = tz * e1x - tx * e1z, qz = tx * e1y - ty * e1x;
    const double v = (r.dir.x * qx + r.dir.y * qy + r.dir.z * qz) * inv;
    if (v < -1e-9 || u + v > 1 + 1e-9) continue;
    const double d = (e2x * qx + e2y * qy + e2z * qz) * inv;
    if (d > 0 && (!best || d < *best)) best = d;
  }
  return best;
}

}  // namespace rt
