// Meshes that several nodes place: stored once, traced through instances of one BVH, and rendered
// as the same meshes copied per node would be, in every pass and at every frame.
#include "Fixture.h"

#include <quorvane/testsupport/Collada.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace rt {
namespace {

/// A sphere with two UV sets (the second a constant), so that every pass has something to show.
ts::Mesh ball() {
  ts::Mesh m = ts::sphere(0.5f, 20, 10);
  std::vector<ts::Float2> constant(m.positions.size(), ts::Float2{0.25f, 0.75f});
  m.uvSets.push_back(constant);
  return m;
}

struct Placed {
  ts::Float3 translation;
  std::array<float, 4> rotation;
  ts::Float3 scale;
};
/// Turned, squashed and mirrored: the instance transform carries normals as well as points.
const Placed kPlaces[] = {
    {{-1.2f, 0.0f, 0.0f}, {0, 0, 0, 1}, {1, 1, 1}},
    {{0.0f, 0.4f, -0.5f}, quatAbout(1, 0.7), {1.5f, 0.6f, 1.0f}},
    {{1.3f, -0.2f, 0.3f}, quatAbout(2, -0.4), {-0.8f, 0.8f, 0.8f}},
};

/// Three balls and a camera; `shared`: one mesh for all of them, else a copy per node. The second
/// ball moves along x over the first second, so that velocity and frames go through instances.
fs::path ballsScene(const TempDir& dir, bool shared) {
  ts::GltfWriter w;
  const int mesh = w.addMesh(ball());
  for (std::size_t k = 0; k < std::size(kPlaces); ++k) {
    ts::Node n{"ball" + std::to_string(k), shared || k == 0 ? mesh : w.addMesh(ball())};
    n.translation = kPlaces[k].translation;
    n.rotation = kPlaces[k].rotation;
    n.scale = kPlaces[k].scale;
    const int node = w.addNode(n);
    if (k == 1) w.animateTranslation(node, {0, 1}, {kPlaces[k].translation, {0.6f, 0.4f, -0.5f}});
  }
  ts::Node cam{"eye"};
  cam.camera = w.addCamera({0.7f, 1.5f, 0.1f, 100.0f});
  cam.translation = {0, 0.3f, 3.2f};
  w.addNode(cam);
  const fs::path file = dir / (shared ? "shared.glb" : "copied.glb");
  w.writeGlb(file);
  return file;
}

std::vector<mr::ShaderInstance> allPasses() {
  Bag uvw = defaults(3);
  uvw.i[4] = 2;  // the second UV set
  return {passInstance("pos", 1), passInstance("nrm", 2),  passInstance("uvw", 3, uvw),
          passInstance("vel", 4), passInstance("curv", 5), passInstance("thick", 6)};
}

/// How many channel values of two renders of one pass differ by more than a bound.
std::size_t outside(const mr::Image& a, const mr::Image& b, float bound) {
  std::size_t n = 0;
  for (std::size_t k = 0; k < a.rgba.size(); ++k) n += std::fabs(a.rgba[k] - b.rgba[k]) > bound ? 1 : 0;
  return n;
}

TEST(Instancing, ASharedMeshRendersAsItsCopiesDoInEveryPassAndFrame) {
  TempDir dir;
  sc::Scene shared = sc::Scene::load(ballsScene(dir, true));
  sc::Scene copied = sc::Scene::load(ballsScene(dir, false));
  EXPECT_EQ(shared.loadStats().sharedMeshes, 1u);
  EXPECT_EQ(shared.loadStats().instancedObjects, 3u);
  EXPECT_EQ(copied.loadStats().sharedMeshes, 0u);
  EXPECT_EQ(shared.triangleCount(), copied.triangleCount());
  ASSERT_EQ(shared.objects().size(), 3u);
  for (const sc::Object& o : shared.objects()) {
    EXPECT_TRUE(o.shared != nullptr) << o.name;
    EXPECT_TRUE(o.positions.empty()) << o.name << " keeps a copy of the mesh";
  }
  // Pass values differ only by the rounding of the instance transforms (float in the ray caster,
  // double where the copies' corners were placed): a few float steps of the values' size (here
  // up to 8e-6 for positions and normals, 1e-6 for the rest). The pixels' coverage agrees exactly.
  const float kBound[] = {2e-5f, 2e-5f, 1e-6f, 2e-6f, 2e-6f, 1e-6f};
  for (const double frame : {0.0, 12.0}) {
    shared.setFrame(frame);
    copied.setFrame(frame);
    const auto a = renderer().render(shared, allPasses(), opts(48, 32, 1, 0));
    const auto b = renderer().render(copied, allPasses(), opts(48, 32, 1, 0));
    ASSERT_EQ(a.size(), 6u);
    std::size_t covered = 0;
    for (std::size_t k = 3; k < a[0].rgba.size(); k += 4) {
      ASSERT_EQ(a[0].rgba[k], b[0].rgba[k]) << "coverage differs at frame " << frame;
      covered += a[0].rgba[k] > 0 ? 1 : 0;
    }
    EXPECT_GT(covered, 300u);
    for (std::size_t i = 0; i < a.size(); ++i) {
      const auto over = outside(a[i], b[i], kBound[i]);
      // A curvature probe that grazes a silhouette may hit on one side of the rounding and miss
      // on the other: a few edge pixels of that pass alone.
      EXPECT_LE(over, i == 4 ? a[i].rgba.size() / 200 : 0u) << "pass " << i << ", frame " << frame;
    }
  }
  // The moving ball moves in the shared scene too: its velocity is there and the same.
  shared.setFrame(6);
  const sc::Object* second = shared.object(2);
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(second->animated);
  EXPECT_NEAR(second->objectToWorld.m[0][3], 0.0 + 0.6 * 6.0 / 30.0, 1e-6);
}

TEST(Instancing, HitsThroughAnInstanceCarryTheObjectsIdsUvsAndWorldNormals) {
  TempDir dir;
  const sc::Scene scene = sc::Scene::load(ballsScene(dir, true));
  for (const sc::Object& o : scene.objects()) {
    // Straight down onto the ball's top from above, in world space.
    const sc::Vec3 centre = o.objectToWorld.point({0, 0, 0});
    sc::Ray ray;
    ray.org = {centre.x, centre.y + 5, centre.z};
    ray.dir = {0, -1, 0};
    sc::Hit hit;
    ASSERT_TRUE(scene.intersect(ray, hit)) << o.name;
    EXPECT_EQ(hit.instanceId, o.instanceId);
    EXPECT_EQ(hit.object, &o);
    EXPECT_GT(hit.normal.y, 0.5f) << o.name;
    EXPECT_FALSE(hit.backFace) << o.name << ": a mirrored instance must keep its outside";
    // The world point lies on the placed mesh: back in object space it is on the unit ball.
    const sc::Vec3 local = o.worldToObject().point(hit.point);
    EXPECT_NEAR(std::sqrt(local.x * local.x + local.y * local.y + local.z * local.z), 0.5, 0.01) << o.name;
    // The file's (u, v) with v turned up, as 3ds Max has it.
    const sc::Vec3 uv = scene.uvAt(hit, 1);
    EXPECT_NEAR(uv.x, 0.25f, 1e-6);
    EXPECT_NEAR(uv.y, 1.0f - 0.75f, 1e-6);
  }
}

/// One mesh under a node with EXT_mesh_gpu_instancing: a row of `count` instances along x,
/// every other one turned upside down.
fs::path gpuInstancedScene(const TempDir& dir, int count) {
  ts::GltfWriter w;
  ts::Node row{"row", w.addMesh(ts::plane(0.5f, 0.5f))};
  row.translation = {0, 0, -1};
  for (int k = 0; k < count; ++k) {
    row.instanceTranslations.push_back({static_cast<float>(k), 0, 0});
    row.instanceRotations.push_back(k % 2 == 0 ? std::array<float, 4>{0, 0, 0, 1} : quatAbout(0, kPi));
  }
  w.addNode(row);
  const fs::path file = dir / "row.glb";
  w.writeGlb(file);
  return file;
}

TEST(Instancing, GpuInstancingPlacesTheMeshAtEachInstanceUnderItsNode) {
  TempDir dir;
  const sc::Scene scene = sc::Scene::load(gpuInstancedScene(dir, 5));
  ASSERT_EQ(scene.objects().size(), 5u);
  EXPECT_EQ(scene.loadStats().sharedMeshes, 1u);
  for (int k = 0; k < 5; ++k) {
    const sc::Object& o = scene.objects()[static_cast<std::size_t>(k)];
    EXPECT_EQ(o.name, "row[" + std::to_string(k) + "]");
    sc::Ray ray;
    ray.org = {static_cast<float>(k) + 0.1f, 0.1f, 3};
    ray.dir = {0, 0, -1};
    sc::Hit hit;
    ASSERT_TRUE(scene.intersect(ray, hit)) << k;
    EXPECT_EQ(hit.instanceId, o.instanceId);
    EXPECT_NEAR(hit.point.z, -1.0f, 1e-6);
    // The turned instances show their back to +z.
    EXPECT_EQ(hit.backFace, k % 2 == 1) << k;
  }
}

TEST(Instancing, GpuInstancingAttributesThatDisagreeAreOneError) {
  TempDir dir;
  ts::GltfWriter w;
  ts::Node row{"row", w.addMesh(ts::plane(0.5f, 0.5f))};
  row.instanceTranslations = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
  row.instanceScales = {{1, 1, 1}, {1, 1, 1}};
  w.addNode(row);
  const fs::path file = dir / "bad.glb";
  w.writeGlb(file);
  try {
    (void)sc::Scene::load(file);
    FAIL() << "loaded";
  } catch (const sc::SceneError& e) {
    const std::string m = e.what();
    EXPECT_NE(m.find("bad.glb"), std::string::npos) << m;
    EXPECT_NE(m.find("EXT_mesh_gpu_instancing"), std::string::npos) << m;
  }
}

TEST(Instancing, ManyInstancesCostATransformEachNotAMesh) {
  TempDir dir;
  ts::GltfWriter w;
  const int mesh = w.addMesh(ts::sphere(0.5f, 64, 32));
  for (int k = 0; k < 400; ++k) {
    ts::Node n{std::string("n").append(std::to_string(k)), mesh};
    n.translation = {static_cast<float>(k % 20), static_cast<float>(k / 20), 0};
    w.addNode(n);
  }
  const fs::path file = dir / "many.glb";
  w.writeGlb(file);
  ts::GltfWriter one;
  one.addNode({"n", one.addMesh(ts::sphere(0.5f, 64, 32))});
  one.writeGlb(dir / "one.glb");
  const sc::Scene single = sc::Scene::load(dir / "one.glb");
  const sc::Scene scene = sc::Scene::load(file);
  const sc::LoadStats& s = scene.loadStats();
  EXPECT_EQ(s.instancedObjects, 400u);
  // One mesh's vertices and indices, not 400 of them.
  EXPECT_EQ(s.vertexBytes, single.loadStats().vertexBytes);
  EXPECT_EQ(s.indexBytes, single.loadStats().indexBytes);
  EXPECT_LT(s.bvhBytes, 4 * single.loadStats().bvhBytes);
  EXPECT_EQ(scene.triangleCount(), 400 * single.triangleCount());
}

TEST(Instancing, NodesOfAnotherFormatThatPlaceOneMeshShareItThroughTheImportProcess) {
  TempDir dir;
  // Two nodes instancing one Collada geometry, and a third with a geometry of its own.
  ts::DaeScene dae;
  dae.meshes.push_back({"tri", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}});
  dae.meshes.push_back({"other", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}});
  ts::DaeNode a, b, c;
  a.id = "a", b.id = "b", c.id = "c";
  a.instance = b.instance = "geometry:tri";
  c.instance = "geometry:other";
  b.translate = {3, 0, 0};
  c.translate = {6, 0, 0};
  dae.nodes = {a, b, c};
  const fs::path file = writeFile(dir / "pair.dae", ts::collada(dae));
  const sc::Scene scene = sc::Scene::load(file);
  ASSERT_EQ(scene.objects().size(), 3u);
  EXPECT_EQ(scene.loadStats().sharedMeshes, 1u);
  EXPECT_EQ(scene.loadStats().instancedObjects, 2u);
  EXPECT_EQ(scene.objects()[0].shared, scene.objects()[1].shared);
  EXPECT_EQ(scene.objects()[2].shared, nullptr);
  for (const float x : {0.2f, 3.2f, 6.2f}) {
    sc::Ray ray;
    ray.org = {x, 0.2f, 5};
    ray.dir = {0, 0, -1};
    sc::Hit hit;
    ASSERT_TRUE(scene.intersect(ray, hit)) << x;
    EXPECT_NEAR(hit.point.z, 0.0f, 1e-6);
    EXPECT_EQ(hit.instanceId, static_cast<std::uint32_t>(x / 3) + 1);
  }
}

}  // namespace
}  // namespace rt
