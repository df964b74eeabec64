// Animation read through Assimp: skins from COLLADA, blend shapes from FBX, cameras carried by
// animated nodes, and 3D Studio files with their target cameras, keyframer and frame rate. Every
// fixture is written here, small enough that its answers are worked out by hand.
#include "Fixture.h"

#include <quorvane/testsupport/Collada.h>
#include <quorvane/testsupport/FbxAnimation.h>
#include <quorvane/testsupport/ThreeDs.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

namespace rt {
namespace {

sc::Vec3 sub(const sc::Vec3& a, const sc::Vec3& b) {
  return {a.x - b.x, a.y - b.y, a.z - b.z};
}
float length(const sc::Vec3& v) {
  return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}
sc::Vec3 unit(const sc::Vec3& v) {
  const float l = length(v);
  return {v.x / l, v.y / l, v.z / l};
}
bool near(const sc::Vec3& a, const sc::Vec3& b, float tolerance) {
  return length(sub(a, b)) <= tolerance;
}
void expectNear(const sc::Vec3& got, const sc::Vec3& want, float tolerance, const std::string& what) {
  EXPECT_NEAR(got.x, want.x, tolerance) << what;
  EXPECT_NEAR(got.y, want.y, tolerance) << what;
  EXPECT_NEAR(got.z, want.z, tolerance) << what;
}
std::string text(const sc::Vec3& v) {
  return std::string("(")
      .append(std::to_string(v.x))
      .append(", ")
      .append(std::to_string(v.y))
      .append(", ")
      .append(std::to_string(v.z))
      .append(")");
}

sc::LoadOptions atFrame(double frame) {
  sc::LoadOptions options;
  options.frame = frame;
  return options;
}

const sc::Object& objectNamed(const sc::Scene& scene, const std::string& name) {
  for (const sc::Object& o : scene.objects())
    if (o.name == name) return o;
  throw std::runtime_error("no object " + name);
}

/// The hit of the ray from the camera through the centre of its image.
std::optional<sc::Hit> centreHit(const sc::Scene& scene) {
  const sc::Camera& c = scene.camera();
  sc::Hit hit;
  if (!scene.intersect({c.position(), c.cameraToWorld.vector({0, 0, -1})}, hit)) return std::nullopt;
  return hit;
}

// ---- skins ----

/// Where the strip's joints put a rest point: the root holds it still (it stands where it was
/// bound); the hinge at (1, 0.5, 0) turns it by `angle` about y.
sc::Vec3 onRoot(const sc::Vec3& p) {
  return p;
}
sc::Vec3 onHinge(const sc::Vec3& p, double angle) {
  const double x = p.x - 1;
  return {static_cast<float>(1 + x * std::cos(angle)), p.y, static_cast<float>(-x * std::sin(angle))};
}

/// A strip along +x from 0 to 2 (y from -0.5 to 0.5, facing +z) in columns of two vertices at
/// x = 0, 0.5, ... 2, on two joints: "root" at (0, 0.5, 0) and its child "hinge" at x = 1.
/// Columns left of the hinge are on the root, those right of it on the hinge, and the hinge's
/// column has the weights (0.25, 0.25), which the file leaves unnormalised. Over one second the
/// hinge turns -90 degrees about y. The strip's node stands at x = 10: a skin is placed by its
/// joints alone.
/// `split`: the strip is two pieces that meet at x = 1.5 with vertices of their own there: the
/// left one on the root, the right one on the hinge.
/// `joints`: the names the skin gives its joints.
std::string skinnedStrip(bool split, const std::vector<std::string>& joints = {"root", "hinge"}) {
  ts::DaeScene s;
  ts::DaeMesh mesh{"strip", {}, {}};
  ts::DaeSkin skin{"skin", "strip", joints, {}, {}};
  // Row-major inverse bind matrices: the joints' rest places taken back off.
  skin.inverseBinds = {{1, 0, 0, 0, 0, 1, 0, -0.5f, 0, 0, 1, 0, 0, 0, 0, 1},
                       {1, 0, 0, -1, 0, 1, 0, -0.5f, 0, 0, 1, 0, 0, 0, 0, 1}};
  const std::vector<float> columns =
      split ? std::vector<float>{0, 0.5f, 1, 1.5f, 1.5f, 2} : std::vector<float>{0, 0.5f, 1, 1.5f, 2};
  for (std::size_t c = 0; c < columns.size(); ++c) {
    const float x = columns[c];
    const bool right = split ? c >= 4 : x > 1;
    for (const float y : {-0.5f, 0.5f}) {
      mesh.positions.push_back({x, y, 0});
      if (!split && x == 1)
        skin.weights.push_back({{0, 0.25f}, {1, 0.25f}});
      else
        skin.weights.push_back({{right ? 1u : 0u, 1.0f}});
    }
    if (c == 0 || (split && c == 4)) continue;  // no quad across the split
    const unsigned a = static_cast<unsigned>(2 * c - 2), b = a + 2, d = a + 1, e = a + 3;
    mesh.triangles.push_back({a, b, e});
    mesh.triangles.push_back({a, e, d});
  }
  s.meshes.push_back(mesh);
  s.skins.push_back(skin);
  ts::DaeNode root{"root", {0, 0.5f, 0}, {0, 1, 0, 0}, true, "", "", {}};
  root.children.push_back({"hinge", {1, 0, 0}, {0, 1, 0, 0}, true, "", "", {}});
  s.nodes.push_back(root);
  s.nodes.push_back({"strip", {10, 0, 0}, {0, 1, 0, 0}, false, "controller:skin", "root", {}});
  s.channels.push_back({"hinge/turn.ANGLE", {0, 1}, {0, -90}});
  return ts::collada(s);
}

TEST(AssimpSkin, HingeAndTipFollowTheirJointsAtEachFrame) {
  TempDir dir;
  const fs::path file = writeFile(dir / "strip.dae", skinnedStrip(false));
  sc::Scene scene = sc::Scene::load(file);
  const sc::Object& strip = objectNamed(scene, "strip");
  struct Case {
    double frame, angle;
  };
  // 30 frames per second (the file states no rate): frame 15 is half a second in.
  for (const Case& c : {Case{0, 0}, Case{15, -kPi / 4}, Case{30, -kPi / 2}}) {
    SCOPED_TRACE("frame " + std::to_string(c.frame));
    scene.setFrame(c.frame);
    const std::vector<sc::Vec3> world = scene.worldPositions(strip.instanceId);
    ASSERT_EQ(world.size(), strip.positions.size());
    for (std::size_t v = 0; v < world.size(); ++v) {
      const sc::Vec3& p = strip.positions[v];  // the rest place: the bind shape is the identity
      const sc::Vec3 hinged = onHinge(p, c.angle);
      // The hinge column's (0.25, 0.25) count as (0.5, 0.5); it lies on the axis, so both agree.
      const sc::Vec3 want = p.x < 1 ? onRoot(p) : hinged;
      expectNear(world[v], want, 1e-4f, "vertex at rest " + text(p));
    }
  }
  EXPECT_TRUE(strip.animated);
}

TEST(AssimpSkin, VerticesAtOnePlaceOnDifferentJointsStayApart) {
  // The pieces' vertices at x = 1.5 coincide at rest: merged, they would blend both joints.
  TempDir dir;
  const fs::path file = writeFile(dir / "split.dae", skinnedStrip(true));
  const sc::Scene scene = sc::Scene::load(file, atFrame(30));
  const sc::Object& strip = objectNamed(scene, "strip");
  const std::vector<sc::Vec3> world = scene.worldPositions(strip.instanceId);
  ASSERT_EQ(world.size(), strip.positions.size());
  int onTheLeft = 0, onTheRight = 0;
  for (std::size_t v = 0; v < world.size(); ++v) {
    const sc::Vec3& p = strip.positions[v];
    const bool left = near(world[v], onRoot(p), 1e-4f), right = near(world[v], onHinge(p, -kPi / 2), 1e-4f);
    EXPECT_TRUE(p.x < 1.5f   ? left
                : p.x > 1.5f ? right
                             : left || right)
        << "vertex at rest " << text(p) << " is at " << text(world[v]);
    if (p.x == 1.5f) onTheLeft += left, onTheRight += right;
  }
  EXPECT_GT(onTheLeft, 0);
  EXPECT_GT(onTheRight, 0);
}

TEST(AssimpSkin, ABoneThatNamesNoNodeIsAnErrorNamingTheFileAndTheBone) {
  TempDir dir;
  const fs::path file = writeFile(dir / "ghost.dae", skinnedStrip(false, {"root", "ghost"}));
  try {
    (void)sc::Scene::load(file);
    ADD_FAILURE() << "loaded";
  } catch (const sc::SceneError& e) {
    const std::string what = e.what();
    EXPECT_NE(what.find(file.string()), std::string::npos) << what;
    EXPECT_NE(what.find("\"ghost\""), std::string::npos) << what;
  }
}

// ---- morph targets ----

/// Two triangles of a sheet whose node stands at z = 5: (0,0,0) (1,0,0) (1,1,0) and
/// (1,0,0) (2,0,0) (1,1,0), the second with a control point of its own at (1, 1, 0). The blend
/// shape lifts the first triangle's (0,0,0) and (1,1,0) by 2 in z.
ts::FbxAnimatedScene liftingSheet() {
  ts::FbxAnimatedScene s;
  s.points = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1, 1, 0}, {2, 0, 0}};
  s.polygons = {{0, 1, 2}, {1, 4, 3}};
  s.meshTranslation = {0, 0, 5};
  s.shapeIndexes = {0, 2};
  s.shapeOffsets = {{0, 0, 2}, {0, 0, 2}};
  return s;
}

