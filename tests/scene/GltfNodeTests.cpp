// A glTF node's transform as the objects and the cameras under it take it: one transform, in
// double precision, whichever of them a node holds; the cameras' projections as the file gives
// them, with the defaults of what it leaves out; cameras found by the walk that places the meshes,
// and kept when the meshes are left to the other importer.
#include "Fixture.h"

#include <nlohmann/json.hpp>

#include <functional>

namespace rt {
namespace {

/// A .gltf of the writer's scene (buffer embedded) whose document `edit` changes first.
fs::path writeEdited(const fs::path& file, const ts::GltfWriter& w,
                     const std::function<void(nlohmann::json&)>& edit = {}) {
  std::vector<std::uint8_t> bin;
  nlohmann::json doc = w.document(bin);
  doc["buffers"][0]["uri"] = "data:application/octet-stream;base64," + ts::GltfWriter::base64(bin);
  if (edit) edit(doc);
  return writeFile(file, doc.dump());
}

/// Rotation by the unit quaternion (x, y, z, w), worked out in long double.
std::array<std::array<long double, 3>, 3> rotationOf(const std::array<float, 4>& q) {
  long double x = q[0], y = q[1], z = q[2], w = q[3];
  const long double n = std::sqrt(x * x + y * y + z * z + w * w);
  x /= n, y /= n, z /= n, w /= n;
  return {{{1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)},
           {2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)},
           {2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)}}};
}

/// translation * rotation * scale of a node, in long double.
std::array<std::array<long double, 4>, 4> localOf(const ts::Node& n) {
  const auto r = rotationOf(n.rotation);
  std::array<std::array<long double, 4>, 4> m{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) m[i][j] = r[i][j] * n.scale[j];
    m[i][3] = n.translation[i];
  }
  m[3][3] = 1;
  return m;
}

std::array<std::array<long double, 4>, 4> product(const std::array<std::array<long double, 4>, 4>& a,
                                                  const std::array<std::array<long double, 4>, 4>& b) {
  std::array<std::array<long double, 4>, 4> m{};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      for (int k = 0; k < 4; ++k) m[i][j] += a[i][k] * b[k][j];
  return m;
}

TEST(GltfNodeTransform, AMeshAndACameraUnderOneNodeTakeOneTransformInDoublePrecision) {
  // A turned, scaled parent over a mesh node and a camera node with the same local transform:
  // rotations whose matrices are not exact in single precision.
  ts::GltfWriter w;
  ts::Node rig("rig");
  rig.translation = {1.25f, -2.5f, 0.75f};
  rig.rotation = {0.1830127f, 0.5f, -0.1830127f, 0.8274f};
  rig.scale = {1.5f, 0.75f, 1.25f};
  const int parent = w.addNode(rig);
  ts::Node local("shape", w.addMesh(ts::sphere(1, 16, 8)));
  local.translation = {0.3f, 4.0f, -7.0f};
  local.rotation = {-0.2f, 0.1f, 0.05f, 0.97f};
  local.scale = {1, 1, 1};
  w.addNode(local, parent);
  ts::Node eye = local;
  eye.name = "eye";
  eye.mesh = -1;
  eye.camera = w.addCamera({0.6f, 1.5f, 0.1f, 100.0f});
  w.addNode(eye, parent);
  TempDir dir;
  const sc::Scene scene = sc::Scene::load(writeEdited(dir / "rig.gltf", w));
  ASSERT_EQ(scene.objects().size(), 1u);
  const sc::Mat4& object = scene.objects()[0].objectToWorld;
  const sc::Mat4& camera = scene.camera().cameraToWorld;
  const auto want = product(localOf(rig), localOf(local));
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      EXPECT_EQ(object.m[i][j], camera.m[i][j]) << i << "," << j;
      // Single-precision arithmetic on the way would be off by about 1e-7.
      EXPECT_NEAR(object.m[i][j], static_cast<double>(want[i][j]), 1e-13) << i << "," << j;
    }
}

