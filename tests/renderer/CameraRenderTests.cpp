// The render camera: velocity relative to a moving camera, and orthographic cameras with their
// parallel rays, their image shape and the header's projection.
#include "Fixture.h"

namespace rt {
namespace {

constexpr int kScreen = 0, kCameraVector = 1, kInternalVector = 2;

sc::Object objectOf(const ts::Mesh& m, const sc::Mat4& now, const sc::Mat4& next) {
  sc::Object o;
  for (const auto& p : m.positions) o.positions.push_back({p[0], p[1], p[2]});
  for (const auto& n : m.normals) o.normals.push_back({n[0], n[1], n[2]});
  for (std::size_t i = 0; i + 2 < m.indices.size(); i += 3)
    o.triangles.push_back({m.indices[i], m.indices[i + 1], m.indices[i + 2]});
  o.objectToWorld = now;
  o.objectToWorldNext = next;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) o.animated = o.animated || now.m[i][j] != next.m[i][j];
  return o;
}

/// The camera moved by `move` (a world transform) from this frame to the next.
sc::Camera moved(sc::Camera c, const sc::Mat4& move) {
  c.cameraToWorldNext = move * c.cameraToWorld;
  c.worldToCameraNext = c.cameraToWorldNext.inverse();
  c.moving = true;
  return c;
}

mr::ShaderInstance velocity(int mode) {
  Bag g = defaults(4);
  g.i[4] = mode;
  return passInstance("velocity" + std::to_string(mode), 4, g);
}

TEST(CameraMotion, AStillPlaneMovesAgainstTheCamerasMove) {
  // A plane filling the view of a camera 5 units in front of it. The camera moves by `camera` over
  // one frame, the plane by `plane`: every surface point moves by plane - camera relative to it,
  // and at the image's centre the pass's screen motion is that move projected at distance 5.
  struct Case {
    const char* what;
    sc::Vec3 camera, plane;
  };
  const Case cases[] = {
      {"truck right", {0.1f, 0, 0}, {0, 0, 0}},
      {"pedestal up", {0, 0.1f, 0}, {0, 0, 0}},
      {"dolly in", {0, 0, -0.1f}, {0, 0, 0}},
      {"truck right past a plane moving half as fast", {0.1f, 0, 0}, {0.05f, 0, 0}},
  };
  const int size = 16;
  const double yfov = 0.8, distance = 5;
  const double focalPixels = size / 2.0 / std::tan(yfov / 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sc::Scene scene;
    scene.addObject(
        objectOf(ts::plane(40, 40), sc::Mat4{}, sc::Mat4::translation(c.plane.x, c.plane.y, c.plane.z)));
    const sc::Camera still = sc::Camera::lookAt({0, 0, 5}, {0, 0, 0}, {0, 1, 0}, yfov, 1);
    scene.setCamera(moved(still, sc::Mat4::translation(c.camera.x, c.camera.y, c.camera.z)));
    scene.commit();
    const auto img = renderer().render(
        scene, {velocity(kScreen), velocity(kCameraVector), velocity(kInternalVector)}, opts(size, size));
    const sc::Vec3 relative{c.plane.x - c.camera.x, c.plane.y - c.camera.y, c.plane.z - c.camera.z};
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x)
        for (int k : {kCameraVector, kInternalVector}) {
          const float* v = img[k].pixel(x, y);
          ASSERT_EQ(v[3], 1.0f) << x << "," << y;
          EXPECT_NEAR(v[0], relative.x, 1e-5) << "mode " << k << " at " << x << "," << y;
          EXPECT_NEAR(v[1], relative.y, 1e-5) << "mode " << k << " at " << x << "," << y;
          EXPECT_NEAR(v[2], relative.z, 1e-5) << "mode " << k << " at " << x << "," << y;
        }
    if (relative.z != 0) continue;  // a dolly spreads the image from its centre
    for (int y : {size / 2 - 1, size / 2})
      for (int x : {size / 2 - 1, size / 2}) {
        const float* v = img[kScreen].pixel(x, y);
        EXPECT_NEAR(v[0], relative.x * focalPixels / distance, 1e-3) << x << "," << y;
        EXPECT_NEAR(v[1], relative.y * focalPixels / distance, 1e-3) << x << "," << y;
      }
  }
}

TEST(CameraMotion, AnObjectTheCameraCarriesStandsStillWhileTheRestMoves) {
  // The camera pans about y; a box hangs under the camera's node 5 units in front of it and turns
  // with it, while the wall behind stays where it is.
  TempDir dir;
  ts::GltfWriter w;
  ts::Node wall{"wall", w.addMesh(ts::plane(200, 200))};
  wall.translation = {0, 0, -20};
  w.addNode(wall);
  ts::Node eye{"eye"};
  eye.camera = w.addCamera({0.8f, 1.0f, 0.1f, 100.0f});
  eye.translation = {0, 0, 5};
  const int camera = w.addNode(eye);
  ts::Node carried{"carried", w.addMesh(ts::box(2, 2, 2))};
  carried.translation = {0, 0, -5};
  w.addNode(carried, camera);
  w.animate(camera, "rotation", {0.0f, 1.0f},
            {0, 0, 0, 1, 0, static_cast<float>(std::sin(0.15)), 0, static_cast<float>(std::cos(0.15))});
  w.writeGltf(dir / "pan.gltf");
  sc::Scene scene = sc::Scene::load(dir / "pan.gltf");
  ASSERT_TRUE(scene.camera().moving);

  const auto img = renderer().render(
      scene, {velocity(kScreen), velocity(kCameraVector), velocity(kInternalVector), passInstance("wpp", 1)},
      opts(16, 16));
  int boxPixels = 0, wallPixels = 0;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      const float* p = img[3].pixel(x, y);
      ASSERT_EQ(p[3], 1.0f) << x << "," << y;
      if (p[2] > -2) {
        ++boxPixels;
        for (int k : {kScreen, kCameraVector, kInternalVector})
          for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(img[k].pixel(x, y)[c], 0.0f, k == kScreen ? 1e-4 : 1e-5)
                << "mode " << k << " at " << x << "," << y;
      } else {
        ++wallPixels;
        EXPECT_GT(std::fabs(img[kInternalVector].pixel(x, y)[0]), 0.05f) << x << "," << y;
        EXPECT_GT(std::fabs(img[kScreen].pixel(x, y)[0]), 0.05f) << x << "," << y;
      }
    }
  EXPECT_GT(boxPixels, 16);
  EXPECT_GT(wallPixels, 16);
}

