// The other file formats the renderer reads: a scene written as glTF, converted to FBX and
// 3DS by Assimp's own exporters, must come back with the same geometry, its UV sets and,
// for FBX, its animation.
#include "Fixture.h"

#include <assimp/scene.h>
#include <assimp/Exporter.hpp>
#include <assimp/Importer.hpp>

#include <algorithm>

namespace rt {
namespace {

struct Bounds {
  sc::Vec3 lo{1e30f, 1e30f, 1e30f}, hi{-1e30f, -1e30f, -1e30f};
  void add(const sc::Vec3& p) {
    lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
    hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
  }
};

Bounds worldBounds(const sc::Object& o) {
  Bounds b;
  for (const sc::Vec3& p : o.positions) b.add(o.objectToWorld.point(p));
  return b;
}

const sc::Object* byTriangleCount(const sc::Scene& scene, std::size_t triangles) {
  for (const auto& o : scene.objects())
    if (o.triangles.size() == triangles) return &o;
  return nullptr;
}

/// A plane with two UV sets at (5, 0, 0) and a box that moves 3 units per second along x.
fs::path writeSource(const TempDir& dir) {
  ts::GltfWriter w;
  ts::Node plane{"plane", w.addMesh(ts::plane(4, 2, 1, 2))};
  plane.translation = {5, 0, 0};
  w.addNode(plane);
  const int mover = w.addNode({"mover", w.addMesh(ts::box(1, 1, 1))});
  w.animateTranslation(mover, {0.0f, 10.0f}, {ts::Float3{0, 0, 0}, ts::Float3{30, 0, 0}});
  const fs::path path = dir / "source.glb";
  w.writeGlb(path);
  return path;
}

fs::path convert(const fs::path& source, const char* formatId, const fs::path& target) {
  Assimp::Importer importer;
  aiScene* scene = const_cast<aiScene*>(importer.ReadFile(source.string(), 0));
  EXPECT_NE(scene, nullptr) << importer.GetErrorString();
  // Assimp's FBX exporter writes key times as seconds, whatever the ticks per second: hand it
  // seconds, so that the file says what the glTF said.
  for (unsigned a = 0; a < scene->mNumAnimations; ++a) {
    aiAnimation* animation = scene->mAnimations[a];
    const double tps = animation->mTicksPerSecond > 0 ? animation->mTicksPerSecond : 1.0;
    for (unsigned c = 0; c < animation->mNumChannels; ++c)
      for (unsigned k = 0; k < animation->mChannels[c]->mNumPositionKeys; ++k)
        animation->mChannels[c]->mPositionKeys[k].mTime /= tps;
    animation->mDuration /= tps;
    animation->mTicksPerSecond = 1.0;
  }
  Assimp::Exporter exporter;
  EXPECT_EQ(exporter.Export(scene, formatId, target.string()), aiReturn_SUCCESS) << exporter.GetErrorString();
  return target;
}

struct Format {
  const char* exporterId;
  const char* extension;
  std::size_t uvSets;  ///< how many sets the format keeps (3DS holds one)
  bool animation;
};

void PrintTo(const Format& format, std::ostream* os) {
  *os << format.extension;
}

class OtherFormats : public ::testing::TestWithParam<Format> {};

TEST_P(OtherFormats, GeometryUvSetsAndMotionSurviveTheConversion) {
  const Format& format = GetParam();
  TempDir dir;
  const fs::path file =
      convert(writeSource(dir), format.exporterId, dir / (std::string("scene.") + format.extension));

  const sc::Scene scene = sc::Scene::load(file, {15, 30, {}, {}});
  const sc::Object* plane = byTriangleCount(scene, 2);
  const sc::Object* box = byTriangleCount(scene, 12);
  ASSERT_TRUE(plane && box) << scene.objects().size() << " objects";

  // Exporters may turn the whole scene to their own up axis: compare what a turn keeps,
  // the plane's extents and its distance from the origin.
  const Bounds b = worldBounds(*plane);
  std::array<float, 3> size = {b.hi.x - b.lo.x, b.hi.y - b.lo.y, b.hi.z - b.lo.z};
  std::sort(size.begin(), size.end());
  EXPECT_NEAR(size[0], 0, 1e-3);
  EXPECT_NEAR(size[1], 2, 1e-3);
  EXPECT_NEAR(size[2], 4, 1e-3);
  const sc::Vec3 centre = {(b.lo.x + b.hi.x) / 2, (b.lo.y + b.hi.y) / 2, (b.lo.z + b.hi.z) / 2};
  EXPECT_NEAR(std::sqrt(centre.x * centre.x + centre.y * centre.y + centre.z * centre.z), 5, 1e-3);
  EXPECT_EQ(plane->uvSets.size(), format.uvSets);
  for (const auto& set : plane->uvSets) EXPECT_EQ(set.size(), plane->positions.size());
  for (const sc::Vec3& n : plane->normals)
    EXPECT_NEAR(std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z), 1.0f, 1e-4);

  // FBX says how long its unit is (the exporter's centimetre); 3DS does not.
  if (std::string(format.extension) == "fbx") {
    ASSERT_TRUE(scene.metresPerUnit().has_value());
    EXPECT_DOUBLE_EQ(*scene.metresPerUnit(), 0.01);
  } else {
    EXPECT_FALSE(scene.metresPerUnit().has_value());
  }

  if (format.animation) {
    ASSERT_TRUE(box->animated);
    // Frame 15 at 30 fps is half a second in: 1.5 units along x, 0.1 more at the next frame.
    const sc::Vec3 at = box->objectToWorld.point({0, 0, 0});
    EXPECT_NEAR(std::sqrt(at.x * at.x + at.y * at.y + at.z * at.z), 1.5, 1e-3);
    const sc::Vec3 motion = box->motionAt(at);
    EXPECT_NEAR(std::sqrt(motion.x * motion.x + motion.y * motion.y + motion.z * motion.z), 0.1, 1e-3);
  }
}

INSTANTIATE_TEST_SUITE_P(Assimp, OtherFormats,
                         ::testing::Values(Format{"fbxa", "fbx", 2, true}, Format{"3ds", "3ds", 1, false}),
                         [](const auto& info) { return std::string(info.param.extension); });

}  // namespace
}  // namespace rt