TEST(AssimpMorph, FbxBlendShapeFollowsItsWeightTrack) {
  struct Case {
    const char* name;
    bool animated;  ///< DeformPercent from 0 at frame 0 to 100 at frame 30; else 25, still
    double frame;
    float weight;
  };
  const Case cases[] = {
      {"start", true, 0, 0},
      {"half", true, 15, 0.5f},
      {"end", true, 30, 1},
      // Assimp reads such a channel's weight as 1 whatever the file says: a still sheet keeps its base shape.
      {"still", false, 0, 0},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ts::FbxAnimatedScene fbx = liftingSheet();
    if (c.animated)
      fbx.deformKeys = {{0, 0}, {30, 100}};
    else
      fbx.deformPercent = 25;
    const fs::path file = writeFile(dir / (std::string(c.name) + ".fbx"), ts::fbxAnimatedAscii(fbx));
    const sc::Scene scene = sc::Scene::load(file, atFrame(c.frame));
    const sc::Object& sheet = objectNamed(scene, "sheet");
    const std::vector<sc::Vec3> world = scene.worldPositions(sheet.instanceId);
    ASSERT_EQ(sheet.triangles.size(), 2u);
    for (std::size_t t = 0; t < 2; ++t)
      for (const std::uint32_t v : sheet.triangles[t]) {
        const sc::Vec3& p = sheet.positions[v];
        const bool lifted = t == 0 && !(p.x == 1 && p.y == 0);
        expectNear(world[v], {p.x, p.y, 5 + (lifted ? 2 * c.weight : 0.0f)}, 1e-4f,
                   "triangle " + std::to_string(t) + ", corner at rest " + text(p));
      }
  }
}