sc::Camera orthographicAt(double distance, double ymag, double aspect) {
  sc::Camera c = sc::Camera::lookAt({0, 0, static_cast<float>(distance)}, {0, 0, 0}, {0, 1, 0}, 0.8, aspect);
  c.orthographic = true;
  c.ymag = ymag;
  return c;
}

TEST(Orthographic, ParallelRaysShowAPlaneAtOneSizeFromAnyDistance) {
  // A view 8 by 4 units (ymag 2, aspect 2) at 32 pixels across: 4 pixels a unit, and the image
  // 16 rows high from the camera's aspect. The 2 x 2 plane fills columns 12..19 and rows 4..11
  // wherever the camera stands, each pixel holding the point straight below its centre.
  for (const double distance : {1.5, 3.0, 30.0}) {
    SCOPED_TRACE(distance);
    sc::Scene scene;
    scene.addObject(objectOf(ts::plane(2, 2), sc::Mat4{}, sc::Mat4{}));
    scene.setCamera(orthographicAt(distance, 2, 2));
    scene.commit();
    const auto img = renderer().render(scene, {passInstance("wpp", 1)}, opts(32, 0));
    ASSERT_EQ(img[0].height, 16);
    const sc::Camera& rendered = renderer().lastStats().camera;
    EXPECT_TRUE(rendered.orthographic);
    const sc::Mat4 ndc = mr::worldToNdc(rendered, 32, 16);
    int hits = 0;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 32; ++x) {
        const float* p = img[0].pixel(x, y);
        const bool inside = x >= 12 && x < 20 && y >= 4 && y < 12;
        ASSERT_EQ(p[3], inside ? 1.0f : 0.0f) << x << "," << y;
        if (!inside) continue;
        ++hits;
        const double cx = (2.0 * (x + 0.5) / 32 - 1) * 4, cy = (1 - 2.0 * (y + 0.5) / 16) * 2;
        EXPECT_NEAR(p[0], cx, 1e-5) << x << "," << y;
        EXPECT_NEAR(p[1], cy, 1e-5) << x << "," << y;
        EXPECT_NEAR(p[2], 0.0, 1e-6) << x << "," << y;
        // The header's projection puts the point back on its pixel.
        const sc::Vec3 q = ndc.point(v3(p));
        EXPECT_NEAR(q.x, 2.0 * (x + 0.5) / 32 - 1, 1e-5) << x << "," << y;
        EXPECT_NEAR(q.y, 1 - 2.0 * (y + 0.5) / 16, 1e-5) << x << "," << y;
      }
    EXPECT_EQ(hits, 64);
  }
}

TEST(Orthographic, ScreenPixelsAreTheImageMotionOverTheDistance) {
  // A plane 4 units in front of an orthographic camera (ymag 2, 16 x 16 pixels: 4 pixels a unit)
  // moves 0.1 units to the right per frame, 0.4 pixels on the image, and 0.2 towards the camera.
  // The pass's screen conversion is a perspective camera's at focal distance 1 over the aperture
  // (the view's full width): it gives 0.4 / 4. Each ray starts on the camera's plane straight
  // behind its point, so the move in depth adds nothing. The vector modes carry the motion itself.
  sc::Scene scene;
  scene.addObject(objectOf(ts::plane(40, 40), sc::Mat4{}, sc::Mat4::translation(0.1, 0, 0.2)));
  scene.setCamera(orthographicAt(4, 2, 1));
  scene.commit();
  const auto img = renderer().render(scene, {velocity(kScreen), velocity(kCameraVector)}, opts(16, 16));
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      const float* screen = img[0].pixel(x, y);
      const float* vector = img[1].pixel(x, y);
      // The pass's angle in depth comes from single-precision cosines near 1: a few thousandths.
      EXPECT_NEAR(screen[0], 0.4 / 4, 5e-3) << x << "," << y;
      EXPECT_NEAR(screen[1], 0.0, 5e-3) << x << "," << y;
      EXPECT_NEAR(vector[0], 0.1, 1e-6) << x << "," << y;
      EXPECT_NEAR(vector[1], 0.0, 1e-6) << x << "," << y;
      EXPECT_NEAR(vector[2], 0.2, 1e-6) << x << "," << y;
    }
}

}  // namespace
}  // namespace rt
