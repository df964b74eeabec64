// The real shader library's passes rendered on real scenes, checked against
// geometry computed independently in the tests.
#include "Fixture.h"

namespace rt {
namespace {

int addCameraAt(ts::GltfWriter& w, ts::Float3 at, std::array<float, 4> rotation, float yfov = 0.8f,
                float aspect = 1.0f) {
  ts::Node n{"camera"};
  n.camera = w.addCamera({yfov, aspect, 0.1f, 100.0f});
  n.translation = at;
  n.rotation = rotation;
  return w.addNode(n);
}

/// A tilted plane and a sphere seen from a camera under a turned parent.
fs::path geometryScene(const TempDir& dir) {
  ts::GltfWriter w;
  ts::Node plane{"plane", w.addMesh(ts::plane(4, 4, 8, 2))};
  plane.rotation = quatAbout(0, -0.5);
  w.addNode(plane);
  ts::Node ball{"ball", w.addMesh(ts::sphere(0.6f, 24, 12))};
  ball.translation = {1.0f, 0.3f, 0.8f};
  w.addNode(ball);
  ts::Node rig{"rig"};
  rig.rotation = quatAbout(1, 0.2);
  const int r = w.addNode(rig);
  ts::Node cam{"eye"};
  cam.camera = w.addCamera({0.8f, 1.0f, 0.1f, 100.0f});
  cam.translation = {0, 0.5f, 6};
  w.addNode(cam, r);
  const fs::path file = dir / "geometry.glb";
  w.writeGlb(file);
  return file;
}

struct Independent {
  std::optional<double> t;
  std::uint32_t instance = 0;
};

Independent castIndependently(const sc::Scene& scene, const sc::Ray& ray) {
  Independent best;
  for (const sc::Object& o : scene.objects()) {
    const auto t = closestHit(ray, scene.worldPositions(o.instanceId), o.triangles);
    if (t && (!best.t || *t < *best.t)) best = {t, o.instanceId};
  }
  return best;
}

TEST(PassRender, PositionNormalAndUvwAgreeWithTheGeometry) {
  TempDir dir;
  sc::Scene scene = sc::Scene::load(geometryScene(dir));
  Bag uvw = defaults(3);
  const auto images = renderer().render(
      scene, {passInstance("pos", 1), passInstance("nrm", 2), passInstance("uvw", 3, uvw)}, opts(40, 40));
  ASSERT_EQ(images.size(), 3u);
  const sc::Camera& cam = scene.camera();
  const sc::Object* plane = nullptr;
  for (const auto& o : scene.objects())
    if (o.name == "plane") plane = &o;
  ASSERT_NE(plane, nullptr);
  const sc::Mat4 planeInv = plane->worldToObject();

  int hits = 0, misses = 0, planeHits = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) {
      const sc::Ray ray = primaryRay(cam, 40, 40, x, y);
      const Independent ind = castIndependently(scene, ray);
      const float* p = images[0].pixel(x, y);
      const float* n = images[1].pixel(x, y);
      const float* t = images[2].pixel(x, y);
      if (!ind.t) {
        ++misses;
        EXPECT_EQ(p[3], 0.0f) << x << "," << y;
        continue;
      }
      ++hits;
      ASSERT_EQ(p[3], 1.0f) << x << "," << y;
      const double ex = ray.org.x + *ind.t * ray.dir.x, ey = ray.org.y + *ind.t * ray.dir.y,
                   ez = ray.org.z + *ind.t * ray.dir.z;
      EXPECT_NEAR(p[0], ex, 2e-4) << x << "," << y;
      EXPECT_NEAR(p[1], ey, 2e-4) << x << "," << y;
      EXPECT_NEAR(p[2], ez, 2e-4) << x << "," << y;
      const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
      EXPECT_NEAR(len, 1.0, 1e-4);
      EXPECT_LT(n[0] * ray.dir.x + n[1] * ray.dir.y + n[2] * ray.dir.z, 0.0)
          << "normal faces away at " << x << "," << y;
      if (ind.instance == plane->instanceId) {
        ++planeHits;
        // The plane's first UV set ramps 0..1 across its 4 units; v runs up the image (3ds Max's way).
        const sc::Vec3 local = planeInv.point({p[0], p[1], p[2]});
        EXPECT_NEAR(t[0], (local.x + 2) / 4, 1e-4);
        EXPECT_NEAR(t[1], 1.0f - (local.y + 2) / 4, 1e-4);
        EXPECT_NEAR(t[2], 0.0f, 1e-6);
      }
    }
  EXPECT_GT(planeHits, 200);
  EXPECT_GT(misses, 20);
  EXPECT_GT(hits - planeHits, 30);
}

TEST(PassRender, CameraSpaceMatchesTheCameraOfTheFile) {
  TempDir dir;
  sc::Scene scene = sc::Scene::load(geometryScene(dir));
  Bag g = defaults(1);
  g.i[4] = 2;  // camera space
  const auto img = renderer().render(scene, {passInstance("cam", 1, g)}, opts(30, 20));
  // The file's camera: rig turned 0.2 rad about y, eye at (0, 0.5, 6) under it; yfov 0.8.
  const sc::Mat4 w2c =
      (sc::Mat4::rotation(0, std::sin(0.1), 0, std::cos(0.1)) * sc::Mat4::translation(0, 0.5, 6)).inverse();
  const double tanY = std::tan(0.4), tanX = tanY * 30 / 20;
  Bag wg = defaults(1);
  const auto world = renderer().render(scene, {passInstance("w", 1, wg)}, opts(30, 20));
  int checked = 0;
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x) {
      const float* c = img[0].pixel(x, y);
      if (c[3] == 0) continue;
      const sc::Vec3 expect = w2c.point(v3(world[0].pixel(x, y)));
      EXPECT_NEAR(c[0], expect.x, 1e-4);
      EXPECT_NEAR(c[1], expect.y, 1e-4);
      EXPECT_NEAR(c[2], expect.z, 1e-4);
      // On the pixel's ray through the file's field of view.
      EXPECT_NEAR(c[0] / -c[2], (2.0 * (x + 0.5) / 30 - 1) * tanX, 1e-4);
      EXPECT_NEAR(c[1] / -c[2], (1 - 2.0 * (y + 0.5) / 20) * tanY, 1e-4);
      ++checked;
    }
  EXPECT_GT(checked, 200);
}