// ---- cameras on animated nodes ----

TEST(AssimpCamera, CameraMovesWithItsAnimatedNode) {
  // Both cameras go from (0, 0, 10) to (4, 0, 10) over two seconds, looking down -z. The FBX
  // camera looks down its node's +x, which its node turns to -z.
  ts::DaeScene dae;
  dae.meshes.push_back({"quad", {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}}, {{0, 1, 2}, {0, 2, 3}}});
  dae.cameras.push_back({"lens", 60, 1.5f});
  dae.nodes.push_back({"quad", {0, 0, 0}, {0, 1, 0, 0}, false, "geometry:quad", "", {}});
  dae.nodes.push_back({"eye", {0, 0, 10}, {0, 1, 0, 0}, false, "camera:lens", "", {}});
  dae.channels.push_back({"eye/location", {0, 2}, {0, 0, 10, 4, 0, 10}});
  ts::FbxAnimatedScene fbx = liftingSheet();
  fbx.cameraXKeys = {{0, 0}, {60, 4}};
  struct Case {
    const char* name;
    std::string file;
  };
  const Case cases[] = {{"dolly.dae", ts::collada(dae)}, {"dolly.fbx", ts::fbxAnimatedAscii(fbx)}};
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sc::Scene scene = sc::Scene::load(writeFile(dir / c.name, c.file));
    ASSERT_TRUE(scene.hasFileCamera());
    ASSERT_EQ(scene.cameras().size(), 1u);
    EXPECT_TRUE(scene.cameras()[0].animated);
    for (const double frame : {0.0, 30.0, 60.0}) {
      SCOPED_TRACE("frame " + std::to_string(frame));
      scene.setFrame(frame);
      const sc::Camera& cam = scene.camera();
      const float x = static_cast<float>(frame / 15);
      expectNear(cam.position(), {x, 0, 10}, 1e-4f, "position");
      expectNear(cam.cameraToWorld.vector({0, 0, -1}), {0, 0, -1}, 1e-5f, "forward");
      expectNear(cam.cameraToWorld.vector({0, 1, 0}), {0, 1, 0}, 1e-5f, "up");
      // One frame on, the camera is a fifteenth of a unit further (and still at the end).
      const float next = frame < 60 ? x + 1.0f / 15 : x;
      expectNear(cam.cameraToWorldNext.point({0, 0, 0}), {next, 0, 10}, 1e-4f, "next position");
      EXPECT_EQ(cam.moving, frame < 60);
    }
  }
}

