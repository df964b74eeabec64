// Scenes as DCC applications export them and as damaged or extreme files make them: FBX cameras
// and frame rates against the file's own numbers, deep and cyclic glTF hierarchies, importer
// failures, and geometry or cameras beyond what the ray caster traces.
#include "Fixture.h"

#include <quorvane/testsupport/Fbx.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>

namespace rt {
namespace {

double degrees(double radians) {
  return radians * 180 / kPi;
}

TEST(FbxScene, CameraHasTheFileFieldOfViewAspectAndPlace) {
  TempDir dir;
  ts::FbxScene fbx;
  fbx.fieldOfViewDegrees = 54.4;
  fbx.aspectWidth = 640;
  fbx.aspectHeight = 480;
  const sc::Scene scene = sc::Scene::load(writeFile(dir / "cam.fbx", ts::fbxAscii(fbx)));
  ASSERT_TRUE(scene.hasFileCamera());
  const sc::Camera& cam = scene.camera();
  EXPECT_NEAR(degrees(cam.xfov()), 54.4, 1e-4);
  EXPECT_NEAR(cam.aspect, 4.0 / 3.0, 1e-6);
  const sc::Vec3 p = cam.position();
  EXPECT_NEAR(p.z, 10, 1e-5);
  const sc::Vec3 f = cam.cameraToWorld.vector({0, 0, -1});
  EXPECT_NEAR(f.z, -1, 1e-5);
}

/// A 3DS file of one triangle and a camera at (0, -10, 0) looking at the origin with a lens in mm.
std::string threeDsWithCamera(float lens) {
  auto chunk = [](std::uint16_t id, const std::string& data) {
    std::string c(6, '\0');
    const std::uint32_t length = static_cast<std::uint32_t>(6 + data.size());
    std::memcpy(c.data(), &id, 2);
    std::memcpy(c.data() + 2, &length, 4);
    return c + data;
  };
  auto floats = [](std::initializer_list<float> values) {
    std::string out;
    for (float v : values) out.append(reinterpret_cast<const char*>(&v), 4);
    return out;
  };
  const std::string vertices = chunk(0x4110, std::string("\3\0", 2) + floats({0, 0, 0, 1, 0, 0, 0, 1, 0}));
  const std::string faces = chunk(0x4120, std::string("\1\0\0\0\1\0\2\0\0\0", 10));
  const std::string mesh = chunk(0x4000, std::string("tri", 4) + chunk(0x4100, vertices + faces));
  const std::string camera =
      chunk(0x4000, std::string("eye", 4) + chunk(0x4700, floats({0, -10, 0, 0, 0, 0, 0, lens})));
  const std::string version = chunk(0x0002, std::string("\3\0\0\0", 4));
  return chunk(0x4D4D, version + chunk(0x3D3D, mesh + camera));
}

TEST(ThreeDsScene, CameraFieldOfViewComesFromTheLens) {
  TempDir dir;
  for (const float lens : {50.0f, 24.0f}) {
    SCOPED_TRACE(lens);
    const sc::Scene scene = sc::Scene::load(writeFile(dir / "cam.3ds", threeDsWithCamera(lens)));
    ASSERT_TRUE(scene.hasFileCamera());
    EXPECT_NEAR(degrees(scene.camera().xfov()), 2400.0 / lens, 1e-3);
    // It looks from where it stands at the origin, whatever turn the reader gives the whole scene.
    const sc::Vec3 f = scene.camera().cameraToWorld.vector({0, 0, -1});
    const sc::Vec3 p = scene.camera().position();
    EXPECT_NEAR(std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z), 10, 1e-4);
    EXPECT_NEAR((f.x * p.x + f.y * p.y + f.z * p.z) / 10, -1, 1e-5);
  }
}

struct RateCase {
  const char* name;
  int timeMode;
  double customRate;
  std::optional<double> fileRate;  ///< what the scene reads from the file
};

TEST(FbxScene, FrameRateComesFromTheFileAndTheDefaultFrameIsTheFirstKey) {
  const RateCase cases[] = {
      {"Cinema24", 11, -1, 24.0},          {"Pal25", 10, -1, 25.0},
      {"Ntsc2997", 9, -1, 30000.0 / 1001}, {"Custom12_5", 14, 12.5, 12.5},
      {"NoneStated", 0, -1, std::nullopt},
  };
  TempDir dir;
  for (const RateCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The square moves 1 unit per frame of the file from frame 10 to frame 20; still before.
    ts::FbxScene fbx;
    fbx.timeMode = c.timeMode;
    fbx.customFrameRate = c.customRate;
    fbx.framesPerSecondOfKeys = c.fileRate.value_or(30);
    fbx.keys = {{10, 0}, {20, 10}};
    const fs::path file = writeFile(dir / (std::string(c.name) + ".fbx"), ts::fbxAscii(fbx));

    const sc::Scene scene = sc::Scene::load(file);
    if (c.fileRate) {
      ASSERT_TRUE(scene.fileFramesPerSecond());
      EXPECT_NEAR(*scene.fileFramesPerSecond(), *c.fileRate, 1e-3);
    } else {
      EXPECT_FALSE(scene.fileFramesPerSecond());
    }
    EXPECT_NEAR(scene.framesPerSecond(), c.fileRate.value_or(30), 1e-3);
    EXPECT_NEAR(scene.startFrame(), 10, 1e-3);
    EXPECT_NEAR(scene.frame(), 10, 1e-3);
    const sc::Object& square = scene.objects().front();
    EXPECT_NEAR(square.motionAt(square.objectToWorld.point({0, 0, 0})).x, 1.0, 1e-3);
  }

  // A rate given by the caller wins: twice the file's rate halves the motion per frame, and the
  // first key lies at twice the frame number.
  ts::FbxScene fbx;
  fbx.keys = {{10, 0}, {20, 10}};
  const fs::path file = writeFile(dir / "override.fbx", ts::fbxAscii(fbx));
  sc::LoadOptions options;
  options.framesPerSecond = 48;
  const sc::Scene scene = sc::Scene::load(file, options);
  EXPECT_NEAR(scene.frame(), 20, 1e-3);
  const sc::Object& square = scene.objects().front();
  EXPECT_NEAR(square.motionAt(square.objectToWorld.point({0, 0, 0})).x, 0.5, 1e-3);
}

/// A glTF file of one ground plane (node 0) whose node list continues with `extraNodes`, the JSON
/// text of nodes 1, 2, ...; `roots` lists the scene's root nodes.
fs::path gltfWithNodes(const fs::path& file, const std::string& extraNodes, const std::string& roots,
                       bool camera,
                       const std::string& perspective = R"({"yfov":0.6,"aspectRatio":1.5,"znear":0.1})") {
  ts::GltfWriter w;
  w.addNode({"ground", w.addMesh(ts::plane(4, 4))});
  std::vector<std::uint8_t> bin;
  nlohmann::json doc = w.document(bin);
  doc["buffers"][0]["uri"] = "data:application/octet-stream;base64," + ts::GltfWriter::base64(bin);
  doc["nodes"] = "NODES";
  doc["scenes"][0]["nodes"] = "ROOTS";
  if (camera)
    doc["cameras"] = nlohmann::json::array(
        {{{"type", "perspective"}, {"perspective", nlohmann::json::parse(perspective)}}});
  std::string text = doc.dump();
  text.replace(text.find("\"NODES\""), 7, "[{\"name\":\"ground\",\"mesh\":0}" + extraNodes + "]");
  text.replace(text.find("\"ROOTS\""), 7, "[" + roots + "]");
  return writeFile(file, text);
}

TEST(GltfHierarchy, WalkedWithoutRecursionAndCyclesFoundByPath) {
  TempDir dir;
  // A chain far deeper than any call stack holds, with the camera at its end.
  {
    std::string chain;
    const int depth = 15000;
    for (int i = 1; i < depth; ++i)
      chain.append(",{\"children\":[").append(std::to_string(i + 1)).append("]}");
    chain += ",{\"name\":\"eye\",\"camera\":0,\"translation\":[0,0,5]}";
    const sc::Scene scene = sc::Scene::load(gltfWithNodes(dir / "chain.gltf", chain, "0,1", true));
    EXPECT_EQ(scene.camera().source, "eye");
    EXPECT_NEAR(scene.camera().position().z, 5, 1e-5);
  }
  // Many nodes side by side are no cycle.
  {
    std::string flat, roots = "0";
    for (int i = 1; i <= 100001; ++i) flat.append(",{}"), roots.append(",").append(std::to_string(i));
    EXPECT_NO_THROW(sc::Scene::load(gltfWithNodes(dir / "flat.gltf", flat, roots, false)));
  }
  // Cycles, with and without cameras, through one node or several.
  const char* cycles[] = {
      R"({"asset":{"version":"2.0"},"cameras":[{}],"nodes":[{"children":[0]}]})",
      R"({"asset":{"version":"2.0"},"nodes":[{"children":[1]},{"children":[2]},{"children":[0]}]})",
      R"({"asset":{"version":"2.0"},"scenes":[{"nodes":[0]}],"nodes":[{"children":[1]},{"children":[1]}]})",
  };
  for (const char* text : cycles) {
    SCOPED_TRACE(text);
    const fs::path file = writeFile(dir / "cycle.gltf", text);
    try {
      sc::Scene::load(file);
      ADD_FAILURE() << "a cycle was accepted";
    } catch (const sc::SceneError& e) {
      EXPECT_NE(std::string(e.what()).find("cycle"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("cycle.gltf"), std::string::npos) << e.what();
    }
  }
}

TEST(DamagedFile, ImporterFailuresBecomeAnErrorNamingTheFile) {
  TempDir dir;
  ts::FbxScene selfParent;
  selfParent.squareIsItsOwnParent = true;  // sends the FBX reader into endless recursion
  const std::string good = ts::fbxAscii({});
  const std::pair<const char*, std::string> files[] = {
      {"selfparent.fbx", ts::fbxAscii(selfParent)},
      {"assertion.fbx", ts::fbxBinaryWrappingPropertyLength()},  // aborts inside the importer
      {"cut.fbx", good.substr(0, good.size() / 2)},
  };
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    const fs::path file = writeFile(dir / name, bytes);
    try {
      sc::Scene::load(file);
      ADD_FAILURE() << "a damaged file was read";
    } catch (const sc::SceneError& e) {
      EXPECT_NE(std::string(e.what()).find(file.string()), std::string::npos) << e.what();
      if (std::string(name) == "assertion.fbx") {
        EXPECT_NE(std::string(e.what()).find("an assertion inside it aborted"), std::string::npos)
            << e.what();
      }
    }
  }
  // A PLY header without its end sends the importer round a loop that never ends: it is stopped
  // once it has spent its time, and a good file read under the same short time is read whole.
  sc::LoadOptions brief;
  brief.importSeconds = 0.5;
  const fs::path endless =
      writeFile(dir / "endless.ply", "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\n");
  try {
    sc::Scene::load(endless, brief);
    ADD_FAILURE() << "a header without its end was read";
  } catch (const sc::SceneError& e) {
    const std::string what = e.what();
    EXPECT_NE(what.find(endless.string()), std::string::npos) << what;
    EXPECT_NE(what.find("more than 0.5 s of processor time"), std::string::npos) << what;
  }
  // The process that loads goes on loading.
  EXPECT_NO_THROW(sc::Scene::load(writeFile(dir / "good.fbx", good), brief));
  brief.importSeconds = 0;
  EXPECT_THROW(sc::Scene::load(dir / "good.fbx", brief), sc::SceneError);
}

/// The import processes of this process not yet reaped: its children, zombies among them.
std::size_t childProcesses() {
  std::size_t n = 0;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
    std::ifstream children(task.path() / "children");
    std::string pid;
    while (children >> pid) ++n;
  }
  return n;
}