TEST(GltfNodeTransform, AMatrixKeepsItsNumbersAsTheFileGivesThem) {
  ts::GltfWriter w;
  w.addNode({"shape", w.addMesh(ts::sphere(1, 16, 8))});
  ts::Node eye("eye");
  eye.camera = w.addCamera({0.6f, 1.5f, 0.1f, 100.0f});
  w.addNode(eye);
  // Column-major: a shear and a translation that single precision cannot hold.
  const nlohmann::json matrix = {1, 0.1, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.3, -2.7, 5.1, 1};
  TempDir dir;
  const sc::Scene scene = sc::Scene::load(writeEdited(dir / "matrix.gltf", w, [&](nlohmann::json& d) {
    for (auto& node : d["nodes"]) {
      for (const char* key : {"translation", "rotation", "scale"}) node.erase(key);
      node["matrix"] = matrix;
    }
  }));
  for (const sc::Mat4* m : {&scene.objects()[0].objectToWorld, &scene.camera().cameraToWorld}) {
    EXPECT_EQ(m->m[1][0], 0.1);
    EXPECT_EQ(m->m[0][3], 0.3);
    EXPECT_EQ(m->m[1][3], -2.7);
    EXPECT_EQ(m->m[2][3], 5.1);
  }
}

TEST(GltfCameras, ACameraListedBeforeItsParentInAFileWithoutScenesStandsUnderIt) {
  // No scene: the roots are the nodes without a parent, and the camera is found below its parent
  // whatever the order of the list.
  ts::GltfWriter w;
  w.addNode({"ground", w.addMesh(ts::plane(4, 4))});
  w.addCamera({0.6f, 1.5f, 0.1f, 100.0f});
  TempDir dir;
  const sc::Scene scene = sc::Scene::load(writeEdited(dir / "order.gltf", w, [](nlohmann::json& d) {
    d.erase("scene");
    d.erase("scenes");
    d["nodes"] = nlohmann::json::parse(R"([{"name":"eye","camera":0,"translation":[0,0,5]},
      {"name":"rig","translation":[10,0,0],"children":[0]},{"name":"ground","mesh":0}])");
  }));
  ASSERT_TRUE(scene.hasFileCamera());
  EXPECT_EQ(scene.camera().source, "eye");
  const sc::Vec3 p = scene.camera().position();
  EXPECT_EQ(p.x, 10);
  EXPECT_EQ(p.z, 5);
}

TEST(GltfCameras, ProjectionsAsTheFileGivesThemAndTheDefaultsOfWhatItLeavesOut) {
  struct Case {
    const char* camera;
    bool orthographic;
    double aspect, znear, zfar, ymag;
  };
  const Case cases[] = {
      {R"({"type":"perspective","perspective":{"yfov":0.6,"znear":0.1}})", false, 1.5, 0.1, 1e5, 1},
      {R"({"type":"perspective","perspective":{"yfov":0.6,"znear":0.2,"aspectRatio":2,"zfar":50}})", false, 2,
       0.2, 50, 1},
      // xmag and ymag are half the view's width and height, whatever their sign.
      {R"({"type":"orthographic","orthographic":{"xmag":-3,"ymag":2,"znear":0,"zfar":9}})", true, 1.5, 0, 9,
       2},
  };
  ts::GltfWriter w;
  w.addNode({"ground", w.addMesh(ts::plane(4, 4))});
  ts::Node eye("eye");
  eye.translation = {0, 1, 6};
  eye.camera = w.addCamera({0.6f, 1.5f, 0.1f, 100.0f});
  w.addNode(eye);
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.camera);
    const sc::Scene scene = sc::Scene::load(writeEdited(dir / "camera.gltf", w, [&](nlohmann::json& d) {
      d["cameras"][0] = nlohmann::json::parse(c.camera);
    }));
    const sc::Camera& cam = scene.camera();
    EXPECT_EQ(cam.orthographic, c.orthographic);
    EXPECT_EQ(cam.aspect, c.aspect);
    EXPECT_EQ(cam.znear, c.znear);
    EXPECT_EQ(cam.zfar, c.zfar);
    if (c.orthographic) {
      EXPECT_EQ(cam.ymag, c.ymag);
    }
  }
}

