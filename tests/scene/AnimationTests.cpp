// Animation as glTF files carry it: skins, morph targets, every sampler interpolation, several
// animations, every camera with its own animation, and the motion that all of it gives. The
// fixtures are small enough that every answer is worked out by hand.
#include "Fixture.h"

#include <quorvane/scene/Scene.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace rt {
namespace {

constexpr float kPi = 3.14159265358979f;

ts::Matrix4 translation(float x, float y, float z) {
  return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1};  // column-major
}

/// Quaternion (x, y, z, w) of a turn about the y axis.
std::vector<float> aboutY(float radians) {
  return {0, std::sin(radians / 2), 0, std::cos(radians / 2)};
}

void expectNear(const sc::Vec3& got, const sc::Vec3& want, float tolerance, const std::string& what) {
  EXPECT_NEAR(got.x, want.x, tolerance) << what;
  EXPECT_NEAR(got.y, want.y, tolerance) << what;
  EXPECT_NEAR(got.z, want.z, tolerance) << what;
}

/// A strip along +x from 0 to 2 (y from -0.5 to 0.5, facing +z) on two joints: the root at the
/// origin, raised 0.5 in y, and the hinge at x = 1, its child. Vertices left of the hinge follow
/// the root, those right of it the hinge; the hinge's own column has weights (0.25, 0.25), which
/// the file leaves unnormalised. Over one second (30 frames) the hinge turns -90 degrees about y,
/// so the outer half stands up: the tip goes from (2, y, 0) to (1, y, 1) and faces -x. The mesh
/// node stands far off: a skinned mesh is placed by its joints alone.
fs::path writeStrip(const TempDir& dir, const char* name = "strip.gltf") {
  ts::GltfWriter w;
  ts::Mesh m;
  m.name = "strip";
  for (int i = 0; i <= 4; ++i)
    for (int j = 0; j < 2; ++j) {
      const float x = 0.5f * static_cast<float>(i);
      m.positions.push_back({x, j == 0 ? -0.5f : 0.5f, 0});
      m.normals.push_back({0, 0, 1});
      m.joints0.push_back({0, 1, 0, 0});
      m.weights0.push_back(i < 2    ? ts::Float4{1, 0, 0, 0}
                           : i == 2 ? ts::Float4{0.25f, 0.25f, 0, 0}
                                    : ts::Float4{0, 1, 0, 0});
    }
  for (std::uint32_t i = 0; i < 4; ++i) {
    const std::uint32_t a = 2 * i, b = a + 2, c = a + 3, d = a + 1;
    m.indices.insert(m.indices.end(), {a, b, c, a, c, d});
  }
  const int mesh = w.addMesh(m);
  ts::Node root("root");
  root.translation = {0, 0.5f, 0};
  const int r = w.addNode(root);
  ts::Node hinge("hinge");
  hinge.translation = {1, 0, 0};
  const int h = w.addNode(hinge, r);
  ts::Node body("body", mesh);
  body.translation = {5, 5, 5};
  // Bound with the hinge at x = 1 and the root at the origin: at rest the root's raise shows.
  body.skin = w.addSkin({"", {r, h}, {translation(0, 0, 0), translation(-1, 0, 0)}, r});
  w.addNode(body);
  const std::vector<float> a0 = aboutY(0), a1 = aboutY(-kPi / 2);
  std::vector<float> keys = a0;
  keys.insert(keys.end(), a1.begin(), a1.end());
  w.animate(h, "rotation", {0, 1}, keys);
  const fs::path file = dir / name;
  w.writeGltf(file);
  return file;
}