// ---- 3D Studio ----

/// World space of the 3DS reader: the file's z-up coordinates turned to y up.
sc::Vec3 fromThreeDs(const ts::ThreeDsPoint& p) {
  return {p[0], p[2], -p[1]};
}

/// A large triangle in the file's ground plane around the origin, and a camera at (3, -10, 2)
/// looking at the origin.
ts::ThreeDsScene threeDsGround() {
  ts::ThreeDsScene s;
  s.meshes.push_back({"ground", {{-4, -4, 0}, {4, -4, 0}, {0, 4, 0}}, {{0, 1, 2}}, {}, {}});
  s.cameras.push_back({});
  s.cameras[0].position = {3, -10, 2};
  return s;
}

TEST(ThreeDsCamera, CameraStandsWhereTheFilePutsItAndSeesItsTarget) {
  struct Case {
    const char* name;
    bool keyframer;  ///< the keyframer lists the objects, the camera with one key of its place
  };
  TempDir dir;
  for (const Case& c : {Case{"editor.3ds", false}, Case{"keyframer.3ds", true}}) {
    SCOPED_TRACE(c.name);
    ts::ThreeDsScene s = threeDsGround();
    if (c.keyframer) s.cameras[0].positionKeys = {{0, s.cameras[0].position}};
    const sc::Scene scene = sc::Scene::load(writeFile(dir / c.name, ts::threeDsBinary(s)));
    ASSERT_TRUE(scene.hasFileCamera());
    const sc::Camera& cam = scene.camera();
    expectNear(cam.position(), fromThreeDs({3, -10, 2}), 1e-4f, "position");
    expectNear(cam.cameraToWorld.vector({0, 0, -1}), unit(fromThreeDs({-3, 10, -2})), 1e-5f, "forward");
    // The file's up is +z: the image's up has the world's y in it, and no sideways lean.
    const sc::Vec3 up = cam.cameraToWorld.vector({0, 1, 0});
    EXPECT_GT(up.y, 0.9f);
    EXPECT_NEAR(cam.cameraToWorld.vector({1, 0, 0}).y, 0, 1e-6f);
    const auto hit = centreHit(scene);
    ASSERT_TRUE(hit.has_value()) << "the image centre sees nothing";
    expectNear(hit->point, {0, 0, 0}, 1e-4f, "the target");
  }
}

