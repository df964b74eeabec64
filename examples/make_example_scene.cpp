// Writes the bundled example scene: a ground plane, a sphere with two UV sets,
// a box that slides along x over the first two frames, a torus and a camera.
//
//   make_example_scene OUT.gltf
#include "GltfWriter.h"

#include <cmath>
#include <iostream>
#include <numbers>

namespace {

using quorvane::examples::GltfWriter;
using quorvane::examples::MeshData;

MeshData groundPlane(float half) {
  MeshData m;
  m.positions = {{-half, 0, half}, {half, 0, half}, {half, 0, -half}, {-half, 0, -half}};
  m.normals.assign(4, {0, 1, 0});
  m.uvSets.push_back({{0, 0}, {1, 0}, {1, 1}, {0, 1}});
  m.indices = {0, 1, 2, 0, 2, 3};
  return m;
}

// A UV sphere: set 0 is the latitude-longitude map, set 1 a planar map from above
// (so that the two sets differ everywhere but at the equator's seam).
MeshData sphere(float radius, int rings, int segments) {
  MeshData m;
  m.uvSets.resize(2);
  const float pi = std::numbers::pi_v<float>;
  for (int r = 0; r <= rings; ++r) {
    const float v = static_cast<float>(r) / rings;
    const float theta = v * pi;
    for (int s = 0; s <= segments; ++s) {
      const float u = static_cast<float>(s) / segments;
      const float phi = u * 2 * pi;
      const std::array<float, 3> n = {std::sin(theta) * std::cos(phi), std::cos(theta),
                                      -std::sin(theta) * std::sin(phi)};
      m.positions.push_back({n[0] * radius, n[1] * radius, n[2] * radius});
      m.normals.push_back(n);
      m.uvSets[0].push_back({u, 1 - v});
      m.uvSets[1].push_back({0.5f + 0.5f * n[0], 0.5f - 0.5f * n[2]});
    }
  }
  const int row = segments + 1;
  for (int r = 0; r < rings; ++r)
    for (int s = 0; s < segments; ++s) {
      const std::uint32_t a = r * row + s, b = a + 1, c = a + row, d = c + 1;
      m.indices.insert(m.indices.end(), {a, c, b, b, c, d});
    }
  return m;
}

MeshData box(float half) {
  MeshData m;
  m.uvSets.resize(1);
  // One quad per face with its own normal: (normal, tangent u, tangent v).
  const std::array<std::array<std::array<float, 3>, 3>, 6> faces = {{
      {{{1, 0, 0}, {0, 0, -1}, {0, 1, 0}}},
      {{{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}}},
      {{{0, 1, 0}, {1, 0, 0}, {0, 0, -1}}},
      {{{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}},
      {{{0, 0, 1}, {1, 0, 0}, {0, 1, 0}}},
      {{{0, 0, -1}, {-1, 0, 0}, {0, 1, 0}}},
  }};
  for (const auto& [n, tu, tv] : faces) {
    const auto base = static_cast<std::uint32_t>(m.positions.size());
    for (const auto& [su, sv] : {std::pair{-1.f, -1.f}, {1.f, -1.f}, {1.f, 1.f}, {-1.f, 1.f}}) {
      std::array<float, 3> p;
      for (int i = 0; i < 3; ++i) p[i] = half * (n[i] + su * tu[i] + sv * tv[i]);
      m.positions.push_back(p);
      m.normals.push_back(n);
      m.uvSets[0].push_back({0.5f + 0.5f * su, 0.5f + 0.5f * sv});
    }
    m.indices.insert(m.indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
  }
  return m;
}

// A torus around the y axis.
MeshData torus(float major, float minor, int rings, int sides) {
  MeshData m;
  m.uvSets.resize(1);
  const float pi = std::numbers::pi_v<float>;
  for (int i = 0; i <= rings; ++i) {
    const float u = static_cast<float>(i) / rings;
    const float a = u * 2 * pi;
    for (int j = 0; j <= sides; ++j) {
      const float v = static_cast<float>(j) / sides;
      const float b = v * 2 * pi;
      const std::array<float, 3> n = {std::cos(b) * std::cos(a), std::sin(b), -std::cos(b) * std::sin(a)};
      m.positions.push_back({(major + minor * std::cos(b)) * std::cos(a), minor * std::sin(b),
                             -(major + minor * std::cos(b)) * std::sin(a)});
      m.normals.push_back(n);
      m.uvSets[0].push_back({u, v});
    }
  }
  const int row = sides + 1;
  for (int i = 0; i < rings; ++i)
    for (int j = 0; j < sides; ++j) {
      const std::uint32_t a = i * row + j, b = a + 1, c = a + row, d = c + 1;
      m.indices.insert(m.indices.end(), {a, c, b, b, c, d});
    }
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_example_scene OUT.gltf\n";
    return 2;
  }
  try {
    GltfWriter writer;
    writer.addMeshNode("Ground", groundPlane(6.0f), {0, 0, 0});
    writer.addMeshNode("Sphere", sphere(1.0f, 32, 64), {-1.6f, 1.0f, 0.0f});
    const int boxNode = writer.addMeshNode("Box", box(0.6f), {1.4f, 0.6f, 0.6f});
    writer.addMeshNode("Torus", torus(0.8f, 0.3f, 48, 24), {0.2f, 0.3f, -2.2f});
    writer.addCameraNode("Camera", {0.0f, 3.2f, 7.5f}, {0.0f, 0.6f, 0.0f}, 0.7f, 1.5f);
    // At 30 frames per second: frame 0 at x = 1.4, frame 1 at 1.6, frame 2 at 1.8.
    writer.addTranslationAnimation("BoxSlide", boxNode, {0.0f, 1.0f / 30.0f, 2.0f / 30.0f},
                                   {{1.4f, 0.6f, 0.6f}, {1.6f, 0.6f, 0.6f}, {1.8f, 0.6f, 0.6f}});
    writer.write(argv[1]);
  } catch (const std::exception& e) {
    std::cerr << "make_example_scene: error: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
