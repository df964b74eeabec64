// The surface a glTF mesh shows when its file gives no normals or unusable ones: the faces' own
// normals, with every vertex attribute following the vertices copied for them; meshes whose
// triangles all name missing vertices; glTF 1.0 files.
#include "Fixture.h"

#include <fstream>
#include <limits>

namespace rt {
namespace {

/// A unit cube on the origin whose eight corners are shared by the faces around them, without
/// normals: vertex i is at (i & 1, i & 2, i & 4) - 0.5; UV set 0 is (x, z) + 0.5.
ts::Mesh sharedCube() {
  ts::Mesh m;
  m.name = "cube";
  m.uvSets.resize(1);
  for (int i = 0; i < 8; ++i) {
    const float x = (i & 1) ? 0.5f : -0.5f, y = (i & 2) ? 0.5f : -0.5f, z = (i & 4) ? 0.5f : -0.5f;
    m.positions.push_back({x, y, z});
    m.uvSets[0].push_back({x + 0.5f, z + 0.5f});
  }
  // Each face counter-clockwise seen from outside.
  const std::uint32_t quads[6][4] = {{0, 4, 6, 2}, {1, 3, 7, 5}, {0, 1, 5, 4},
                                     {2, 6, 7, 3}, {0, 2, 3, 1}, {4, 5, 7, 6}};
  for (const auto& q : quads) m.indices.insert(m.indices.end(), {q[0], q[1], q[2], q[0], q[2], q[3]});
  return m;
}

struct Face {
  const char* name;
  sc::Vec3 normal;
};
const Face kFaces[] = {{"-x", {-1, 0, 0}}, {"+x", {1, 0, 0}},  {"-y", {0, -1, 0}},
                       {"+y", {0, 1, 0}},  {"-z", {0, 0, -1}}, {"+z", {0, 0, 1}}};

float axis(const sc::Vec3& v, int a) {
  return a == 0 ? v.x : a == 1 ? v.y : v.z;
}
void setAxis(sc::Vec3& v, int a, float value) {
  (a == 0 ? v.x : a == 1 ? v.y : v.z) = value;
}

void expectNear(const sc::Vec3& got, const sc::Vec3& want, float tolerance, const std::string& what) {
  EXPECT_NEAR(got.x, want.x, tolerance) << what;
  EXPECT_NEAR(got.y, want.y, tolerance) << what;
  EXPECT_NEAR(got.z, want.z, tolerance) << what;
}

/// Casts at two points of each face of the box `centre` +- `half` (one in each of the face's
/// triangles, off their shared diagonal and off the face's centre) and expects the face's
/// normal there; returns the hits.
std::vector<sc::Hit> expectFaceNormals(const sc::Scene& scene, const sc::Vec3& centre, const sc::Vec3& half) {
  std::vector<sc::Hit> hits;
  for (const Face& f : kFaces) {
    int a = 0;
    while (axis(f.normal, a) == 0) ++a;
    const int u = (a + 1) % 3, v = (a + 2) % 3;
    for (const auto& [su, sv] : {std::pair{0.6f, -0.3f}, std::pair{-0.4f, 0.7f}}) {
      sc::Vec3 target = centre;
      setAxis(target, a, axis(centre, a) + axis(f.normal, a) * axis(half, a));
      setAxis(target, u, axis(centre, u) + su * axis(half, u));
      setAxis(target, v, axis(centre, v) + sv * axis(half, v));
      sc::Ray ray;
      ray.org = {target.x + 5 * f.normal.x, target.y + 5 * f.normal.y, target.z + 5 * f.normal.z};
      ray.dir = {-f.normal.x, -f.normal.y, -f.normal.z};
      sc::Hit hit;
      const std::string what = std::string(f.name) + " at " + std::to_string(su) + ", " + std::to_string(sv);
      if (!scene.intersect(ray, hit)) {
        ADD_FAILURE() << "no hit on " << what;
        continue;
      }
      expectNear(hit.point, target, 1e-4f, what);
      expectNear(hit.normal, f.normal, 1e-5f, what);
      hits.push_back(hit);
    }
  }
  return hits;
}

TEST(GltfFlatNormals, ACubeWithoutNormalsShowsEachFaceWithItsOwnNormalAndItsUvs) {
  TempDir dir;
  ts::GltfWriter w;
  w.addNode({"cube", w.addMesh(sharedCube())});
  w.writeGlb(dir / "cube.glb");
  const sc::Scene scene = sc::Scene::load(dir / "cube.glb");
  for (const sc::Hit& hit : expectFaceNormals(scene, {0, 0, 0}, {0.5f, 0.5f, 0.5f})) {
    // The copies a corner gets for its faces keep its texture coordinates (v runs downwards here).
    const sc::Vec3 uv = scene.uvAt(hit, 0);
    EXPECT_NEAR(uv.x, hit.point.x + 0.5f, 1e-5f);
    EXPECT_NEAR(uv.y, 1.0f - (hit.point.z + 0.5f), 1e-5f);
  }
}

TEST(GltfFlatNormals, SkinAndMorphTargetsFollowTheCopiedVertices) {
  // The cube on a joint at x = 2, its top lifted 1 by a morph target at full weight: a copy that
  // lost its influences would stay with the mesh's node far off, one that lost its offset would
  // stay down.
  TempDir dir;
  ts::GltfWriter w;
  ts::Mesh m = sharedCube();
  m.joints0.assign(m.positions.size(), {0, 0, 0, 0});
  m.weights0.assign(m.positions.size(), {1, 0, 0, 0});
  ts::MorphTarget lift;
  for (const ts::Float3& p : m.positions) lift.positions.push_back({0, p[1] > 0 ? 1.0f : 0.0f, 0});
  m.targets = {lift};
  m.weights = {1};
  const int mesh = w.addMesh(m);
  ts::Node joint("joint");
  joint.translation = {2, 0, 0};
  const int j = w.addNode(joint);
  ts::Node body("body", mesh);
  body.translation = {5, 5, 5};
  body.skin = w.addSkin({"", {j}, {}, -1});
  w.addNode(body);
  w.writeGltf(dir / "rig.gltf");
  const sc::Scene scene = sc::Scene::load(dir / "rig.gltf");
  expectFaceNormals(scene, {2, 0.5f, 0}, {0.5f, 1, 0.5f});
}

TEST(GltfFlatNormals, UnusableNormalsInTheFileGiveWayToTheFaceNormalAndTheRestStayExact) {
  struct Case {
    const char* name;
    float bad;  ///< the value of each component of the top face's normals
  };
  for (const Case& c : {Case{"zero.gltf", 0.0f}, Case{"nan.gltf", std::numeric_limits<float>::quiet_NaN()},
                        Case{"inf.gltf", std::numeric_limits<float>::infinity()}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ts::Mesh m = ts::box(1, 1, 1);
    // The +x face leans its normals on purpose: the file's own numbers must survive as they are.
    for (int v = 4; v < 8; ++v) m.normals[static_cast<std::size_t>(v)] = {0.6f, 0, 0.8f};
    for (int v = 12; v < 16; ++v) m.normals[static_cast<std::size_t>(v)] = {c.bad, c.bad, c.bad};  // +y
    ts::GltfWriter w;
    w.addNode({"box", w.addMesh(m)});
    w.writeGltf(dir / c.name);
    const sc::Scene scene = sc::Scene::load(dir / c.name);
    const sc::Object& o = scene.objects()[0];
    EXPECT_EQ(o.positions.size(), m.positions.size());  // both top triangles face up: one set of corners
    for (std::size_t v = 0; v < m.normals.size(); ++v) {
      if (v >= 12 && v < 16) continue;
      EXPECT_EQ(o.normals[v].x, m.normals[v][0]) << v;
      EXPECT_EQ(o.normals[v].y, m.normals[v][1]) << v;
      EXPECT_EQ(o.normals[v].z, m.normals[v][2]) << v;
    }
    sc::Hit hit;
    ASSERT_TRUE(scene.intersect({{0.2f, 5, -0.3f}, {0, -1, 0}}, hit));
    expectNear(hit.normal, {0, 1, 0}, 1e-6f, "top");
    ASSERT_TRUE(scene.intersect({{5, 0.2f, -0.3f}, {-1, 0, 0}}, hit));
    expectNear(hit.normal, {0.6f, 0, 0.8f}, 1e-6f, "leaning side");
    // One warning for the mesh, naming the file and the mesh.
    ASSERT_EQ(scene.warnings().size(), 1u);
    EXPECT_NE(scene.warnings()[0].find(c.name), std::string::npos) << scene.warnings()[0];
    EXPECT_NE(scene.warnings()[0].find("\"box\""), std::string::npos) << scene.warnings()[0];
  }
}

TEST(GltfFlatNormals, AFileWithNormalsKeepsThemBitForBit) {
  TempDir dir;
  const ts::Mesh m = ts::sphere(1, 24, 12);
  ts::GltfWriter w;
  w.addNode({"ball", w.addMesh(m)});
  w.writeGlb(dir / "ball.glb");
  const sc::Scene scene = sc::Scene::load(dir / "ball.glb");
  const sc::Object& o = scene.objects()[0];
  ASSERT_EQ(o.normals.size(), m.normals.size());
  for (std::size_t v = 0; v < m.normals.size(); ++v) {
    EXPECT_EQ(o.normals[v].x, m.normals[v][0]) << v;
    EXPECT_EQ(o.normals[v].y, m.normals[v][1]) << v;
    EXPECT_EQ(o.normals[v].z, m.normals[v][2]) << v;
  }
}

std::string loadError(const fs::path& file) {
  try {
    (void)sc::Scene::load(file);
  } catch (const sc::SceneError& e) {
    return e.what();
  }
  return "loaded";
}

TEST(GltfRefusedFiles, OneMessageNamingTheFileAndWhatIsWrong) {
  TempDir dir;
  {
    ts::Mesh m = sharedCube();
    m.name = "astray";
    for (auto& i : m.indices) i += 8;  // every corner beyond the eight vertices
    ts::GltfWriter w;
    w.addNode({"cube", w.addMesh(m)});
    w.writeGlb(dir / "astray.glb");
  }
  // glTF 1.0 as it says, and as its layout shows (objects by name where 2.0 has lists).
  std::ofstream(dir / "old.gltf") << R"({"asset": {"version": "1.0"}, "nodes": {}, "scenes": {}})";
  std::ofstream(dir / "layout.gltf")
      << R"({"asset": {}, "scene": "s", "scenes": {"s": {"nodes": ["n"]}}, "nodes": {"n": {"meshes": ["m"]}}})";
  {
    const std::string json = R"({"asset": {"version": "1.0"}})";
    std::string glb = "glTF";
    auto u32 = [&](std::uint32_t v) {
      for (int k = 0; k < 4; ++k) glb.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
    };
    u32(1);
    u32(static_cast<std::uint32_t>(20 + json.size()));
    u32(static_cast<std::uint32_t>(json.size()));
    u32(0);  // glTF 1.0 binary: content format 0, JSON
    glb += json;
    std::ofstream(dir / "old.glb", std::ios::binary) << glb;
  }
  struct Case {
    const char* file;
    const char* says;
  };
  const Case cases[] = {
      {"astray.glb", "mesh \"astray\""},
      {"old.gltf", "glTF 1.0 is not supported; convert to glTF 2.0"},
      {"layout.gltf", "glTF 1.0 is not supported; convert to glTF 2.0"},
      {"old.glb", "glTF 1.0 is not supported; convert to glTF 2.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string what = loadError(dir / c.file);
    EXPECT_NE(what.find((dir / c.file).string()), std::string::npos) << what;
    EXPECT_NE(what.find(c.says), std::string::npos) << what;
  }
  EXPECT_NE(loadError(dir / "astray.glb").find("the scene holds no triangles"), std::string::npos);
}

TEST(GltfRefusedFiles, AMeshWithEveryCornerOutOfRangeIsLeftOutBesideGoodOnes) {
  TempDir dir;
  ts::Mesh astray = sharedCube();
  astray.name = "astray";
  for (auto& i : astray.indices) i += 8;
  ts::GltfWriter w;
  w.addNode({"lost", w.addMesh(astray)});
  w.addNode({"floor", w.addMesh(ts::plane(2, 2))});
  w.writeGlb(dir / "mixed.glb");
  const sc::Scene scene = sc::Scene::load(dir / "mixed.glb");
  ASSERT_EQ(scene.objects().size(), 1u);
  EXPECT_EQ(scene.objects()[0].name, "floor");
  ASSERT_EQ(scene.warnings().size(), 1u);
  EXPECT_NE(scene.warnings()[0].find("\"astray\" is left out"), std::string::npos) << scene.warnings()[0];
}

}  // namespace
}  // namespace rt