TEST(Skinning, TwoJointStripBendsWhereTheSkinPutsIt) {
  TempDir dir;
  const fs::path file = writeStrip(dir);
  sc::LoadOptions options;
  options.frame = 0;
  sc::Scene scene = sc::Scene::load(file, options);
  // At rest the root's raise is there already, and the hinge column keeps its place though its
  // weights sum to 0.5.
  std::vector<sc::Vec3> p = scene.worldPositions(1);
  ASSERT_EQ(p.size(), 10u);
  expectNear(p[0], {0, 0, 0}, 1e-6f, "root corner at rest");
  expectNear(p[4], {1, 0, 0}, 1e-6f, "hinge at rest");
  expectNear(p[9], {2, 1, 0}, 1e-6f, "tip at rest");

  scene.setFrame(30);
  p = scene.worldPositions(1);
  expectNear(p[0], {0, 0, 0}, 1e-6f, "root corner bent");
  expectNear(p[5], {1, 1, 0}, 1e-6f, "hinge bent");
  expectNear(p[6], {1, 0, 0.5f}, 1e-6f, "middle of the outer half");
  expectNear(p[9], {1, 1, 1}, 1e-6f, "tip bent");

  // The BVH follows: a ray along +x meets the standing half at x = 1, on its front, facing -x.
  sc::Ray ray;
  ray.org = {0, 0.5f, 0.75f};
  ray.dir = {1, 0, 0};
  sc::Hit hit;
  ASSERT_TRUE(scene.intersect(ray, hit));
  EXPECT_NEAR(hit.dist, 1.0f, 1e-5f);
  EXPECT_FALSE(hit.backFace);
  expectNear(hit.normal, {-1, 0, 0}, 1e-5f, "shading normal of the bent half");
  // Halfway, the outer half's normal has turned 45 degrees (beyond the hinge's blended column).
  scene.setFrame(15);
  ray.org = {1.55f, 0.5f, 5};
  ray.dir = {0, 0, -1};
  ASSERT_TRUE(scene.intersect(ray, hit));
  const float s = std::sqrt(0.5f);
  expectNear(hit.normal, {-s, 0, s}, 1e-4f, "normal halfway");
}

TEST(Skinning, VelocityIsTheVertexMoveAtTheHitsBarycentrics) {
  TempDir dir;
  sc::LoadOptions options;
  options.frame = 10;
  sc::Scene scene = sc::Scene::load(writeStrip(dir), options);
  sc::Ray ray;
  ray.org = {1.7f, 0.8f, 5};
  ray.dir = {0, 0, -1};
  sc::Hit hit;
  ASSERT_TRUE(scene.intersect(ray, hit));
  const std::vector<sc::Vec3> now = scene.worldPositions(1);
  const auto& tri = hit.object->triangles[hit.primId];
  scene.setFrame(11);
  const std::vector<sc::Vec3> next = scene.worldPositions(1);
  scene.setFrame(10);
  const float w = 1 - hit.u - hit.v;
  auto move = [&](float sc::Vec3::*c) {
    return w * (next[tri[0]].*c - now[tri[0]].*c) + hit.u * (next[tri[1]].*c - now[tri[1]].*c) +
           hit.v * (next[tri[2]].*c - now[tri[2]].*c);
  };
  const sc::Vec3 motion = scene.motionAt(hit);
  expectNear(motion, {move(&sc::Vec3::x), move(&sc::Vec3::y), move(&sc::Vec3::z)}, 1e-6f, "motion");
  EXPECT_GT(std::fabs(motion.z), 1e-3f);  // the outer half rises
  // The root half does not move at all.
  ray.org = {0.25f, 0.5f, 5};
  ASSERT_TRUE(scene.intersect(ray, hit));
  expectNear(scene.motionAt(hit), {0, 0, 0}, 0, "root half");
}

TEST(Skinning, JointIndexBeyondTheSkinIsAnErrorNamingTheFile) {
  TempDir dir;
  ts::GltfWriter w;
  ts::Mesh m = ts::plane(1, 1);
  m.joints0.assign(m.positions.size(), {0, 0, 0, 0});
  m.weights0.assign(m.positions.size(), {1, 0, 0, 0});
  m.joints0[2] = {3, 0, 0, 0};
  const int mesh = w.addMesh(m);
  const int j = w.addNode(ts::Node("joint"));
  ts::Node n("skinned", mesh);
  n.skin = w.addSkin({"", {j}, {}, -1});
  w.addNode(n);
  const fs::path file = dir / "bad-joint.gltf";
  w.writeGltf(file);
  try {
    sc::Scene::load(file);
    FAIL() << "loaded";
  } catch (const sc::SceneError& e) {
    EXPECT_NE(std::string(e.what()).find(file.string()), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("joint 3"), std::string::npos) << e.what();
  }
}

