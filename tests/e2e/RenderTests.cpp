// Renders through the built command line and checks the layers of the EXR it writes.
#include "CliRunner.h"

#include <quorvane/testsupport/Fbx.h>

#include <ImfFramesPerSecond.h>
#include <ImfInputFile.h>
#include <ImfStandardAttributes.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace quorvane::e2e {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kDefaultLayers = {
    "Quorvane Curvature", "Quorvane Normal",   "Quorvane Thickness",
    "Quorvane UVW Pass",  "Quorvane Velocity", "Quorvane World Position",
};

// A small, fast render of the bundled example.
std::vector<std::string> exampleArgs(const fs::path& output) {
  return {"render",   (examplesDir() / "shapes.gltf").string(),
          "-o",       output.string(),
          "--width",  "48",
          "--height", "32",
          "--quiet"};
}

std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Render, SceneTimeFollowsTheFileFrameRateFromItsFirstKey) {
  // A square that moves from frame 10 of a 24 frames per second file: at the default frame (its
  // first key) it moves, and the file's rate reaches the output; --fps overrides it.
  TempDir dir;
  testsupport::FbxScene fbx;
  fbx.keys = {{10, 0}, {20, 10}};
  writeText(dir / "moving.fbx", testsupport::fbxAscii(fbx));
  for (const auto& [extra, rate] : {std::pair{std::vector<std::string>{}, 24}, std::pair{std::vector<std::string>{"--fps", "30"}, 30}}) {
    SCOPED_TRACE(rate);
    const fs::path out = dir / "velocity.exr";
    std::vector<std::string> args = {"render", (dir / "moving.fbx").string(), "-o", out.string(), "--elements",
                                     "velocity", "--width", "32", "--height", "24", "--quiet"};
    args.insert(args.end(), extra.begin(), extra.end());
    const CliResult r = runCli(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    Imf::InputFile in(out.string().c_str());
    ASSERT_TRUE(Imf::hasFramesPerSecond(in.header()));
    EXPECT_EQ(Imf::framesPerSecond(in.header()), Imf::Rational(rate, 1));
    const ExrFile exr = readExr(out);
    const Layer& v = exr.layers.at("Quorvane Velocity");
    EXPECT_EQ(v.at(16, 12)[3], 1.0f);
    EXPECT_GT(std::fabs(v.at(16, 12)[0]), 0.1f) << "the square does not move at the default frame";
  }
}

TEST(Render, ExampleGivesOneLayerPerElementNamedAfterIt) {
  TempDir dir;
  const fs::path out = dir / "passes.exr";
  const CliResult r = runCli(exampleArgs(out));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const ExrFile exr = readExr(out);
  EXPECT_EQ(exr.layerNames, kDefaultLayers);
  const Layer& wpp = exr.layers.at("Quorvane World Position");
  EXPECT_EQ(wpp.width, 48);
  EXPECT_EQ(wpp.height, 32);
  EXPECT_TRUE(r.out.empty()) << "--quiet printed: " << r.out;
}

TEST(Render, SummaryNamesTheOutputAndTheRate) {
  TempDir dir;
  const fs::path out = dir / "summary.exr";
  std::vector<std::string> args = exampleArgs(out);
  args.pop_back();  // without --quiet
  args.insert(args.end(), {"--elements", "wpp"});
  const CliResult r = runCli(args);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
  EXPECT_NE(r.out.find(out.string()), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("samples/s"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("48x32"), std::string::npos) << r.out;
  // Standard error is not a terminal here: no progress bar.
  EXPECT_EQ(r.err.find('#'), std::string::npos) << r.err;
}

TEST(Render, StatsGiveEveryStageOnOneLineEvenWhenQuiet) {
  TempDir dir;
  std::vector<std::string> args = exampleArgs(dir / "stats.exr");
  args.insert(args.end(), {"--elements", "wpp", "--stats"});
  const CliResult r = runCli(args);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
  for (const char* stage :
       {"stats: read ", " s, convert ", " s, BVH ", " s, render ", " s, write ", "peak memory "})
    EXPECT_NE(r.out.find(stage), std::string::npos) << stage << " in " << r.out;
}

TEST(Render, ElementsOptionPicksClassesByAnyOfTheirNames) {
  TempDir dir;
  const fs::path out = dir / "some.exr";
  std::vector<std::string> args = exampleArgs(out);
  args.insert(args.end(), {"--elements", "QuorvaneUVW, quorvane normal,thickness"});
  const CliResult r = runCli(args);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(readExr(out).layerNames, sorted({"Quorvane UVW Pass", "Quorvane Normal", "Quorvane Thickness"}));
}

TEST(Render, SetupRenamesElementsAndLeavesOutDisabledOnes) {
  TempDir dir;
  const fs::path setup = dir / "setup.json";
  writeText(setup, R"({
    "elements": [
      { "class": "wpp", "name": "Beauty.Position" },
      { "class": "Quorvane Normal", "enabled": false },
      { "class": "QuorvaneUVW", "name": "Map Channel 1", "enabled": true },
      "velocity"
    ]
  })");
  const fs::path out = dir / "setup.exr";
  std::vector<std::string> args = exampleArgs(out);
  args.insert(args.end(), {"--setup", setup.string()});
  const CliResult r = runCli(args);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(readExr(out).layerNames, sorted({"Beauty_Position", "Map Channel 1", "Quorvane Velocity"}));
}

TEST(Render, BundledSetupNamesEveryElement) {
  TempDir dir;
  const fs::path out = dir / "bundled.exr";
  std::vector<std::string> args = exampleArgs(out);
  args.insert(args.end(), {"--setup", (examplesDir() / "setup.json").string(), "--samples", "1"});
  const CliResult r = runCli(args);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const ExrFile exr = readExr(out);
  EXPECT_EQ(exr.layerNames, sorted({"Beauty_Position", "Beauty_Normal", "Quorvane UVW Pass",
                                    "Quorvane Velocity", "Quorvane Curvature", "Quorvane Thickness"}));
  // The bottom middle pixel looks at the ground plane (y = 0) in front of the shapes.
  const Layer& wpp = exr.layers.at("Beauty_Position");
  const auto& ground = wpp.at(wpp.width / 2, wpp.height - 1);
  EXPECT_NEAR(ground[1], 0.0f, 1e-3f);
  EXPECT_GT(ground[2], 0.6f) << "in front of the shapes";
  EXPECT_EQ(ground[3], 1.0f);
}

// The example's box slides along x over its first frames; nothing else moves. Its pixels are the
// only ones whose velocity differs from the still ground's.
TEST(Render, ExampleBoxIsTheMovingObject) {
  TempDir dir;
  const fs::path out = dir / "velocity.exr";
  std::vector<std::string> args = exampleArgs(out);
  args.insert(args.end(), {"--elements", "velocity,wpp", "--frame", "0"});
  const CliResult r = runCli(args);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const ExrFile exr = readExr(out);
  const Layer& velocity = exr.layers.at("Quorvane Velocity");
  const Layer& wpp = exr.layers.at("Quorvane World Position");
  const auto still = velocity.at(velocity.width / 2, velocity.height - 1);  // the ground
  int moving = 0;
  for (int y = 0; y < velocity.height; ++y)
    for (int x = 0; x < velocity.width; ++x) {
      const auto& v = velocity.at(x, y);
      if (v[3] != 1.0f || (v[0] == still[0] && v[1] == still[1] && v[2] == still[2])) continue;
      ++moving;
      // Every moving point lies on the box: x from 0.8 to 2.0 (it starts at 1.4 +- 0.6), y from 0 to 1.2.
      const auto& p = wpp.at(x, y);
      EXPECT_GT(p[0], 0.79f) << x << "," << y;
      EXPECT_LT(p[0], 2.01f) << x << "," << y;
      EXPECT_LT(p[1], 1.21f) << x << "," << y;
    }
  EXPECT_GT(moving, 4);
}

// A plane at z = -5 filling the left half of the view of a camera at the origin looking down -z:
// the World Position layer holds, per pixel, where the ray through the pixel's centre meets it.
TEST(Render, WorldPositionIsTheHitPointOfEachPixel) {
  TempDir dir;
  const fs::path scene = dir / "plane.obj";
  writeText(scene,
            "v -40 -40 -5\nv 0 -40 -5\nv 0 40 -5\nv -40 40 -5\n"
            "f 1 2 3\nf 1 3 4\n");
  const fs::path out = dir / "plane.exr";
  const int width = 32, height = 24;
  const double fovDegrees = 60;
  const CliResult r = runCli({"render", scene.string(), "-o", out.string(), "--elements", "wpp", "--width",
                              std::to_string(width), "--height", std::to_string(height), "--camera",
                              "0,0,0:0,0,-1:60", "--quiet"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const ExrFile exr = readExr(out);
  const Layer& wpp = exr.layers.at("Quorvane World Position");
  ASSERT_EQ(wpp.width, width);
  ASSERT_EQ(wpp.height, height);

  const double tanHalf = std::tan(fovDegrees * std::numbers::pi / 360.0);
  const double aspect = static_cast<double>(width) / height;
  int hits = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Camera-space direction through the pixel's centre, scaled to reach z = -5.
      const double dx = (2.0 * (x + 0.5) / width - 1.0) * tanHalf * aspect;
      const double dy = (1.0 - 2.0 * (y + 0.5) / height) * tanHalf;
      const auto& p = wpp.at(x, y);
      if (dx < 0) {
        ++hits;
        EXPECT_NEAR(p[0], 5 * dx, 1e-3) << x << "," << y;
        EXPECT_NEAR(p[1], 5 * dy, 1e-3) << x << "," << y;
        EXPECT_NEAR(p[2], -5.0, 1e-3) << x << "," << y;
        EXPECT_EQ(p[3], 1.0f) << x << "," << y;
      } else {
        // Nothing hit: the raw World Position background.
        EXPECT_EQ(p, (std::array<float, 4>{0, 0, 0, 0})) << x << "," << y;
      }
    }
  EXPECT_EQ(hits, width * height / 2);
}

TEST(Render, ScanlineRendererWritesTheSameLayers) {
  TempDir dir;
  const fs::path out = dir / "scanline.exr";
  std::vector<std::string> args = exampleArgs(out);
  args.insert(args.end(), {"--renderer", "scanline", "--elements", "wpp,curvature"});
  const CliResult r = runCli(args);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const ExrFile exr = readExr(out);
  EXPECT_EQ(exr.layerNames, sorted({"Quorvane World Position", "Quorvane Curvature"}));
  // Under the scanline renderer a curvature element writes opaque black on every surface.
  const Layer& curvature = exr.layers.at("Quorvane Curvature");
  const auto& ground = curvature.at(curvature.width / 2, curvature.height - 1);
  EXPECT_EQ(ground, (std::array<float, 4>{0, 0, 0, 1}));
}

}  // namespace
}  // namespace quorvane::e2e
