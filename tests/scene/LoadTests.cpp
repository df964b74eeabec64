// What loading does beyond the importer: normals for meshes without usable ones, triangles
// without area dropped, bad data named, and the figures of the load.
#include "Fixture.h"

#include <fstream>
#include <functional>
#include <limits>

namespace rt {
namespace {

sc::Vec3 unit(float x, float y, float z) {
  const float l = std::sqrt(x * x + y * y + z * z);
  return {x / l, y / l, z / l};
}

/// Two triangles folded along their shared edge b-c: a flat one facing +z and one facing
/// (-1, -1, 1). Vertices a, b, c, d; then whatever `extra` adds.
ts::Mesh roof() {
  ts::Mesh m;
  m.name = "roof";
  m.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 1}};
  m.indices = {0, 1, 2, 1, 3, 2};
  return m;
}

void expectNear(const sc::Vec3& got, const sc::Vec3& want) {
  EXPECT_NEAR(got.x, want.x, 1e-5f);
  EXPECT_NEAR(got.y, want.y, 1e-5f);
  EXPECT_NEAR(got.z, want.z, 1e-5f);
}

TEST(SceneLoad, MeshesWithoutUsableNormalsGetTheirFacesOwnNormals) {
  const sc::Vec3 flat{0, 0, 1}, slope = unit(-1, -1, 1);
  struct Case {
    const char* name;
    bool nanNormal;  ///< false: the file has no normals; true: it has some, one of them not a number
  };
  for (const Case& c : {Case{"none.glb", false}, Case{"nan.glb", true}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ts::Mesh m = roof();
    if (c.nanNormal)
      m.normals = {{0, 0, 1}, {0, 0, 1}, {std::numeric_limits<float>::quiet_NaN(), 0, 0}, {0, 0, 1}};
    ts::GltfWriter w;
    w.addNode({"roof", w.addMesh(m)});
    w.writeGlb(dir / c.name);
    const sc::Scene scene = sc::Scene::load(dir / c.name);
    ASSERT_EQ(scene.objects().size(), 1u);
    // The edge b-c is on both faces: a vertex there without a normal of its own is copied, so
    // that each face has its own; b keeps the file's normal where it has one.
    const sc::Object& o = scene.objects()[0];
    ASSERT_EQ(o.triangles.size(), 2u);
    EXPECT_EQ(o.positions.size(), c.nanNormal ? 5u : 6u);
    for (std::size_t t = 0; t < 2; ++t)
      for (int k = 0; k < 3; ++k) {
        const std::uint32_t v = o.triangles[t][k];
        SCOPED_TRACE("triangle " + std::to_string(t) + ", vertex " + std::to_string(v));
        const bool own = c.nanNormal && v != 2 && v < 4;
        expectNear(o.normals[v], own || t == 0 ? flat : slope);
        const auto& p = m.positions[m.indices[3 * t + static_cast<std::size_t>(k)]];
        expectNear(o.positions[v], {p[0], p[1], p[2]});
      }
  }
}

TEST(SceneLoad, TrianglesWithoutAreaOrWithAMissingCornerAreDropped) {
  TempDir dir;
  ts::Mesh m = roof();
  m.normals.assign(4, {0, 0, 1});  // the file's own: no vertex is copied for a face's normal
  // Two that repeat a corner, one that names a vertex the mesh does not have, one more good one.
  m.indices.insert(m.indices.end(), {0, 0, 3, 2, 3, 2, 0, 9, 1, 0, 3, 2});
  ts::GltfWriter w;
  w.addNode({"roof", w.addMesh(m)});
  w.writeGlb(dir / "spoilt.glb");
  const sc::Scene scene = sc::Scene::load(dir / "spoilt.glb");
  const std::vector<std::array<std::uint32_t, 3>> kept = {{0, 1, 2}, {1, 3, 2}, {0, 3, 2}};
  EXPECT_EQ(scene.objects()[0].triangles, kept);  // the good ones keep their order
}

TEST(SceneLoad, AVertexThatIsNotANumberIsNamedWithTheFile) {
  TempDir dir;
  ts::Mesh m = roof();
  m.positions[1][1] = std::numeric_limits<float>::infinity();
  ts::GltfWriter w;
  w.addNode({"roof", w.addMesh(m)});
  w.writeGlb(dir / "inf.glb");
  try {
    (void)sc::Scene::load(dir / "inf.glb");
    ADD_FAILURE() << "loaded";
  } catch (const sc::SceneError& e) {
    const std::string what = e.what();
    EXPECT_NE(what.find("inf.glb"), std::string::npos) << what;
    EXPECT_NE(what.find("not a number"), std::string::npos) << what;
  }
}

/// A .gltf of one mesh whose document `edit` changes first (buffer embedded).
void writeEdited(const fs::path& file, const ts::GltfWriter& w,
                 const std::function<void(nlohmann::json&)>& edit) {
  std::vector<std::uint8_t> bin;
  nlohmann::json doc = w.document(bin);
  doc["buffers"][0]["uri"] = "data:application/octet-stream;base64," + ts::GltfWriter::base64(bin);
  edit(doc);
  std::ofstream(file) << doc.dump();
}

TEST(SceneLoad, StripsAndFansBecomeTheirTriangles) {
  ts::Mesh quad;
  quad.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
  quad.indices = {0, 1, 2, 3};
  quad.normals.assign(4, {0, 0, 1});  // the file's own: no vertex is copied for a face's normal
  ts::GltfWriter w;
  w.addNode({"quad", w.addMesh(quad)});
  using Tris = std::vector<std::array<std::uint32_t, 3>>;
  struct Case {
    int mode;
    Tris triangles;
  };
  for (const Case& c : {Case{5, {{0, 1, 2}, {1, 3, 2}}}, Case{6, {{1, 2, 0}, {2, 3, 0}}}}) {
    SCOPED_TRACE(c.mode);
    TempDir dir;
    writeEdited(dir / "q.gltf", w,
                [&](nlohmann::json& d) { d["meshes"][0]["primitives"][0]["mode"] = c.mode; });
    const sc::Scene scene = sc::Scene::load(dir / "q.gltf");
    EXPECT_EQ(scene.objects()[0].triangles, c.triangles);
  }
}

TEST(SceneLoad, BrokenGltfStructureIsNamedWithTheFile) {
  ts::GltfWriter w;
  const int a = w.addNode({"a", w.addMesh(roof())});
  w.addNode({"b", w.addMesh(roof())}, a);
  struct Case {
    const char* name;
    void (*edit)(nlohmann::json&);
  };
  const Case cases[] = {
      {"cycle.gltf", [](nlohmann::json& d) { d["nodes"][1]["children"] = {0}; }},
      {"overrun.gltf", [](nlohmann::json& d) { d["accessors"][0]["count"] = 400; }},
      {"nomesh.gltf", [](nlohmann::json& d) { d["nodes"][0]["mesh"] = 7; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    writeEdited(dir / c.name, w, c.edit);
    try {
      (void)sc::Scene::load(dir / c.name);
      ADD_FAILURE() << "loaded";
    } catch (const sc::SceneError& e) {
      EXPECT_NE(std::string(e.what()).find(c.name), std::string::npos) << e.what();
    }
  }
}

TEST(SceneLoad, FiguresCountWhatTheSceneKeeps) {
  TempDir dir;
  ts::GltfWriter w;
  w.addNode({"ball", w.addMesh(ts::sphere(1, 32, 16))});
  w.writeGlb(dir / "ball.glb");
  sc::Scene scene = sc::Scene::load(dir / "ball.glb");
  const sc::LoadStats& st = scene.loadStats();
  const sc::Object& o = scene.objects()[0];
  EXPECT_EQ(st.indexBytes, o.triangles.size() * 12);
  // Object-space positions and normals, world-space shading vertices, one UV set.
  EXPECT_EQ(st.vertexBytes, o.positions.size() * (12 + 12 + 24 + 12));
  EXPECT_GT(st.bvhBytes, 0u);
  EXPECT_GT(st.readSeconds, 0);
  EXPECT_GT(st.bvhSeconds, 0);
  EXPECT_GE(st.convertSeconds, 0);

  // A commit of a scene built in code counts its own build only.
  scene.commit();
  EXPECT_EQ(scene.loadStats().readSeconds, 0);
  EXPECT_EQ(scene.loadStats().indexBytes, st.indexBytes);
}

TEST(SceneLoad, AnObjectAddedAfterACommitIsCastOnlyAfterTheNextOne) {
  sc::Scene scene;
  sc::Object o;
  o.positions = {{-1, -1, 0}, {1, -1, 0}, {0, 1, 0}};
  o.triangles = {{0, 1, 2}};
  scene.addObject(o);
  scene.commit();
  ASSERT_NE(scene.nativeHandle(), nullptr);
  // The BVH reads the objects' own arrays, which the next object may move.
  for (int i = 0; i < 64; ++i) scene.addObject(o);
  EXPECT_EQ(scene.nativeHandle(), nullptr);
  EXPECT_EQ(scene.castGeometry(), nullptr);
  scene.commit();
  sc::Ray ray;
  ray.org = {0, 0, 5};
  ray.dir = {0, 0, -1};
  sc::Hit hit;
  ASSERT_TRUE(scene.intersect(ray, hit));
  EXPECT_NEAR(hit.dist, 5, 1e-5);
}

}  // namespace
}  // namespace rt