/// What the curvature pass gives on an ideal sphere of radius `R` with sample radius `rho`, as
/// a fraction of a quarter turn. Neither probe along the normal finds the sphere within rho, so
/// the fan's probes start rho above and rho below the point and aim at the tangent plane, half
/// of them at `reach` rho / 2 from the point and half at `reach` rho. (The fan's two tangents
/// are as long as the normal with its smallest component taken out, so `reach` is that length,
/// between 0.82 and 1.) A probe's hit is where its line meets the sphere, and the angle between
/// the two normals is the one the hit subtends at the centre; hits beyond 2 rho do not count.
/// Seen from inside, the probes from above and from below trade places, so the concave side
/// measures the same. To first order in rho / R the mean angle is 0.75 reach rho / R: the pass
/// is 3 reach rho / (2 pi) times the curvature 1 / R.
double fanOnSphere(double R, double rho, double reach) {
  double sum = 0;
  int counted = 0;
  for (const double a : {reach * rho / 2, reach * rho}) {
    const double q = a * a + rho * rho;
    // From above: the nearer root of |(l a, rho (1 - l)) - centre| = R, the centre R below.
    const double bAbove = rho * (rho + R), cAbove = rho * rho + 2 * rho * R;
    const double lAbove = (bAbove - std::sqrt(bAbove * bAbove - q * cAbove)) / q;
    if (lAbove * std::sqrt(q) < 2 * rho) {
      sum += std::atan2(lAbove * a, R + rho * (1 - lAbove));
      ++counted;
    }
    // From below, inside the sphere: the root where the probe leaves it.
    const double bBelow = rho * (R - rho), cBelow = 2 * R * rho - rho * rho;
    const double lBelow = (-bBelow + std::sqrt(bBelow * bBelow + q * cBelow)) / q;
    if (lBelow * std::sqrt(q) < 2 * rho) {
      sum += std::atan2(lBelow * a, R + rho * (lBelow - 1));
      ++counted;
    }
  }
  return sum / counted / (kPi / 2);
}

