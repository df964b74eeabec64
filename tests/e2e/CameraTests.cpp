// Cameras and animations through the built command line: velocity relative to a moving camera,
// orthographic cameras in both renderers, any camera of a file by name, the animation that plays,
// and what --stats lists of them.
#include "CliRunner.h"

#include <quorvane/testsupport/Fbx.h>
#include <quorvane/testsupport/Gltf.h>

#include <ImfFloatAttribute.h>
#include <ImfInputFile.h>
#include <ImfStandardAttributes.h>
#include <ImfStringAttribute.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace quorvane::e2e {
namespace {

namespace fs = std::filesystem;
namespace ts = quorvane::testsupport;

/// A 40 x 40 plane in z = 0 facing +z: it fills the view of every camera of these tests.
int addGround(ts::GltfWriter& w) {
  return w.addNode({"ground", w.addMesh(ts::plane(40, 40))});
}

int addCamera(ts::GltfWriter& w, const std::string& name, ts::Float3 at, int camera) {
  ts::Node n{name};
  n.camera = camera;
  n.translation = at;
  return w.addNode(n);
}

std::vector<std::string> renderArgs(const fs::path& scene, const fs::path& out, int width, int height,
                                    std::vector<std::string> more) {
  std::vector<std::string> args = {"render",  scene.string(),        "-o",       out.string(),
                                   "--width", std::to_string(width), "--height", std::to_string(height),
                                   "--quiet"};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    out.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

TEST(CameraMotion, ATruckingCameraMovesAStillPlaneTheSameOnEveryPixel) {
  // The camera moves 3 units a second to the right, 5 units in front of the plane: 0.1 units a
  // frame, against it. In world units that is (-0.1, 0, 0) everywhere; in pixels (the scanline
  // renderer's velocity, mapped by (v + 50) / 100) 0.1 at distance 5 through the field of view.
  TempDir dir;
  ts::GltfWriter w;
  addGround(w);
  const int eye = addCamera(w, "eye", {0, 0, 5}, w.addCamera({0.8f, 1.0f, 0.1f, 100.0f}));
  w.animate(eye, "translation", {0.0f, 1.0f}, {0, 0, 5, 3, 0, 5});
  w.writeGltf(dir / "truck.gltf");
  const double pixels = -0.1 * (16 / 2.0) / (5 * std::tan(0.4));

  struct Case {
    const char* renderer;
    std::vector<std::string> settings;
    std::array<float, 3> expected;
  };
  const Case cases[] = {
      {"mentalray", {"--set", "velocity.velocityMode=InternalVector"}, {-0.1f, 0, 0}},
      {"mentalray", {"--set", "velocity.velocityMode=CameraVector"}, {-0.1f, 0, 0}},
      {"scanline", {}, {static_cast<float>((pixels + 50) / 100), 0.5f, 0.5f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.renderer + (c.settings.empty() ? std::string() : " " + c.settings.back()));
    const fs::path out = dir / "truck.exr";
    std::vector<std::string> more = {"--elements", "velocity", "--renderer", c.renderer};
    more.insert(more.end(), c.settings.begin(), c.settings.end());
    const CliResult r = runCli(renderArgs(dir / "truck.gltf", out, 16, 16, more));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const ExrFile exr = readExr(out);
    const Layer& v = exr.layers.at("Quorvane Velocity");
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        const auto& p = v.at(x, y);
        ASSERT_EQ(p[3], 1.0f) << x << "," << y;
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(p[k], c.expected[k], 1e-5) << k << " at " << x << "," << y;
      }
  }
}

TEST(Orthographic, BothRenderersShowAPlaneAtOneSizeFromAnyDistance) {
  // An orthographic view 8 by 4 units (xmag 4, ymag 2): 32 pixels across give 16 rows from its
  // aspect and 4 pixels a unit, so the 2 x 2 plane fills columns 12..19 and rows 4..11 however far
  // the camera stands, each pixel holding the point straight below its centre; the header's
  // worldToNDC takes that point back to its pixel.
  for (const char* renderer : {"mentalray", "scanline"})
    for (const float distance : {2.0f, 20.0f}) {
      SCOPED_TRACE(testing::Message() << renderer << " at " << distance);
      TempDir dir;
      ts::GltfWriter w;
      w.addNode({"tile", w.addMesh(ts::plane(2, 2))});
      addCamera(w, "plan", {0, 0, distance}, w.addOrthographicCamera({4.0f, 2.0f, 0.1f, 100.0f}));
      w.writeGltf(dir / "plan.gltf");
      const fs::path out = dir / "plan.exr";
      const CliResult r = runCli({"render", (dir / "plan.gltf").string(), "-o", out.string(), "--width", "32",
                                  "--elements", "wpp", "--renderer", renderer, "--quiet"});
      ASSERT_EQ(r.exitCode, 0) << r.err;
      const ExrFile exr = readExr(out);
      const Layer& wpp = exr.layers.at("Quorvane World Position");
      ASSERT_EQ(wpp.width, 32);
      ASSERT_EQ(wpp.height, 16);
      Imf::InputFile in(out.string().c_str());
      ASSERT_TRUE(Imf::hasWorldToNDC(in.header()));
      const Imath::M44f ndc = Imf::worldToNDC(in.header());
      int hits = 0;
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x) {
          const auto& p = wpp.at(x, y);
          const bool inside = x >= 12 && x < 20 && y >= 4 && y < 12;
          ASSERT_EQ(p[3] > 0.5f, inside) << x << "," << y;
          if (!inside) continue;
          ++hits;
          EXPECT_NEAR(p[0], (2.0 * (x + 0.5) / 32 - 1) * 4, 1e-5) << x << "," << y;
          EXPECT_NEAR(p[1], (1 - 2.0 * (y + 0.5) / 16) * 2, 1e-5) << x << "," << y;
          EXPECT_NEAR(p[2], 0.0, 1e-6) << x << "," << y;
          Imath::V3f q;
          ndc.multVecMatrix(Imath::V3f(p[0], p[1], p[2]), q);
          EXPECT_NEAR(q.x, 2.0 * (x + 0.5) / 32 - 1, 1e-5) << x << "," << y;
          EXPECT_NEAR(q.y, 1 - 2.0 * (y + 0.5) / 16, 1e-5) << x << "," << y;
        }
      EXPECT_EQ(hits, 64);
    }
}

/// A plane seen by a perspective camera "near" straight in front of it, and an orthographic camera
/// "side" 3 units to the right and 1 up.
fs::path twoCameraScene(const TempDir& dir) {
  ts::GltfWriter w;
  addGround(w);
  addCamera(w, "near", {0, 0, 5}, w.addCamera({0.8f, 1.0f, 0.1f, 100.0f}));
  addCamera(w, "side", {3, 1, 5}, w.addOrthographicCamera({1.0f, 1.0f, 0.1f, 100.0f}));
  const fs::path file = dir / "cameras.gltf";
  w.writeGltf(file);
  return file;
}

TEST(CameraOption, RendersAnyCameraOfTheFileByName) {
  // The centre pixel of an image of odd size looks along the camera's axis onto the plane.
  TempDir dir;
  const fs::path scene = twoCameraScene(dir);
  struct Case {
    std::vector<std::string> camera;
    float x, y;
  };
  for (const Case& c : {Case{{}, 0, 0}, Case{{"--camera", "near"}, 0, 0}, Case{{"--camera", "side"}, 3, 1}}) {
    SCOPED_TRACE(c.camera.empty() ? "default" : c.camera.back());
    const fs::path out = dir / "centre.exr";
    std::vector<std::string> more = {"--elements", "wpp"};
    more.insert(more.end(), c.camera.begin(), c.camera.end());
    const CliResult r = runCli(renderArgs(scene, out, 15, 15, more));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto p = readExr(out).layers.at("Quorvane World Position").at(7, 7);
    EXPECT_NEAR(p[0], c.x, 1e-5);
    EXPECT_NEAR(p[1], c.y, 1e-5);
    EXPECT_NEAR(p[2], 0.0f, 1e-5);
  }

  const fs::path out = dir / "none.exr";
  const CliResult bad = runCli(renderArgs(scene, out, 15, 15, {"--camera", "far"}));
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_EQ(std::count(bad.err.begin(), bad.err.end(), '\n'), 1) << bad.err;
  for (const char* part : {"cameras.gltf", "'far'", "'near', 'side'"})
    EXPECT_NE(bad.err.find(part), std::string::npos) << part << " in " << bad.err;
  EXPECT_FALSE(fs::exists(out));
}

/// The plane under two animations: "slide" moves it 3 units a second along x over the first
/// second, "lift" 3 units a second along y over the next.
fs::path twoAnimationScene(const TempDir& dir) {
  ts::GltfWriter w;
  const int ground = addGround(w);
  addCamera(w, "near", {0, 0, 5}, w.addCamera({0.8f, 1.0f, 0.1f, 100.0f}));
  const int slide = w.addAnimation("slide");
  const int lift = w.addAnimation("lift");
  w.animate(ground, "translation", {0.0f, 1.0f}, {0, 0, 0, 3, 0, 0}, "LINEAR", slide);
  w.animate(ground, "translation", {1.0f, 2.0f}, {0, 0, 0, 0, 3, 0}, "LINEAR", lift);
  const fs::path file = dir / "animations.gltf";
  w.writeGltf(file);
  return file;
}

TEST(AnimationOption, PlaysTheAnimationOfThatNameOrIndexFromItsFirstKey) {
  // At its default frame (the first key of the animation that plays: 0 for "slide", 30 for "lift")
  // the plane moves as that animation moves it, and only so.
  TempDir dir;
  const fs::path scene = twoAnimationScene(dir);
  struct Case {
    std::vector<std::string> animation;
    float frame;
    std::array<float, 3> motion;
  };
  const Case cases[] = {
      {{}, 0, {0.1f, 0, 0}},
      {{"--animation", "slide"}, 0, {0.1f, 0, 0}},
      {{"--animation", "lift"}, 30, {0, 0.1f, 0}},
      {{"--animation", "1"}, 30, {0, 0.1f, 0}},
      {{"--animation", "0"}, 0, {0.1f, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.animation.empty() ? "default" : c.animation.back());
    const fs::path out = dir / "moving.exr";
    std::vector<std::string> more = {"--elements", "velocity", "--set",
                                     "velocity.velocityMode=InternalVector"};
    more.insert(more.end(), c.animation.begin(), c.animation.end());
    const CliResult r = runCli(renderArgs(scene, out, 9, 9, more));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto v = readExr(out).layers.at("Quorvane Velocity").at(4, 4);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(v[k], c.motion[k], 1e-5) << k;
    Imf::InputFile in(out.string().c_str());
    const auto* frame = in.header().findTypedAttribute<Imf::FloatAttribute>("quorvane/frame");
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->value(), c.frame);
  }

  for (const char* bad : {"hop", "2"}) {
    SCOPED_TRACE(bad);
    const CliResult r = runCli(renderArgs(scene, dir / "none.exr", 9, 9, {"--animation", bad}));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    for (const std::string& part :
         std::vector<std::string>{"animations.gltf", "'" + std::string(bad) + "'", "0 'slide', 1 'lift'"})
      EXPECT_NE(r.err.find(part), std::string::npos) << part << " in " << r.err;
    EXPECT_FALSE(fs::exists(dir / "none.exr"));
  }
}

TEST(Stats, ListTheCamerasTheAnimationsAndTheFrameRateOnStandardError) {
  TempDir dir;
  ts::GltfWriter w;
  const int ground = addGround(w);
  addCamera(w, "near", {0, 0, 5}, w.addCamera({0.8f, 1.0f, 0.1f, 100.0f}));
  const int orbit = addCamera(w, "orbit", {0, 0, 8}, w.addOrthographicCamera({2.0f, 2.0f, 0.1f, 100.0f}));
  const int slide = w.addAnimation("slide");
  const int lift = w.addAnimation("lift");
  w.animate(orbit, "translation", {0.0f, 1.0f}, {0, 0, 8, 1, 0, 8}, "LINEAR", slide);
  w.animate(ground, "translation", {1.0f, 2.0f}, {0, 0, 0, 0, 3, 0}, "LINEAR", lift);
  w.writeGltf(dir / "listed.gltf");
  testsupport::FbxScene fbx;
  fbx.keys = {{10, 0}, {20, 10}};
  writeText(dir / "listed.fbx", testsupport::fbxAscii(fbx));
  writeText(dir / "listed.obj", "v -1 -1 0\nv 1 -1 0\nv 0 1 0\nf 1 2 3\n");

  struct Case {
    const char* scene;
    std::vector<std::string> options;
    std::vector<std::string> expected;  ///< lines of standard error; empty: not checked, "~...": a part of it
  };
  const Case cases[] = {
      {"listed.gltf",
       {},
       {"scene: cameras 'near' (perspective, still, renders), 'orbit' (orthographic, animated)",
        "scene: animations 0 'slide' (frames 0 to 30, plays), 1 'lift' (frames 30 to 60)",
        "scene: frame rate 30 fps (default)"}},
      {"listed.gltf",
       {"--camera", "orbit", "--fps", "24"},
       {"scene: cameras 'near' (perspective, still), 'orbit' (orthographic, animated, renders)",
        "scene: animations 0 'slide' (frames 0 to 24, plays), 1 'lift' (frames 24 to 48)",
        "scene: frame rate 24 fps (--fps)"}},
      {"listed.gltf",
       {"--camera", "0,0,5:0,0,0", "--animation", "lift"},
       {"~; the --camera coordinates render",
        "scene: animations 0 'slide' (frames 0 to 30), 1 'lift' (frames 30 to 60, plays)",
        "scene: frame rate 30 fps (default)"}},
      {"listed.fbx", {}, {"", "", "scene: frame rate 24 fps (file)"}},
      {"listed.obj",
       {},
       {"scene: cameras none in the file; a camera framing the scene renders", "scene: animations none",
        "scene: frame rate 30 fps (default)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.scene << " " << testing::PrintToString(c.options));
    std::vector<std::string> more = {"--elements", "wpp", "--stats"};
    more.insert(more.end(), c.options.begin(), c.options.end());
    const CliResult r = runCli(renderArgs(dir / c.scene, dir / "stats.exr", 8, 8, more));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<std::string> got = lines(r.err);
    ASSERT_EQ(got.size(), c.expected.size()) << r.err;
    for (std::size_t i = 0; i < got.size(); ++i) {
      const std::string& want = c.expected[i];
      if (want.rfind('~', 0) == 0) {
        EXPECT_NE(got[i].find(want.substr(1)), std::string::npos) << got[i];
      } else if (!want.empty()) {
        EXPECT_EQ(got[i], want);
      }
    }
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << "the time stats stay one line: " << r.out;
  }
}

TEST(CommandLineCamera, StandsUprightInTheWorldUnlessGivenAnUp) {
  // The file's camera is rolled 30 degrees about its view; a camera of the command line takes the
  // world's +y as up, or the up it is given. Looking down -z at a 40 x 40 plane, the pixel above
  // the image centre holds a point straight above the centre in the camera's up direction.
  TempDir dir;
  ts::GltfWriter w;
  addGround(w);
  ts::Node eye{"rolled"};
  eye.camera = w.addCamera({0.8f, 1.0f, 0.1f, 100.0f});
  eye.translation = {0, 0, 5};
  eye.rotation = {0, 0, std::sin(0.2617994f), std::cos(0.2617994f)};
  w.addNode(eye);
  w.writeGltf(dir / "rolled.gltf");
  const struct {
    const char* camera;
    float x, y;  ///< direction of the image's up on the plane
  } cases[] = {{"0,0,5:0,0,0", 0, 1}, {"0,0,5:0,0,0::1,0,0", 1, 0}, {"0,0,5:0,0,0:45:-1,0,0", -1, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.camera);
    const fs::path out = dir / "up.exr";
    const CliResult r =
        runCli(renderArgs(dir / "rolled.gltf", out, 15, 15, {"--elements", "wpp", "--camera", c.camera}));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto p = readExr(out).layers.at("Quorvane World Position").at(7, 2);
    const float length = std::sqrt(p[0] * p[0] + p[1] * p[1]);
    ASSERT_GT(length, 0.1f);
    EXPECT_NEAR(p[0] / length, c.x, 1e-4f);
    EXPECT_NEAR(p[1] / length, c.y, 1e-4f);
  }
  for (const char* bad : {"0,0,5:0,0,0::0,0,0", "0,0,5:0,0,0::0,0,1", "0,0,5:0,0,0:45:1,x,0"}) {
    SCOPED_TRACE(bad);
    const CliResult r = runCli(renderArgs(dir / "rolled.gltf", dir / "bad.exr", 8, 8, {"--camera", bad}));
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("up vector"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "bad.exr"));
  }
}

TEST(CommandLineCamera, NothingInViewIsAWarningAndTheClippingIsStated) {
  TempDir dir;
  ts::GltfWriter w;
  addGround(w);
  w.writeGltf(dir / "ground.gltf");
  const fs::path out = dir / "away.exr";
  // Looking up from above the plane: nothing is hit; the render is written all the same.
  const CliResult away =
      runCli(renderArgs(dir / "ground.gltf", out, 8, 8, {"--elements", "wpp", "--camera", "0,0,5:0,0,10"}));
  ASSERT_EQ(away.exitCode, 0) << away.err;
  EXPECT_NE(away.err.find("warning: nothing of the scene is in view of camera 'override'"), std::string::npos)
      << away.err;
  EXPECT_TRUE(fs::exists(out));
  const CliResult seen =
      runCli(renderArgs(dir / "ground.gltf", out, 8, 8, {"--elements", "wpp", "--camera", "0,0,5:0,0,0"}));
  ASSERT_EQ(seen.exitCode, 0) << seen.err;
  EXPECT_EQ(seen.err.find("nothing of the scene"), std::string::npos) << seen.err;
  Imf::InputFile in(out.string().c_str());
  const auto* clipping = in.header().findTypedAttribute<Imf::StringAttribute>("cameraClipping");
  ASSERT_NE(clipping, nullptr);
  EXPECT_EQ(clipping->value().rfind("not applied", 0), 0u) << clipping->value();
}

}  // namespace
}  // namespace quorvane::e2e