TEST(ImportProcess, LargeMeshesComeBackWholeAndTheProcessIsReaped) {
  // A flat grid of quads without normals, large enough that every array crosses the process
  // boundary through the paths for large ones.
  TempDir dir;
  constexpr int kSide = 300;
  std::string obj = "s 1\n";
  for (int j = 0; j <= kSide; ++j)
    for (int i = 0; i <= kSide; ++i)
      obj.append("v ").append(std::to_string(i)).append(" ").append(std::to_string(j)).append(" 0\n");
  for (int j = 0; j < kSide; ++j)
    for (int i = 0; i < kSide; ++i) {
      const int a = j * (kSide + 1) + i + 1;
      obj.append("f ").append(std::to_string(a)).append(" ").append(std::to_string(a + 1)).append(" ");
      obj.append(std::to_string(a + kSide + 2))
          .append(" ")
          .append(std::to_string(a + kSide + 1))
          .append("\n");
    }
  const sc::Scene scene = sc::Scene::load(writeFile(dir / "grid.obj", obj));
  ASSERT_EQ(scene.objects().size(), 1u);
  const sc::Object& o = scene.objects()[0];
  ASSERT_EQ(o.positions.size(), std::size_t(kSide + 1) * (kSide + 1));
  ASSERT_EQ(o.triangles.size(), std::size_t(2) * kSide * kSide);
  std::vector<char> used(o.positions.size(), 0);
  for (const auto& t : o.triangles)
    for (const std::uint32_t v : t) used.at(v) = 1;
  EXPECT_EQ(std::count(used.begin(), used.end(), 0), 0);
  for (std::size_t v = 0; v < o.positions.size(); ++v) {
    ASSERT_EQ(o.normals[v].z, 1.0f) << v;
    ASSERT_EQ(o.positions[v].z, 0.0f) << v;
  }
  float far = 0;
  for (const sc::Vec3& p : o.positions) far = std::max({far, p.x, p.y});
  EXPECT_EQ(far, float(kSide));
  // The import process is not waited for once it has answered, but it does not stay a zombie.
  for (int tries = 0; tries < 500 && childProcesses() > 0; ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(childProcesses(), 0u);
}

TEST(FramingCamera, SeesAFlatSceneAcrossItsFlatSide) {
  // Without a camera of its own, a scene is seen down -z; one that lies flat in x or in y would
  // be seen edge on, as nothing, and is seen across its flat side.
  const struct {
    const char* flatIn;
    std::vector<sc::Vec3> corners;
    sc::Vec3 view;
  } cases[] = {
      {"nothing", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0.5f}}, {0, 0, -1}},
      {"z", {{0, 0, 3}, {1, 0, 3}, {0, 1, 3}}, {0, 0, -1}},
      {"x", {{-1.146f, 1.6f, 2.3f}, {-1.146f, 1.7f, 2.5f}, {-1.146f, 1.8f, 2.0f}}, {-1, 0, 0}},
      {"y", {{0, -2, 0}, {4, -2, 0}, {0, -2, 4}}, {0, -1, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flatIn);
    sc::Scene scene;
    sc::Object o;
    o.positions = c.corners;
    o.triangles = {{0, 1, 2}};
    scene.addObject(o);
    scene.commit();
    const sc::Camera& camera = scene.camera();
    EXPECT_EQ(camera.source, "framing");
    const sc::Vec3 view = camera.cameraToWorld.vector({0, 0, -1});
    EXPECT_NEAR(view.x, c.view.x, 1e-6);
    EXPECT_NEAR(view.y, c.view.y, 1e-6);
    EXPECT_NEAR(view.z, c.view.z, 1e-6);
    // The ray through the middle of the image meets the triangle's centre.
    sc::Hit hit;
    const sc::Vec3 middle{(c.corners[0].x + c.corners[1].x + c.corners[2].x) / 3,
                          (c.corners[0].y + c.corners[1].y + c.corners[2].y) / 3,
                          (c.corners[0].z + c.corners[1].z + c.corners[2].z) / 3};
    const sc::Vec3 eye = camera.cameraToWorld.point({0, 0, 0});
    EXPECT_TRUE(scene.intersect({eye, {middle.x - eye.x, middle.y - eye.y, middle.z - eye.z}}, hit));
  }
}