/// A unit plane facing +z with two morph targets: the first lifts it 1 in y, the second moves it
/// 1 in x and tips its normal towards +x. The weights go from (0, 0) to (1, 0.5) over one second.
fs::path writeMorph(const TempDir& dir, bool animated, std::vector<float> meshWeights = {}) {
  ts::GltfWriter w;
  ts::Mesh m = ts::plane(1, 1);
  ts::MorphTarget lift, slide;
  lift.positions.assign(m.positions.size(), {0, 1, 0});
  slide.positions.assign(m.positions.size(), {1, 0, 0});
  slide.normals.assign(m.positions.size(), {1, 0, 0});
  m.targets = {lift, slide};
  m.weights = std::move(meshWeights);
  const int node = w.addNode(ts::Node("morph", w.addMesh(m)));
  if (animated) w.animate(node, "weights", {0, 1}, {0, 0, 1, 0.5f});
  const fs::path file = dir / "morph.gltf";
  w.writeGltf(file);
  return file;
}

TEST(MorphTargets, WeightsMoveTheVerticesAndTheNormals) {
  TempDir dir;
  const fs::path file = writeMorph(dir, true);
  sc::LoadOptions options;
  options.frame = 0;
  sc::Scene scene = sc::Scene::load(file, options);
  const struct {
    double frame;
    sc::Vec3 offset;
  } cases[] = {{0, {0, 0, 0}}, {15, {0.25f, 0.5f, 0}}, {30, {0.5f, 1, 0}}, {45, {0.5f, 1, 0}}};
  for (const auto& c : cases) {
    scene.setFrame(c.frame);
    const std::vector<sc::Vec3> p = scene.worldPositions(1);
    expectNear(p[0], {-0.5f + c.offset.x, -0.5f + c.offset.y, 0}, 1e-6f, "frame " + std::to_string(c.frame));
  }
  // At frame 15 the normal is (0, 0, 1) + 0.25 (1, 0, 0), renormalised; the plane moves by
  // (0.5, 1, 0) per second.
  scene.setFrame(15);
  sc::Ray ray;
  ray.org = {0.1f, 0.4f, 3};
  ray.dir = {0, 0, -1};
  sc::Hit hit;
  ASSERT_TRUE(scene.intersect(ray, hit));
  const float l = std::sqrt(1 + 0.25f * 0.25f);
  expectNear(hit.normal, {0.25f / l, 0, 1 / l}, 1e-5f, "normal");
  expectNear(scene.motionAt(hit), {0.5f / 30, 1.0f / 30, 0}, 1e-5f, "motion");
}

TEST(MorphTargets, MeshWeightsHoldWithoutAnimation) {
  TempDir dir;
  sc::Scene scene = sc::Scene::load(writeMorph(dir, false, {0.5f, 0}));
  expectNear(scene.worldPositions(1)[0], {-0.5f, 0, 0}, 1e-6f, "half lifted");
  sc::Ray ray;
  ray.org = {0, 0.2f, 3};
  ray.dir = {0, 0, -1};
  sc::Hit hit;
  ASSERT_TRUE(scene.intersect(ray, hit));
  expectNear(scene.motionAt(hit), {0, 0, 0}, 0, "still");
}

/// A node that moves along x under one sampler: keys at 0 s (x = 0) and 1 s (x = 3).
sc::Scene translated(const TempDir& dir, const std::string& interpolation, std::vector<float> values,
                     double frame) {
  ts::GltfWriter w;
  const int node = w.addNode(ts::Node("mover", w.addMesh(ts::plane(1, 1))));
  w.animate(node, "translation", {0, 1}, std::move(values), interpolation);
  const fs::path file = dir / (interpolation + ".gltf");
  w.writeGltf(file);
  sc::LoadOptions options;
  options.frame = frame;
  return sc::Scene::load(file, options);
}