TEST(GltfCameras, KeptWhenTheMeshesAreLeftToTheOtherImporter) {
  // A file that names a mesh compression goes to the other importer for its meshes; its cameras
  // still come from the file's own numbers.
  ts::GltfWriter w;
  w.addNode({"ground", w.addMesh(ts::plane(4, 4))});
  ts::Node eye("eye");
  eye.translation = {0.5f, 1.25f, 6};
  eye.rotation = {-0.1f, 0, 0, 0.995f};
  eye.camera = w.addCamera({0.6f, 1.5f, 0.1f, 100.0f});
  w.addNode(eye);
  TempDir dir;
  const sc::Scene own = sc::Scene::load(writeEdited(dir / "own.gltf", w));
  const sc::Scene other = sc::Scene::load(writeEdited(dir / "other.gltf", w, [](nlohmann::json& d) {
    d["extensionsUsed"] = {"KHR_draco_mesh_compression"};
  }));
  ASSERT_TRUE(other.hasFileCamera());
  EXPECT_EQ(other.camera().source, "eye");
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      EXPECT_EQ(other.camera().cameraToWorld.m[i][j], own.camera().cameraToWorld.m[i][j]);
}

TEST(GltfCameras, ADracoFileIsReadWithTheCameraOfItsOwnNumbers) {
  // A box of 8 vertices and 12 triangles, encoded by draco_encoder -cl 0 -qp 0. Its primitive's
  // accessors have no bufferView, as the extension allows: the meshes come from the other
  // importer's decoder and the camera from the file's own numbers.
  const std::string box =
      "RFJBQ08CAgEAAAAMCAEAAQIAAwEEBQYEBgcAAgUABQQDBwYDBgEABAcABwMCAQYCBgUBAQAJAwAAAAAAgL8AAIC/"
      "AACAvwAAgD8AAIA/AACAvwAAgD8AAIC/AACAvwAAgL8AAIA/AACAvwAAgL8AAIC/AACAPwAAgD8AAIC/AACAPwAA"
      "gD8AAIA/AACAPwAAgL8AAIA/AACAPw==";
  nlohmann::json doc = {
      {"asset", {{"version", "2.0"}}},
      {"extensionsUsed", {"KHR_draco_mesh_compression"}},
      {"extensionsRequired", {"KHR_draco_mesh_compression"}},
      {"buffers", {{{"byteLength", 154}, {"uri", "data:application/octet-stream;base64," + box}}}},
      {"bufferViews", {{{"buffer", 0}, {"byteLength", 154}}}},
      {"accessors",
       {{{"componentType", 5123}, {"count", 36}, {"type", "SCALAR"}},
        {{"componentType", 5126},
         {"count", 8},
         {"type", "VEC3"},
         {"min", {-1, -1, -1}},
         {"max", {1, 1, 1}}}}},
      {"meshes",
       {{{"primitives",
          {{{"attributes", {{"POSITION", 1}}},
            {"indices", 0},
            {"extensions",
             {{"KHR_draco_mesh_compression", {{"bufferView", 0}, {"attributes", {{"POSITION", 0}}}}}}}}}}}}},
      {"cameras", {{{"type", "perspective"}, {"perspective", {{"yfov", 0.5}, {"znear", 0.1}}}}}},
      {"nodes", {{{"mesh", 0}}, {{"name", "eye"}, {"camera", 0}, {"translation", {0, 0, 5}}}}},
      {"scenes", {{{"nodes", {0, 1}}}}},
      {"scene", 0},
  };
  TempDir dir;
  const sc::Scene scene = sc::Scene::load(writeFile(dir / "box.gltf", doc.dump()));
  ASSERT_EQ(scene.objects().size(), 1u);
  EXPECT_EQ(scene.objects()[0].triangles.size(), 12u);
  ASSERT_TRUE(scene.hasFileCamera());
  EXPECT_EQ(scene.camera().source, "eye");
  EXPECT_NEAR(scene.camera().yfov, 0.5, 1e-9);
  // Down the camera's axis, the box's near face at z = 1.
  sc::Hit hit;
  ASSERT_TRUE(scene.intersect({{0.1f, 0.2f, 5}, {0, 0, -1}}, hit));
  EXPECT_NEAR(hit.point.z, 1.0f, 1e-6);
}

}  // namespace
}  // namespace rt