sc::Scene squareAt(const sc::Mat4& place) {
  sc::Scene scene;
  sc::Object o;
  o.name = "far";
  o.positions = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}};
  o.normals = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
  o.triangles = {{0, 1, 2}};
  o.objectToWorld = o.objectToWorldNext = place;
  scene.addObject(o);
  return scene;
}

TEST(SceneLimits, GeometryBeyondTheTracedRangeIsRefusedNamingTheObject) {
  TempDir dir;
  sc::Scene far = squareAt(sc::Mat4::translation(1e19, 0, 0));
  try {
    far.commit();
    ADD_FAILURE() << "a triangle at 1e19 was accepted";
  } catch (const sc::SceneError& e) {
    EXPECT_NE(std::string(e.what()).find("\"far\""), std::string::npos) << e.what();
  }
  // From a file the message names the file as well.
  const fs::path obj = writeFile(dir / "far.obj", "o far\nv 0 0 0\nv 1 0 0\nv 0 1 1e19\nf 1 2 3\n");
  try {
    sc::Scene::load(obj);
    ADD_FAILURE() << "a vertex at 1e19 was accepted";
  } catch (const sc::SceneError& e) {
    EXPECT_NE(std::string(e.what()).find("far.obj"), std::string::npos) << e.what();
  }
  // Just inside the range is traced.
  sc::Scene near = squareAt(sc::Mat4::translation(5e17, 0, 0));
  EXPECT_NO_THROW(near.commit());
}