TEST(ThreeDsCamera, MovingCameraFollowsItsTracksAndKeepsLookingAtItsTarget) {
  // From (3, -10, 2) at frame 0 to (-3, -10, 2) at frame 30, its target from the origin to (0, 1, 0).
  TempDir dir;
  ts::ThreeDsScene s = threeDsGround();
  s.cameras[0].positionKeys = {{0, {3, -10, 2}}, {30, {-3, -10, 2}}};
  s.cameras[0].targetKeys = {{0, {0, 0, 0}}, {30, {0, 1, 0}}};
  sc::Scene scene = sc::Scene::load(writeFile(dir / "moving.3ds", ts::threeDsBinary(s)));
  EXPECT_TRUE(scene.cameras().at(0).animated);
  for (const double frame : {0.0, 10.0, 30.0}) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    scene.setFrame(frame);
    const float f = static_cast<float>(frame / 30);
    const ts::ThreeDsPoint eye{3 - 6 * f, -10, 2}, target{0, f, 0};
    const sc::Camera& cam = scene.camera();
    expectNear(cam.position(), fromThreeDs(eye), 1e-4f, "position");
    EXPECT_GT(cam.cameraToWorld.vector({0, 1, 0}).y, 0.9f);
    const auto hit = centreHit(scene);
    ASSERT_TRUE(hit.has_value()) << "the image centre sees nothing";
    expectNear(hit->point, fromThreeDs(target), 1e-4f, "the target");
  }
}

TEST(ThreeDsKeyframer, KeysAreFramesAtThirtyPerSecond) {
  // An arm from the origin to (1, 0, 0) turns a quarter about the file's z over 180 frames.
  TempDir dir;
  ts::ThreeDsScene s = threeDsGround();
  s.meshes.push_back({"arm", {{0, 0, 0}, {1, 0, 0}, {0, 0.1f, 0}}, {{0, 1, 2}}, {}, {}});
  s.meshes[1].positionKeys = {{0, {0, 0, 0}}};
  s.meshes[1].rotationKeys = {{0, 0, {0, 0, 1}}, {180, static_cast<float>(kPi / 2), {0, 0, 1}}};
  s.lastFrame = 180;
  sc::Scene scene = sc::Scene::load(writeFile(dir / "turn.3ds", ts::threeDsBinary(s)));
  EXPECT_EQ(scene.frameRateSource(), "format");
  EXPECT_DOUBLE_EQ(scene.framesPerSecond(), 30);
  ASSERT_EQ(scene.animations().size(), 1u);
  EXPECT_NEAR(scene.animations()[0].lastFrame, 180, 1e-9);
  const sc::Object& arm = objectNamed(scene, "arm");
  std::size_t tipIndex = 0;
  while (tipIndex < arm.positions.size() && !near(arm.positions[tipIndex], {1, 0, 0}, 1e-6f)) ++tipIndex;
  ASSERT_LT(tipIndex, arm.positions.size());
  for (const double frame : {0.0, 90.0, 180.0}) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    scene.setFrame(frame);
    // The tip's turn about the world's y (the file's z), whichever way the reader turns it.
    const sc::Vec3 tip = scene.worldPositions(arm.instanceId).at(tipIndex);
    const double angle = frame / 180 * kPi / 2;
    EXPECT_NEAR(tip.x, std::cos(angle), 1e-4);
    EXPECT_NEAR(std::fabs(tip.z), std::sin(angle), 1e-4);
    EXPECT_NEAR(tip.y, 0, 1e-5);
  }
}

}  // namespace
}  // namespace rt