TEST(Samplers, StepLinearAndCubicSplineBetweenKeys) {
  TempDir dir;
  // CUBICSPLINE: (in, value, out) per key; out-tangent 6 per second at the first key, in-tangent
  // 0 at the second. Halfway the Hermite weights are (1/2, 1/8, 1/2, -1/8): 6/8 + 3/2 = 2.25.
  const std::vector<float> cubic = {0, 0, 0, 0, 0, 0, 6, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0};
  const std::vector<float> linear = {0, 0, 0, 3, 0, 0};
  const struct {
    const char* interpolation;
    const std::vector<float>& values;
    double frame;
    float x;
  } cases[] = {{"STEP", linear, 15, 0},           {"STEP", linear, 29.9, 0},
               {"STEP", linear, 30, 3},           {"LINEAR", linear, 15, 1.5f},
               {"CUBICSPLINE", cubic, 15, 2.25f}, {"CUBICSPLINE", cubic, 30, 3}};
  for (const auto& c : cases) {
    const sc::Scene scene = translated(dir, c.interpolation, c.values, c.frame);
    EXPECT_NEAR(scene.objects()[0].objectToWorld.m[0][3], c.x, 1e-5) << c.interpolation << " at " << c.frame;
  }
}

TEST(Samplers, StepRotationAndCubicSplineWeights) {
  TempDir dir;
  ts::GltfWriter w;
  ts::Mesh m = ts::plane(1, 1);
  ts::MorphTarget lift;
  lift.positions.assign(m.positions.size(), {0, 1, 0});
  m.targets = {lift};
  const int node = w.addNode(ts::Node("turner", w.addMesh(m)));
  std::vector<float> turn = aboutY(0);
  const std::vector<float> quarter = aboutY(kPi / 2);
  turn.insert(turn.end(), quarter.begin(), quarter.end());
  w.animate(node, "rotation", {0, 1}, turn, "STEP");
  // Weight 0 to 1 with zero tangents: halfway the Hermite curve gives 1/2, a quarter in 5/32.
  w.animate(node, "weights", {0, 1}, {0, 0, 0, 0, 1, 0}, "CUBICSPLINE");
  const fs::path file = dir / "step-rotation.gltf";
  w.writeGltf(file);
  for (const double frame : {7.5, 15.0, 30.0}) {
    sc::LoadOptions options;
    options.frame = frame;
    const sc::Scene scene = sc::Scene::load(file, options);
    const double m00 = scene.objects()[0].objectToWorld.m[0][0];
    EXPECT_NEAR(m00, frame < 30 ? 1.0 : 0.0, 1e-6) << "rotation held until the next key, frame " << frame;
    const double s = frame / 30;
    const double weight = -2 * s * s * s + 3 * s * s;
    // Local y of the lower corner: -0.5 + weight, whatever the turn about y.
    EXPECT_NEAR(scene.worldPositions(1)[0].y, -0.5 + weight, 1e-6) << "weight at frame " << frame;
  }
}

