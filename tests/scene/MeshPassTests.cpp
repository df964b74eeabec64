// The scene library's own passes over meshes read with a vertex per face corner: smooth normals
// by position, plane normals, and the joining of vertices alike in everything (with the smoothing
// pass's grouping of the vertices and without).
#include "MeshPasses.h"
#include "SceneImpl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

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

TEST(MeshPasses, SmoothingGroupsPositionsAsFloatsCompareThem) {
  // Zero and minus zero are one position.
  sc::Object o = roof();
  o.positions[4] = {-0.0f, 0.0f, -0.0f};
  sc::VertexGroups groups;
  sc::smoothNormalsByPosition(o, whole(o), &groups);
  ASSERT_EQ(groups.rep.size(), o.positions.size());
  EXPECT_EQ(groups.rep[4], 0u);
  EXPECT_EQ(groups.rep[7], 1u);
  const float h = static_cast<float>(std::sqrt(0.5));
  EXPECT_NEAR(o.normals[4].y, h, 1e-6);
  EXPECT_NEAR(o.normals[4].z, h, 1e-6);
  // Every vertex of the range is in `order` once.
  std::vector<int> seen(o.positions.size(), 0);
  for (const std::uint32_t v : groups.order) ++seen[v];
  EXPECT_EQ(seen, std::vector<int>(o.positions.size(), 1));

  // A position that is not a number is none other's, not even that of a vertex of the same bits.
  sc::Object odd = roof();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  odd.positions[2] = odd.positions[6] = {nan, 1, 0};
  sc::smoothNormalsByPosition(odd, whole(odd), &groups);
  EXPECT_EQ(groups.rep[2], 2u);
  EXPECT_EQ(groups.rep[6], 6u);
  EXPECT_EQ(groups.rep[7], 1u);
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

/// A grid of side x side quads (wavy, or flat), each cut into two triangles, every corner a vertex
/// of its own, with texture coordinates that (with `seams`) break along every third column, and colours that
/// (with `colors`) break along every other row and hold one that is not a number.
sc::Object cornerGrid(int side, bool wavy, bool seams, bool colors) {
  sc::Object o;
  o.uvSets.resize(1);
  for (int j = 0; j < side; ++j)
    for (int i = 0; i < side; ++i) {
      const auto b = static_cast<std::uint32_t>(o.positions.size());
      for (const auto& [di, dj] : {std::pair{0, 0}, {1, 0}, {1, 1}, {0, 1}}) {
        const int x = i + di, y = j + dj;
        // -0 where a corner of the first column sits: alike to 0 everywhere else.
        const float px = x == 0 && j % 2 == 1 ? -0.0f : static_cast<float>(x);
        o.positions.push_back(
            {px, static_cast<float>(y), wavy ? 0.3f * std::sin(0.9f * x) * std::cos(0.7f * y) : 0.0f});
        const float u = seams && x % 3 == 0 && di == 1 ? 0.5f : 0.1f * static_cast<float>(x);
        o.uvSets[0].push_back({u, 0.1f * static_cast<float>(y), 0});
        if (colors) o.colors.push_back({y % 2 == 0 && dj == 1 ? 1.0f : 0.0f, 0, 0});
      }
      o.triangles.push_back({b, b + 1, b + 2});
      o.triangles.push_back({b, b + 2, b + 3});
    }
  if (colors) o.colors[5].x = std::numeric_limits<float>::quiet_NaN();
  o.normals.assign(o.positions.size(), {0, 0, 0});
  return o;
}

bool sameBits(const std::vector<sc::Vec3>& a, const std::vector<sc::Vec3>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof a[0]) == 0);
}

TEST(MeshPasses, JoiningFromTheSmoothingsGroupsJoinsAsGroupingAnew) {
  struct Case {
    const char* name;
    bool seams, colors, planes;
  };
  const Case cases[] = {
      {"alike in everything at each position", false, false, false},
      {"texture seams", true, false, false},
      {"colour seams and a colour not a number", false, true, false},
      {"plane normals after the smooth ones", true, false, true},
  };
  for (const Case& c : cases) {
    // Two ranges, the second a copy of the first: vertices of two ranges never join.
    // Plane normals of a wavy grid differ at every corner: theirs is flat.
    sc::Object grid = cornerGrid(9, !c.planes, c.seams, c.colors), o = grid;
    const auto n = static_cast<std::uint32_t>(grid.positions.size());
    o.positions.insert(o.positions.end(), grid.positions.begin(), grid.positions.end());
    o.normals.insert(o.normals.end(), grid.normals.begin(), grid.normals.end());
    o.uvSets[0].insert(o.uvSets[0].end(), grid.uvSets[0].begin(), grid.uvSets[0].end());
    o.colors.insert(o.colors.end(), grid.colors.begin(), grid.colors.end());
    for (const auto& t : grid.triangles) o.triangles.push_back({t[0] + n, t[1] + n, t[2] + n});
    const std::vector<sc::MeshRange> ranges = {{0, n, 0, grid.triangles.size()},
                                               {n, 2 * n, grid.triangles.size(), o.triangles.size()}};
    sc::Object anew = o, shared = o;
    std::vector<sc::MeshRange> anewRanges = ranges, sharedRanges = ranges;
    std::vector<sc::VertexGroups> groups(ranges.size());
    for (std::size_t r = 0; r < ranges.size(); ++r) {
      sc::smoothNormalsByPosition(anew, ranges[r]);
      sc::smoothNormalsByPosition(shared, ranges[r], &groups[r]);
      if (c.planes) {
        sc::planeNormals(anew, ranges[r]);
        sc::planeNormals(shared, ranges[r]);
      }
    }
    sc::joinIdenticalVertices(anew, anewRanges);
    sc::joinIdenticalVertices(shared, sharedRanges, groups);
    EXPECT_LT(anew.positions.size(), o.positions.size()) << c.name;
    EXPECT_TRUE(sameBits(anew.positions, shared.positions)) << c.name;
    EXPECT_TRUE(sameBits(anew.normals, shared.normals)) << c.name;
    EXPECT_TRUE(sameBits(anew.uvSets[0], shared.uvSets[0])) << c.name;
    EXPECT_TRUE(sameBits(anew.colors, shared.colors)) << c.name;
    EXPECT_EQ(anew.triangles, shared.triangles) << c.name;
    EXPECT_EQ(anewRanges[1].firstVertex, sharedRanges[1].firstVertex) << c.name;
  }
}

}  // namespace
