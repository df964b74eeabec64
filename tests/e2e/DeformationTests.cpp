// Deforming meshes through the built command line: a skinned strip renders where its joints put
// it at the frame, with World Position, Normal and Velocity from the same bent surface.
#include "CliRunner.h"

#include <quorvane/testsupport/Gltf.h>

#include <gtest/gtest.h>

#include <cmath>

namespace quorvane::e2e {
namespace {

namespace fs = std::filesystem;
namespace ts = quorvane::testsupport;

/// A strip along +x from 0 to 2 on two joints, the root at the origin and the hinge at x = 1; the
/// hinge turns -90 degrees about y over one second, so the outer half stands up. A camera looks
/// straight down at x = 1.5 from z = 5 through a narrow view.
fs::path writeBendingStrip(const TempDir& dir) {
  ts::GltfWriter w;
  ts::Mesh m;
  for (int i = 0; i <= 4; ++i)
    for (int j = 0; j < 2; ++j) {
      m.positions.push_back({0.5f * static_cast<float>(i), j == 0 ? -0.5f : 0.5f, 0});
      m.normals.push_back({0, 0, 1});
      m.joints0.push_back({0, 1, 0, 0});
      m.weights0.push_back(i < 2    ? ts::Float4{1, 0, 0, 0}
                           : i == 2 ? ts::Float4{0.5f, 0.5f, 0, 0}
                                    : ts::Float4{0, 1, 0, 0});
    }
  for (std::uint32_t i = 0; i < 4; ++i) {
    const std::uint32_t a = 2 * i;
    m.indices.insert(m.indices.end(), {a, a + 2, a + 3, a, a + 3, a + 1});
  }
  const int mesh = w.addMesh(m);
  const int root = w.addNode(ts::Node("root"));
  ts::Node hinge("hinge");
  hinge.translation = {1, 0, 0};
  const int h = w.addNode(hinge, root);
  ts::Node body("strip", mesh);
  body.skin = w.addSkin({"",
                         {root, h},
                         {ts::Matrix4{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},
                          ts::Matrix4{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -1, 0, 0, 1}},
                         root});
  w.addNode(body);
  const float s = std::sin(-3.14159265f / 4);
  w.animate(h, "rotation", {0, 1}, {0, 0, 0, 1, 0, s, 0, std::cos(-3.14159265f / 4)});
  ts::Node eye("eye");
  eye.camera = w.addCamera({0.1f, 1, 0.01f, 100});
  eye.translation = {1.5f, 0, 5};
  w.addNode(eye);
  const fs::path file = dir / "strip.gltf";
  w.writeGltf(file);
  return file;
}

TEST(Deformation, SkinnedStripRendersBentWithItsNormalAndVelocity) {
  TempDir dir;
  const fs::path out = dir / "bent.exr";
  const CliResult r = runCli({"render", writeBendingStrip(dir).string(), "-o", out.string(), "--width", "9",
                              "--height", "9", "--frame", "15", "--elements", "wpp,normal,velocity", "--set",
                              "velocity.velocityMode=InternalVector", "--quiet"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const ExrFile exr = readExr(out);
  // Halfway the outer half is turned 45 degrees: straight below the camera (x = 1.5) it stands at
  // z = 0.5, from a point 0.5 / cos 45 out from the hinge, and faces (-1, 0, 1) / sqrt 2.
  const auto p = exr.layers.at("Quorvane World Position").at(4, 4);
  EXPECT_NEAR(p[0], 1.5f, 1e-4f);
  EXPECT_NEAR(p[1], 0.0f, 1e-4f);
  EXPECT_NEAR(p[2], 0.5f, 1e-4f);
  const auto n = exr.layers.at("Quorvane Normal").at(4, 4);
  EXPECT_NEAR(n[0], -std::sqrt(0.5f), 1e-4f);
  EXPECT_NEAR(n[2], std::sqrt(0.5f), 1e-4f);
  // Over the next frame that point turns on by 3 degrees about the hinge.
  const double r0 = 0.5 / std::cos(3.14159265358979 / 4), a1 = 48 * 3.14159265358979 / 180;
  const auto v = exr.layers.at("Quorvane Velocity").at(4, 4);
  EXPECT_NEAR(v[0], 1 + r0 * std::cos(a1) - 1.5, 1e-4);
  EXPECT_NEAR(v[1], 0.0, 1e-5);
  EXPECT_NEAR(v[2], r0 * std::sin(a1) - 0.5, 1e-4);
}

}  // namespace
}  // namespace quorvane::e2e
