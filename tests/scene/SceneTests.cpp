// Scene import and ray casting against what the written files say.
#include "Fixture.h"

#include <fstream>
#include <iterator>

namespace rt {
namespace {

/// A camera under a rotated, translated parent: its world transform goes through the hierarchy.
ts::GltfWriter cameraScene(float yfov, float aspect) {
  ts::GltfWriter w;
  // The ground gives the file something to draw besides the camera; none of the expected numbers
  // depend on it.
  const int mesh = w.addMesh(ts::plane(4, 4));
  w.addNode({"ground", mesh});
  const int cam = w.addCamera({yfov, aspect, 0.1f, 100.0f});
  ts::Node rig{"rig"};
  rig.translation = {1, 2, 3};
  const double a = kPi / 4;  // 45 degrees about y
  // glTF stores a rotation as a quaternion in the order x, y, z, w, built from half the angle: for
  // 45 degrees about y that is sin and cos of 22.5 degrees, about (0, 0.383, 0, 0.924).
  rig.rotation = {0, static_cast<float>(std::sin(a / 2)), 0, static_cast<float>(std::cos(a / 2))};
  const int parent = w.addNode(rig);
  ts::Node eye{"eye"};
  eye.camera = cam;
  // This offset is in the rig's turned frame. In the world it becomes about (3.536, 0, 3.536), so
  // the eye stands at (4.536, 2, 6.536).
  eye.translation = {0, 0, 5};
  w.addNode(eye, parent);
  return w;
}

TEST(SceneImport, GltfCameraComesFromTheFileNumbersInGltfAndGlb) {
  TempDir dir;
  // One writer fills both files, so the text and the binary container have to give the same
  // camera.
  const ts::GltfWriter w = cameraScene(0.7f, 1.25f);
  w.writeGltf(dir / "cam.gltf");
  w.writeGlb(dir / "cam.glb");
  // Expected world position: parent (1,2,3) + R_y(45deg) * (0,0,5).
  const double s = std::sin(kPi / 4) * 5, c = std::cos(kPi / 4) * 5;
  for (const char* name : {"cam.gltf", "cam.glb"}) {
    SCOPED_TRACE(name);
    const sc::Scene scene = sc::Scene::load(dir / name);
    // Asserted first, because without a camera in the file the scene answers with one of its own,
    // and the numbers below would say nothing about the import.
    ASSERT_TRUE(scene.hasFileCamera());
    const sc::Camera& cam = scene.camera();
    EXPECT_NEAR(cam.yfov, 0.7, 1e-6);
    EXPECT_NEAR(cam.aspect, 1.25, 1e-6);
    const sc::Vec3 p = cam.position();
    EXPECT_NEAR(p.x, 1 + s, 1e-5);
    EXPECT_NEAR(p.y, 2, 1e-5);
    EXPECT_NEAR(p.z, 3 + c, 1e-5);
    // It looks down its own -z, turned 45 degrees about y: towards (-sin, 0, -cos).
    const sc::Vec3 f = cam.cameraToWorld.vector({0, 0, -1});
    EXPECT_NEAR(f.x, -std::sin(kPi / 4), 1e-6);
    EXPECT_NEAR(f.y, 0, 1e-6);
    EXPECT_NEAR(f.z, -std::cos(kPi / 4), 1e-6);
  }
}

TEST(SceneImport, HierarchyUvSetsAndGeneratedNormals) {
  TempDir dir;
  ts::GltfWriter w;
  ts::Mesh m = ts::plane(2, 2, 2, 2);
  m.normals.clear();  // the importer must make them
  const int mesh = w.addMesh(m);
  ts::Node parent{"parent"};
  parent.translation = {10, 0, 0};
  parent.scale = {2, 2, 2};
  const int p = w.addNode(parent);
  // Only this node carries a mesh. The parent gives no object, which is why one object with id 1
  // and the child's name is expected.
  ts::Node child{"child", mesh};
  child.translation = {0, 1, 0};
  w.addNode(child, p);
  w.writeGltf(dir / "h.gltf");

  const sc::Scene scene = sc::Scene::load(dir / "h.gltf");
  ASSERT_EQ(scene.objects().size(), 1u);
  const sc::Object& o = scene.objects()[0];
  EXPECT_EQ(o.instanceId, 1u);
  EXPECT_EQ(o.name, "child");
  ASSERT_EQ(o.uvSets.size(), 2u);
  for (const sc::Vec3& n : o.normals) EXPECT_NEAR(n.z, 1.0f, 1e-5);
  // World = parent * child: the object origin lands at (10, 2, 0), scaled by 2.
  const sc::Vec3 origin = o.objectToWorld.point({0, 0, 0});
  // The parent's scale also acts on the child's offset: y = 2 * 1 = 2. Composed the other way
  // round it would be 1.
  EXPECT_NEAR(origin.x, 10, 1e-6);
  EXPECT_NEAR(origin.y, 2, 1e-6);
  // Shows the scale on a point of the mesh: x = 10 + 2 * 1 = 12.
  const sc::Vec3 corner = o.objectToWorld.point({1, 1, 0});
  EXPECT_NEAR(corner.x, 12, 1e-6);
  EXPECT_FALSE(o.animated);
  EXPECT_FALSE(scene.hasFileCamera());
  EXPECT_EQ(scene.camera().source, "framing");
}

TEST(SceneImport, TranslationAnimationGivesTheNextFrameTransform) {
  TempDir dir;
  ts::GltfWriter w;
  const int mesh = w.addMesh(ts::box(1, 1, 1));
  const int node = w.addNode({"mover", mesh});
  w.addNode({"still", w.addMesh(ts::box(1, 1, 1))});
  // 3 units per second along x.
  w.animateTranslation(node, {0.0f, 10.0f}, {ts::Float3{0, 0, 0}, ts::Float3{30, 0, 0}});
  w.writeGlb(dir / "anim.glb");

  // The load options start with the frame and the frame rate, so the transforms are those of 15 /
  // 30 = 0.5 s.
  sc::Scene scene = sc::Scene::load(dir / "anim.glb", {15, 30, {}, {}});
  const sc::Object* mover = nullptr;
  const sc::Object* still = nullptr;
  // The conditional picks which pointer is assigned, and an object of any name but "mover" ends up
  // in still. Both point into the scene's own list.
  for (const auto& o : scene.objects()) (o.name == "mover" ? mover : still) = &o;
  ASSERT_TRUE(mover && still);
  EXPECT_TRUE(mover->animated);
  EXPECT_FALSE(still->animated);
  EXPECT_NEAR(mover->objectToWorld.m[0][3], 1.5, 1e-4);  // frame 15 at 30 fps: 0.5 s
  // Frame 16 lies 1/30 s later, and 3 units per second make that a step of 0.1.
  EXPECT_NEAR(mover->objectToWorldNext.m[0][3] - mover->objectToWorld.m[0][3], 0.1, 1e-4);
  // A pure translation moves every point alike, so the motion is the same 0.1 along x wherever it
  // is asked for.
  const sc::Vec3 motion = mover->motionAt({1.5f, 0.2f, 0.1f});
  EXPECT_NEAR(motion.x, 0.1, 1e-4);
  EXPECT_NEAR(motion.y, 0, 1e-6);

  scene.setFrame(0);
  // Instance ids count from 1, so id - 1 is the index in the list. At frame 0 the first key holds,
  // with x = 0.
  EXPECT_NEAR(scene.objects()[mover->instanceId - 1].objectToWorld.m[0][3], 0, 1e-6);
}

TEST(SceneImport, ObjFileWithoutNormalsInASmoothingGroupGetsSmoothOnes) {
  TempDir dir;
  ts::Mesh m = ts::sphere(1, 16, 8);
  m.normals.clear();
  ts::writeObj(dir / "s.obj", m);
  {
    // The faces in smoothing group 1.
    std::ifstream in(dir / "s.obj", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Closed before the same path is opened again for truncation.
    in.close();
    const std::size_t object = text.find("\no ");
    // The search starts after the newline that begins the match, so it finds the end of the
    // object's line, and the group is put in ahead of the lines that follow it.
    text.insert(text.find('\n', object + 1) + 1, "s 1\n");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is loaded.
    std::ofstream(dir / "s.obj", std::ios::binary | std::ios::trunc) << text;
  }
  const sc::Scene scene = sc::Scene::load(dir / "s.obj");
  ASSERT_EQ(scene.objects().size(), 1u);
  const sc::Object& o = scene.objects()[0];
  ASSERT_EQ(o.uvSets.size(), 1u);
  // Smooth normals on a sphere point away from the centre.
  int checked = 0;
  for (std::size_t v = 0; v < o.positions.size(); ++v) {
    const sc::Vec3 p = o.positions[v], n = o.normals[v];
    const float len = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
    if (std::fabs(p.y) > 0.95f) continue;  // the poles' fans are lopsided
    // On a sphere about the origin the position divided by its length is the ideal normal. For a
    // unit normal a cosine above 0.95 means at most about 18 degrees off; flat face normals or
    // inward ones would stand out.
    EXPECT_GT((p.x * n.x + p.y * n.y + p.z * n.z) / len, 0.95f);
    ++checked;
  }
  // Keeps the test from passing with nothing compared, should the loop skip nearly everything.
  EXPECT_GT(checked, 50);
}

TEST(SceneImport, BadFilesGiveOneMessageNamingTheFile) {
  TempDir dir;
  ts::GltfWriter w;
  w.addNode({"m", w.addMesh(ts::plane(1, 1))});
  w.writeGlb(dir / "good.glb");
  const auto size = fs::file_size(dir / "good.glb");
  fs::copy_file(dir / "good.glb", dir / "cut.glb");
  // A GLB states its total length in its header, so half the file contradicts its own header.
  fs::resize_file(dir / "cut.glb", size / 2);
  std::ofstream(dir / "junk.gltf") << "{ \"asset\": { \"version\": ";
  std::ofstream(dir / "junk.fbx") << "this is not a scene";

  // The first name is never written, so it stands for a file that does not exist.
  for (const char* name : {"missing.glb", "cut.glb", "junk.gltf", "junk.fbx"}) {
    SCOPED_TRACE(name);
    try {
      (void)sc::Scene::load(dir / name);
      // Reached only when load returns. An exception of another type passes the handler below and
      // fails the test through GoogleTest.
      ADD_FAILURE() << "loaded";
    } catch (const sc::SceneError& e) {
      EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
    }
  }
}

TEST(RayCast, BackFaceFlagTurnsBothNormalsTowardsTheRay) {
  sc::Scene scene;
  sc::Object o;
  const ts::Mesh m = ts::plane(2, 2);
  for (const auto& p : m.positions) o.positions.push_back({p[0], p[1], p[2]});
  for (const auto& n : m.normals) o.normals.push_back({n[0], n[1], n[2]});
  for (std::size_t i = 0; i < m.indices.size(); i += 3)
    o.triangles.push_back({m.indices[i], m.indices[i + 1], m.indices[i + 2]});
  scene.addObject(o);
  scene.commit();

  struct Case {
    float z, dz;
    bool back;
  };
  // The plane lies at z = 0 and faces +z. The ray from z = 5 meets its front, the one from z = -5
  // its back, both after 5 units.
  for (const Case c : {Case{5, -1, false}, Case{-5, 1, true}}) {
    sc::Ray r;
    // Off the centre and off the diagonals, so the hit is not on an edge the two triangles may
    // share.
    r.org = {0.1f, 0.2f, c.z};
    r.dir = {0, 0, c.dz};
    sc::Hit h;
    ASSERT_TRUE(scene.intersect(r, h));
    EXPECT_EQ(h.backFace, c.back);
    EXPECT_EQ(h.instanceId, 1u);
    EXPECT_NEAR(h.dist, 5, 1e-5);
    // The normal has to oppose the ray: +1 for the ray going down, -1 for the one going up, where
    // the stored normal is turned round.
    EXPECT_NEAR(h.normal.z, -c.dz, 1e-6);
    EXPECT_NEAR(h.geomNormal.z, -c.dz, 1e-6);
  }
}

}  // namespace
}  // namespace rt