TEST(SceneLimits, CamerasThatCannotBeRenderedAreRefused) {
  const sc::Camera good = sc::Camera::lookAt({0, 0, 5}, {0, 0, 0}, {0, 1, 0}, 0.8, 1.5);
  EXPECT_NO_THROW(good.check());
  // Far, but inside the range, and turned: its inverse is exact only relative to its distance.
  EXPECT_NO_THROW(sc::Camera::lookAt({9e17f, 3e17f, -5e17f}, {1, 2, 3}, {0, 1, 0}, 0.8, 1.5).check());
  const std::pair<const char*, std::function<void(sc::Camera&)>> bad[] = {
      {"field of view", [](sc::Camera& c) { c.yfov = 1e-300; }},
      {"field of view", [](sc::Camera& c) { c.yfov = kPi; }},
      {"singular",
       [](sc::Camera& c) { c.cameraToWorld = c.worldToCamera = sc::Mat4{} * sc::Mat4::scale(0, 0, 0); }},
      {"singular",
       [](sc::Camera& c) { c.cameraToWorld = sc::Mat4::scale(0, 0, 0), c.worldToCamera = sc::Mat4{}; }},
      {"not finite", [](sc::Camera& c) { c.cameraToWorld.m[0][3] = NAN; }},
      {"position",
       [](sc::Camera& c) {
         c = sc::Camera::lookAt({0, 0, 1e19f}, {0, 0, 0}, {0, 1, 0}, 0.8, 1.5);
       }},
      {"aspect", [](sc::Camera& c) { c.aspect = 0; }},
  };
  for (const auto& [mentions, spoil] : bad) {
    sc::Camera c = good;
    spoil(c);
    c.source = "cam";
    try {
      c.check();
      ADD_FAILURE() << "accepted a camera with a bad " << mentions;
    } catch (const sc::SceneError& e) {
      EXPECT_NE(std::string(e.what()).find(mentions), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("\"cam\""), std::string::npos) << e.what();
    }
  }

  // A file's camera is checked as it is loaded.
  TempDir dir;
  const std::pair<const char*, std::string> files[] = {
      {"field of view", R"({"yfov":1e-300,"aspectRatio":1.5,"znear":0.1})"},
      {"singular", "{}"},
  };
  for (const auto& [mentions, perspective] : files) {
    const std::string node =
        std::string(",{\"name\":\"eye\",\"camera\":0") +
        (std::string(mentions) == "singular" ? ",\"matrix\":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]" : "") + "}";
    const fs::path file =
        gltfWithNodes(dir / "badcam.gltf", node, "0,1", true,
                      perspective == "{}" ? R"({"yfov":0.6,"aspectRatio":1.5,"znear":0.1})" : perspective);
    try {
      sc::Scene::load(file);
      ADD_FAILURE() << "loaded a camera with a bad " << mentions;
    } catch (const sc::SceneError& e) {
      EXPECT_NE(std::string(e.what()).find(mentions), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("badcam.gltf: camera \"eye\""), std::string::npos) << e.what();
    }
  }

  // An override whose position and target are one point in single precision, and the framing
  // camera of a scene so large that it would stand beyond the range.
  sc::Scene scene = squareAt(sc::Mat4{});
  scene.commit();
  sc::CameraOverride same;
  same.position = sc::Vec3{1, 2, 3};
  same.target = sc::Vec3{1, 2, static_cast<float>(3.00000001)};
  EXPECT_THROW(scene.camera(same), sc::SceneError);
  sc::Scene huge = squareAt(sc::Mat4::scale(9e17, 9e17, 9e17));
  EXPECT_THROW(huge.commit(), sc::SceneError);
}

}  // namespace
}  // namespace rt