TEST(PassRender, CurvatureOfASphereIsWhatItsRadiusGivesOutsideAndInside) {
  struct Case {
    const char* what;
    bool inward;  // faces and normals point into the sphere
    double eye;   // where the camera stands on the z axis
    bool convex;
  };
  const Case cases[] = {
      {"outside of a sphere", false, 7, true},
      {"inside of a hollow sphere", true, 0, false},
      {"inside of a sphere seen through its back faces", false, 0, false},
  };
  // With the default sample radius of 1, a sphere of radius 4 keeps every probe's hit within
  // the pass's reach of 2 (the farthest lies 1.66 away), so all 32 count at every pixel.
  constexpr double kRadius = 4, kSampleRadius = 1, kHalfField = 0.3;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    ts::GltfWriter w;
    w.addNode({"ball", w.addMesh(ts::sphere(static_cast<float>(kRadius), 96, 48, c.inward))});
    addCameraAt(w, {0, 0, static_cast<float>(c.eye)}, {0, 0, 0, 1}, 2 * kHalfField);
    w.writeGltf(dir / "s.gltf");
    sc::Scene scene = sc::Scene::load(dir / "s.gltf");
    const auto img = renderer().render(scene, {passInstance("curv", 5, defaults(5))}, opts(24, 24));
    for (int y = 0; y < 24; ++y)
      for (int x = 0; x < 24; ++x) {
        const float* p = img[0].pixel(x, y);
        ASSERT_EQ(p[3], 1.0f) << "the sphere fills the view: " << x << "," << y;
        // The pixel's ray meets the sphere where its normal has these components, whichever
        // way it faces.
        const double dx = (2 * (x + 0.5) / 24 - 1) * std::tan(kHalfField);
        const double dy = (1 - 2 * (y + 0.5) / 24) * std::tan(kHalfField);
        const double length = std::sqrt(dx * dx + dy * dy + 1);
        const double d[3] = {dx / length, dy / length, -1 / length};
        // From outside the nearer of the two crossings, from inside the one ahead.
        const double root = std::sqrt(c.eye * c.eye * (d[2] * d[2] - 1) + kRadius * kRadius);
        const double t = c.eye * -d[2] + (c.eye > kRadius ? -root : root);
        const double hit[3] = {t * d[0], t * d[1], c.eye + t * d[2]};
        const double smallest = std::min({std::abs(hit[0]), std::abs(hit[1]), std::abs(hit[2])}) / kRadius;
        const double expected = fanOnSphere(kRadius, kSampleRadius, std::sqrt(1 - smallest * smallest));
        const float measured = c.convex ? p[0] : p[1], other = c.convex ? p[1] : p[0];
        EXPECT_EQ(other, 0.0f) << x << "," << y;
        // The mesh's facets (96 around, 48 up) put hits and normals off the ideal sphere by
        // about (pi / 96)^2, 0.1% of the value, the most seen here; 0.4% allows for that and
        // still sees one probe of the 32 lost or gained (0.5% or more).
        EXPECT_NEAR(measured, expected, 0.004 * expected) << x << "," << y;
        EXPECT_EQ(p[2], 0.0f);
      }
  }
}

TEST(PassRender, ThicknessOfASlabSeenHeadOnLiesAboveItsThickness) {
  TempDir dir;
  ts::GltfWriter w;
  w.addNode({"slab", w.addMesh(ts::box(40, 40, 1.5f))});
  addCameraAt(w, {0, 0, 10}, {0, 0, 0, 1}, 0.3f);
  w.writeGlb(dir / "slab.glb");
  sc::Scene scene = sc::Scene::load(dir / "slab.glb");
  Bag g = defaults(6);
  g.b[3] = false;  // thickness in scene units
  Bag clamped = defaults(6);
  clamped.f[2] = 1.0f;  // maxDepth below the slab's thickness: every exit counts as full
  const auto img = renderer().render(
      scene, {passInstance("thick", 6, g), passInstance("thick_clamped", 6, clamped)}, opts(12, 12));
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 12; ++x) {
      const float* p = img[0].pixel(x, y);
      ASSERT_EQ(p[3], 1.0f);
      EXPECT_GT(p[0], 1.5f);
      // No probe of the cone leans more than atan(3.5) from the inward direction.
      EXPECT_LT(p[0], 1.5f * std::sqrt(1 + 3.5f * 3.5f));
      EXPECT_EQ(p[0], p[1]);
      EXPECT_NEAR(img[1].pixel(x, y)[0], 1.0f, 1e-6);
    }
}

