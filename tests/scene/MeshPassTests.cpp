// The scene library's own passes over meshes read with a vertex per face corner: smooth normals
// by position, plane normals, and the joining of vertices alike in everything.
#include "SceneImpl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

namespace sc = quorvane::scene;

sc::MeshRange whole(const sc::Object& o) {
  return {0, static_cast<std::uint32_t>(o.positions.size()), 0, o.triangles.size()};
}

/// Two unit squares meeting at a right angle along the x axis, each cut into two triangles, every
/// corner a vertex of its own (as the readers give them): a floor in z = 0 facing +z, vertices
/// 0-3, and a wall in y = 0 facing +y, vertices 4-7.
sc::Object roof() {
  sc::Object o;
  const sc::Vec3 quads[2][4] = {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}},
                                {{0, 0, 0}, {0, 0, 1}, {1, 0, 1}, {1, 0, 0}}};
  for (const auto& q : quads) {
    const auto b = static_cast<std::uint32_t>(o.positions.size());
    for (const sc::Vec3& p : q) o.positions.push_back(p);
    o.triangles.push_back({b, b + 1, b + 2});
    o.triangles.push_back({b, b + 2, b + 3});
  }
  o.normals.assign(o.positions.size(), {0, 0, 0});
  o.uvSets.assign(1, std::vector<sc::Vec3>(o.positions.size()));
  return o;
}

TEST(MeshPasses, SmoothNormalsByPositionAverageEachPolygonCornerOnce) {
  sc::Object o = roof();
  sc::smoothNormalsByPosition(o, whole(o));
  const float h = static_cast<float>(std::sqrt(0.5));
  // On the shared edge: one corner of the floor and one of the wall, whatever the cuts.
  for (const std::uint32_t v : {0u, 1u, 4u, 7u}) {
    EXPECT_NEAR(o.normals[v].x, 0.0f, 1e-6) << v;
    EXPECT_NEAR(o.normals[v].y, h, 1e-6) << v;
    EXPECT_NEAR(o.normals[v].z, h, 1e-6) << v;
  }
  // Off it, each face's own.
  EXPECT_NEAR(o.normals[2].z, 1.0f, 1e-6);
  EXPECT_NEAR(o.normals[5].y, 1.0f, 1e-6);
}

TEST(MeshPasses, PlaneNormalsGiveEachCornerItsPolygonsNormal) {
  sc::Object o = roof();
  sc::smoothNormalsByPosition(o, whole(o));
  sc::planeNormals(o, whole(o));
  for (std::uint32_t v = 0; v < 4; ++v) EXPECT_NEAR(o.normals[v].z, 1.0f, 1e-6) << v;
  for (std::uint32_t v = 4; v < 8; ++v) EXPECT_NEAR(o.normals[v].y, 1.0f, 1e-6) << v;
}

TEST(MeshPasses, JoiningKeepsTheFirstOfVerticesAlikeInEverythingAndNeverCrossesARange) {
  struct Case {
    const char* name;
    sc::Vec3 secondPosition, secondUv;
    bool joined;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {"identical", {1, 0, 0}, {0.5f, 0.5f, 0}, true},
      {"minus zero is zero", {1, -0.0f, 0}, {0.5f, 0.5f, -0.0f}, true},
      {"another texture coordinate", {1, 0, 0}, {0.5f, 0.25f, 0}, false},
      {"another position", {1, 1e-7f, 0}, {0.5f, 0.5f, 0}, false},
      {"not a number", {1, 0, 0}, {nan, 0.5f, 0}, false},
  };
  for (const Case& c : cases) {
    // Two triangles, each with its own copy of vertex (1, 0, 0); a third range holding the same
    // vertex again must keep its own.
    sc::Object o;
    o.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}, c.secondPosition,
                   {0, 1, 0}, {1, 0, 0}, {0, 0, 1}, {0, 1, 1}};
    o.normals.assign(o.positions.size(), {0, 0, 1});
    o.uvSets.assign(1, std::vector<sc::Vec3>(o.positions.size(), sc::Vec3{0.5f, 0.5f, 0}));
    o.uvSets[0][4] = c.secondUv;
    if (std::isnan(c.secondUv.x)) o.uvSets[0][1] = c.secondUv;  // NaN on both: still never alike
    o.triangles = {{0, 1, 2}, {3, 4, 5}, {6, 7, 8}};
    std::vector<sc::MeshRange> ranges = {{0, 6, 0, 2}, {6, 9, 2, 3}};
    sc::joinIdenticalVertices(o, ranges);
    const std::uint32_t keptInFirst = c.joined ? 3 : 4;
    EXPECT_EQ(ranges[0].endVertex, keptInFirst) << c.name;
    EXPECT_EQ(ranges[1].firstVertex, keptInFirst) << c.name;
    EXPECT_EQ(ranges[1].endVertex, keptInFirst + 3) << c.name;
    EXPECT_EQ(o.positions.size(), keptInFirst + 3u) << c.name;
    // The triangles name the vertices kept, which hold what the file gave.
    EXPECT_EQ(o.triangles[0], (std::array<std::uint32_t, 3>{0, 1, 2})) << c.name;
    EXPECT_EQ(o.triangles[1][0], 0u) << c.name;
    EXPECT_EQ(o.triangles[1][1], c.joined ? 1u : 3u) << c.name;
    EXPECT_EQ(o.triangles[1][2], 2u) << c.name;
    EXPECT_EQ(o.triangles[2], (std::array<std::uint32_t, 3>{keptInFirst, keptInFirst + 1, keptInFirst + 2}))
        << c.name;
    EXPECT_EQ(o.uvSets[0].size(), o.positions.size()) << c.name;
  }
}

}  // namespace