TEST(Animations, DefaultFrameIsTheFirstKeyAndAnyAnimationCanPlay) {
  TempDir dir;
  ts::GltfWriter w;
  const int node = w.addNode(ts::Node("mover", w.addMesh(ts::plane(1, 1))));
  const int walk = w.addAnimation("walk");
  const int run = w.addAnimation("run");
  w.animate(node, "translation", {2, 3}, {0, 0, 0, 3, 0, 0}, "LINEAR", walk);
  w.animate(node, "translation", {0, 1}, {0, 0, 0, 0, 6, 0}, "LINEAR", run);
  const fs::path file = dir / "two.gltf";
  w.writeGltf(file);

  const sc::Scene first = sc::Scene::load(file);
  EXPECT_EQ(first.animationIndex(), 0);
  ASSERT_EQ(first.animations().size(), 2u);
  EXPECT_EQ(first.animations()[1].name, "run");
  EXPECT_DOUBLE_EQ(first.animations()[0].firstFrame, 60);
  EXPECT_DOUBLE_EQ(first.animations()[0].lastFrame, 90);
  EXPECT_DOUBLE_EQ(first.startFrame(), 60);
  EXPECT_DOUBLE_EQ(first.frame(), 60);
  // The default frame is where the motion starts: it moves on to the next frame.
  EXPECT_NEAR(first.objects()[0].objectToWorldNext.m[0][3], 0.1, 1e-6);

  for (const char* pick : {"run", "1"}) {
    sc::LoadOptions options;
    options.animation = pick;
    options.frame = 15;
    const sc::Scene scene = sc::Scene::load(file, options);
    EXPECT_EQ(scene.animationIndex(), 1) << pick;
    EXPECT_NEAR(scene.objects()[0].objectToWorld.m[1][3], 3, 1e-6) << pick;
    EXPECT_NEAR(scene.objects()[0].objectToWorld.m[0][3], 0, 1e-6) << pick;
  }
  sc::LoadOptions options;
  options.animation = "jump";
  try {
    sc::Scene::load(file, options);
    FAIL() << "loaded";
  } catch (const sc::SceneError& e) {
    const std::string what = e.what();
    EXPECT_NE(what.find("no animation 'jump'"), std::string::npos) << what;
    EXPECT_NE(what.find("1 'run'"), std::string::npos) << what;
  }
}

TEST(FileCameras, EveryCameraIsKeptAndMovesWithItsNode) {
  TempDir dir;
  ts::GltfWriter w;
  w.addNode(ts::Node("ground", w.addMesh(ts::plane(4, 4))));
  ts::Node eye("eye");
  eye.camera = w.addCamera({});
  eye.translation = {0, 0, 5};
  const int e = w.addNode(eye);
  ts::Node top("top");
  top.camera = w.addOrthographicCamera({2, 1, 0.01f, 100});
  top.translation = {0, 0, 10};
  w.addNode(top);
  // The perspective camera dollies in by 3 over one second.
  w.animate(e, "translation", {0, 1}, {0, 0, 5, 0, 0, 2});
  const fs::path file = dir / "cameras.gltf";
  w.writeGltf(file);

  sc::LoadOptions options;
  options.frame = 15;
  sc::Scene scene = sc::Scene::load(file, options);
  const std::vector<sc::CameraInfo> cameras = scene.cameras();
  ASSERT_EQ(cameras.size(), 2u);
  EXPECT_EQ(cameras[0].name, "eye");
  EXPECT_TRUE(cameras[0].animated);
  EXPECT_FALSE(cameras[0].orthographic);
  EXPECT_EQ(cameras[1].name, "top");
  EXPECT_TRUE(cameras[1].orthographic);

  const sc::Camera& c = scene.camera();
  EXPECT_EQ(c.source, "eye");
  EXPECT_TRUE(c.moving);
  expectNear(c.position(), {0, 0, 3.5f}, 1e-6f, "camera halfway");
  // A still point seen from the camera moving 0.1 towards it per frame comes 0.1 closer.
  expectNear(c.relativeMotion({1, 1, 0}, {0, 0, 0}), {0, 0, 0.1f}, 1e-6f, "still point under the dolly");
  // A point that moves with the camera stands still in its view.
  expectNear(c.relativeMotion({1, 1, 0}, {0, 0, -0.1f}), {0, 0, 0}, 1e-6f, "point moving with the camera");
  scene.setFrame(30);
  expectNear(scene.camera().position(), {0, 0, 2}, 1e-6f, "camera at the last key");

  scene.selectCamera("top");
  EXPECT_TRUE(scene.camera().orthographic);
  EXPECT_FALSE(scene.camera().moving);
  EXPECT_DOUBLE_EQ(scene.camera().ymag, 1);
  EXPECT_DOUBLE_EQ(scene.camera().aspect, 2);
  try {
    scene.selectCamera("side");
    FAIL() << "selected";
  } catch (const sc::SceneError& e) {
    EXPECT_NE(std::string(e.what()).find("'eye', 'top'"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace rt