/// A box that moves along x by 3 units a second, and a camera turned about y and x.
fs::path movingScene(const TempDir& dir, bool moving) {
  ts::GltfWriter w;
  const int box = w.addNode({"mover", w.addMesh(ts::box(2, 2, 2))});
  if (moving) w.animateTranslation(box, {0.0f, 10.0f}, {ts::Float3{0, 0, 0}, ts::Float3{30, 0, 0}});
  ts::Node rig{"rig"};
  rig.rotation = quatAbout(1, 0.5);
  const int r = w.addNode(rig);
  ts::Node cam{"eye"};
  cam.camera = w.addCamera({0.5f, 1.0f, 0.1f, 100.0f});
  cam.translation = {0, 2, 8};
  cam.rotation = quatAbout(0, -0.25);
  w.addNode(cam, r);
  const fs::path f = dir / (moving ? "moving.glb" : "still.glb");
  w.writeGlb(f);
  return f;
}

TEST(PassRender, VelocityInCameraVectorModeIsTheMotionInCameraSpace) {
  TempDir dir;
  sc::LoadOptions load;
  load.frame = 0;
  load.framesPerSecond = 30;
  sc::Scene scene = sc::Scene::load(movingScene(dir, true), load);
  Bag g = defaults(4);
  g.i[4] = 1;  // camera vector
  const auto img = renderer().render(scene, {passInstance("vel", 4, g)}, opts(16, 16));
  // 3 units a second at 30 frames a second: (0.1, 0, 0) in world space per frame.
  const sc::Vec3 expect = scene.camera().worldToCamera.vector({0.1f, 0, 0});
  ASSERT_GT(std::fabs(expect.z), 0.01f);  // the camera is turned: camera space differs from world
  int hits = 0;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      const float* p = img[0].pixel(x, y);
      if (p[3] == 0) continue;
      ++hits;
      EXPECT_NEAR(p[0], expect.x, 1e-5);
      EXPECT_NEAR(p[1], expect.y, 1e-5);
      EXPECT_NEAR(p[2], expect.z, 1e-5);
    }
  EXPECT_GT(hits, 20);
}

TEST(PassRender, StillSceneHasNoMotionInAnyMode) {
  TempDir dir;
  sc::Scene scene = sc::Scene::load(movingScene(dir, false));
  std::vector<mr::ShaderInstance> inst;
  for (int mode = 0; mode <= 2; ++mode) {
    Bag g = defaults(4);
    g.i[4] = mode;
    inst.push_back(passInstance("vel" + std::to_string(mode), 4, g));
  }
  const auto img = renderer().render(scene, inst, opts(16, 16));
  int hits = 0;
  for (const auto& im : img)
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        const float* p = im.pixel(x, y);
        if (p[3] == 0) continue;
        ++hits;
        EXPECT_EQ(p[0], 0.0f);
        EXPECT_EQ(p[1], 0.0f);
        EXPECT_EQ(p[2], 0.0f);
      }
  EXPECT_GT(hits, 60);
}

TEST(PassRender, MapChannelTwoShowsTheSecondUvSet) {
  TempDir dir;
  ts::GltfWriter w;
  w.addNode({"plane", w.addMesh(ts::plane(4, 4, 4, 2))});
  addCameraAt(w, {0, 0, 5}, {0, 0, 0, 1}, 0.5f);
  w.writeGltf(dir / "uv2.gltf");
  sc::Scene scene = sc::Scene::load(dir / "uv2.gltf");
  std::vector<mr::ShaderInstance> inst;
  for (int channel : {1, 2, 3, 0}) {
    Bag g = defaults(3);
    g.i[4] = channel;
    inst.push_back(passInstance("ch" + std::to_string(channel), 3, g));
  }
  const auto img = renderer().render(scene, inst, opts(10, 10));
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) {
      const float* one = img[0].pixel(x, y);
      const float* two = img[1].pixel(x, y);
      ASSERT_EQ(one[3], 1.0f);
      // Set 1 of the file is (2 v, 2 u) of set 0; v is turned to run up (v' = 1 - v) in each set.
      const float u = one[0], v = 1.0f - one[1];
      EXPECT_NEAR(two[0], 2 * v, 1e-4);
      EXPECT_NEAR(two[1], 1.0f - 2 * u, 1e-4);
      // Channels without a set of their own (3: no third set, 0: no vertex colours) fall back to set 0.
      for (int k : {2, 3})
        for (int c = 0; c < 3; ++c) EXPECT_EQ(img[k].pixel(x, y)[c], one[c]);
    }
}

}  // namespace
}  // namespace rt
