// Renders through the built command line and checks the layers of the EXR it writes.
#include "CliRunner.h"

#include <quorvane/testsupport/Fbx.h>

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfFramesPerSecond.h>
#include <ImfInputFile.h>
#include <ImfStandardAttributes.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <numbers>
#include <tuple>

namespace quorvane::e2e {
namespace {

namespace fs = std::filesystem;

// Kept in byte order, because the default render's layer names are compared with this list
// directly, without going through sorted(). A new entry belongs at its alphabetical place.
const std::vector<std::string> kDefaultLayers = {
    "Quorvane Curvature", "Quorvane Normal",   "Quorvane Thickness",
    "Quorvane UVW Pass",  "Quorvane Velocity", "Quorvane World Position",
};

// A small, fast render of the bundled example.
std::vector<std::string> exampleArgs(const fs::path& output) {
  // The quiet flag has to stay last: the summary test drops it with pop_back(). Callers append
  // their own options after it, and with no element list or setup given here the run falls back to
  // the default set of layers.
  return {"render",   (examplesDir() / "shapes.gltf").string(),
          "-o",       output.string(),
          "--width",  "48",
          "--height", "32",
          "--quiet"};
}

// Takes its argument by value, so a test can pass a braced list in whatever order reads best. The
// order is by byte, so "Beauty_Position" comes before "Map Channel 1", and that before "Quorvane
// Velocity".
std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Render, SceneTimeFollowsTheFileFrameRateFromItsFirstKey) {
  // A square that moves from frame 10 of a 24 frames per second file: at the default frame (its
  // first key) it moves, and the file's rate reaches the output; --fps overrides it.
  TempDir dir;
  testsupport::FbxScene fbx;
  // Frame 10 at 24 frames per second is about 0.417 s. A run that began at time zero would look at
  // the square before its motion starts, and the velocity check at the end would fail.
  fbx.keys = {{10, 0}, {20, 10}};
  writeText(dir / "moving.fbx", testsupport::fbxAscii(fbx));
  for (const auto& [extra, rate] :
       {std::pair{std::vector<std::string>{}, 24}, std::pair{std::vector<std::string>{"--fps", "30"}, 30}}) {
    SCOPED_TRACE(rate);
    // Both runs write to this one name. The exit code is asserted before the file is opened, so
    // the second run cannot be judged by the first one's output.
    const fs::path out = dir / "velocity.exr";
    std::vector<std::string> args = {"render",     (dir / "moving.fbx").string(),
                                     "-o",         out.string(),
                                     "--elements", "velocity",
                                     "--width",    "32",
                                     "--height",   "24",
                                     "--quiet"};
    // Neither a frame nor a camera is passed in either run, since the default frame is what is
    // being tested.
    args.insert(args.end(), extra.begin(), extra.end());
    const CliResult r = runCli(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    Imf::InputFile in(out.string().c_str());
    // Asserted first because reading the rate from a header without the attribute throws, which
    // would end the test without saying what was missing.
    ASSERT_TRUE(Imf::hasFramesPerSecond(in.header()));
    EXPECT_EQ(Imf::framesPerSecond(in.header()), Imf::Rational(rate, 1));
    const ExrFile exr = readExr(out);
    const Layer& v = exr.layers.at("Quorvane Velocity");
    // (16, 12) is the middle of the 32 x 24 image. Full alpha shows that the pixel hit a surface,
    // so the speed checked next belongs to the square and not to the background.
    EXPECT_EQ(v.at(16, 12)[3], 1.0f);
    // Only the size of the first component is checked; its sign depends on which way the default
    // view faces.
    EXPECT_GT(std::fabs(v.at(16, 12)[0]), 0.1f) << "the square does not move at the default frame";
  }
}

TEST(Render, ExampleGivesOneLayerPerElementNamedAfterIt) {
  TempDir dir;
  const fs::path out = dir / "passes.exr";
  const CliResult r = runCli(exampleArgs(out));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const ExrFile exr = readExr(out);
  // Comparing whole vectors also catches an extra layer or a duplicate, which looking up each name
  // would miss.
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
  // Relies on exampleArgs() ending with the quiet flag; any other last argument would be removed
  // instead and the summary would stay silent.
  args.pop_back();  // without --quiet
  args.insert(args.end(), {"--elements", "wpp"});
  const CliResult r = runCli(args);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // One newline means the summary is the whole of standard output. The searches below then all
  // look at that single line.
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
  // The quiet flag from exampleArgs() stays in place, so the one line counted below is the
  // statistics line and not the summary.
  args.insert(args.end(), {"--elements", "wpp", "--stats"});
  const CliResult r = runCli(args);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
  // The fragments begin with " s, " so that each also pins the unit of the number before it. Each
  // is searched from the start of the text, so their order is not checked.
  for (const char* stage :
       {"stats: read ", " s, convert ", " s, BVH ", " s, render ", " s, write ", "peak memory "})
    EXPECT_NE(r.out.find(stage), std::string::npos) << stage << " in " << r.out;
}

TEST(Render, ElementsOptionPicksClassesByAnyOfTheirNames) {
  TempDir dir;
  const fs::path out = dir / "some.exr";
  std::vector<std::string> args = exampleArgs(out);
  // Three spellings in one list: a class name without spaces, a display name in lower case, and a
  // short name. The blank after the first comma must not become part of the second name.
  args.insert(args.end(), {"--elements", "QuorvaneUVW, quorvane normal,thickness"});
  const CliResult r = runCli(args);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(readExr(out).layerNames, sorted({"Quorvane UVW Pass", "Quorvane Normal", "Quorvane Thickness"}));
}

TEST(Render, SetupRenamesElementsAndLeavesOutDisabledOnes) {
  TempDir dir;
  const fs::path setup = dir / "setup.json";
  // The entries cover a renamed element, a disabled one, one enabled explicitly and a bare string
  // in place of an object. The dot in "Beauty.Position" is there because a dot separates layer
  // from channel in an EXR channel name; the default naming writes it as an underscore.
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
  // With the 48 x 32 image this is pixel (24, 31). Its height and depth are checked with margins,
  // but its alpha must be exactly 1, as for a pixel wholly covered by a surface.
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
  // Both layers come from one run at one frame, so a pixel has the same point behind it in each.
  // The loop below depends on that when it looks up the position of a moving pixel.
  args.insert(args.end(), {"--elements", "velocity,wpp", "--frame", "0"});
  const CliResult r = runCli(args);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const ExrFile exr = readExr(out);
  const Layer& velocity = exr.layers.at("Quorvane Velocity");
  const Layer& wpp = exr.layers.at("Quorvane World Position");
  // The ground's own value serves as the reference for "not moving", so the test need not know how
  // the element encodes zero velocity.
  const auto still = velocity.at(velocity.width / 2, velocity.height - 1);  // the ground
  int moving = 0;
  for (int y = 0; y < velocity.height; ++y)
    for (int x = 0; x < velocity.width; ++x) {
      const auto& v = velocity.at(x, y);
      // Skips background pixels and those equal to the ground in all three components. The
      // comparison is exact, so still surfaces must give the very same floats as the ground or
      // they would be counted as moving.
      if (v[3] != 1.0f || (v[0] == still[0] && v[1] == still[1] && v[2] == still[2])) continue;
      ++moving;
      // Every moving point lies on the box: x from 0.8 to 2.0 (it starts at 1.4 +- 0.6), y from 0 to 1.2.
      const auto& p = wpp.at(x, y);
      // The limits are the box's extent widened by 0.01 for rounding: 0.8 becomes 0.79, 2.0
      // becomes 2.01, and 1.2 becomes 1.21.
      EXPECT_GT(p[0], 0.79f) << x << "," << y;
      EXPECT_LT(p[0], 2.01f) << x << "," << y;
      EXPECT_LT(p[1], 1.21f) << x << "," << y;
    }
  // Without a minimum count the test would pass on an image where nothing moves, since the checks
  // inside the loop would not run.
  EXPECT_GT(moving, 4);
}

// A plane at z = -5 filling the left half of the view of a camera at the origin looking down -z:
// the World Position layer holds, per pixel, where the ray through the pixel's centre meets it.
TEST(Render, WorldPositionIsTheHitPointOfEachPixel) {
  TempDir dir;
  const fs::path scene = dir / "plane.obj";
  // At z = -5 the view reaches about 3.85 to each side and 2.89 up and down, so of the plane's
  // edges only the one at x = 0 is in sight. The two triangles share a diagonal, and a gap along
  // it would show as a missed pixel.
  writeText(scene,
            "v -40 -40 -5\nv 0 -40 -5\nv 0 40 -5\nv -40 40 -5\n"
            "f 1 2 3\nf 1 3 4\n");
  const fs::path out = dir / "plane.exr";
  const int width = 32, height = 24;
  const double fovDegrees = 60;
  // The 60 at the end of the camera text repeats fovDegrees, and the two must be changed together
  // or the expected points below no longer match.
  const CliResult r = runCli({"render", scene.string(), "-o", out.string(), "--elements", "wpp", "--width",
                              std::to_string(width), "--height", std::to_string(height), "--camera",
                              "0,0,0:0,0,-1:60", "--quiet"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const ExrFile exr = readExr(out);
  const Layer& wpp = exr.layers.at("Quorvane World Position");
  ASSERT_EQ(wpp.width, width);
  ASSERT_EQ(wpp.height, height);

  // Half of 60 degrees, in radians: the tangent of 30 degrees, about 0.577. The angle is the
  // vertical one, since only the horizontal direction is multiplied by the aspect ratio.
  const double tanHalf = std::tan(fovDegrees * std::numbers::pi / 360.0);
  // The cast matters: 32 / 24 in integers would be 1 and not 1.333.
  const double aspect = static_cast<double>(width) / height;
  int hits = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Camera-space direction through the pixel's centre, scaled to reach z = -5.
      const double dx = (2.0 * (x + 0.5) / width - 1.0) * tanHalf * aspect;
      // Row 0 is the top of the image, so y is flipped. For pixel (0, 0), dx is -0.96875 * 0.577 *
      // 1.333 = -0.746 and dy is 0.95833 * 0.577 = 0.553, which puts the expected hit near (-3.73,
      // 2.77, -5).
      const double dy = (1.0 - 2.0 * (y + 0.5) / height) * tanHalf;
      const auto& p = wpp.at(x, y);
      // The width is even, so no pixel centre lies on the plane's edge: column 15 falls at -0.031
      // of the half width and column 16 at +0.031. With an odd width the middle column would be
      // undecided.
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
  // 16 columns of 24 rows, 384 pixels: confirms that the sign of dx split the image into equal
  // halves.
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
  // Compared exactly and with alpha included, so a background pixel of four zeros would fail.
  EXPECT_EQ(ground, (std::array<float, 4>{0, 0, 0, 1}));
}

/// The example with its setup (two elements named "Beauty.Position" and "Beauty.Normal", the
/// other four by their class names), small, under a layer naming.
std::vector<std::string> namedArgs(const fs::path& out, const std::string& naming) {
  // The size is repeated as "48 32" in the Blender test's command, where it sets the resolution of
  // the composited image; the two must agree for the pixels to be comparable.
  return {"render",    (examplesDir() / "shapes.gltf").string(),
          "-o",        out.string(),
          "--setup",   (examplesDir() / "setup.json").string(),
          "--width",   "48",
          "--height",  "32",
          "--samples", "1",
          "--quiet",   "--layer-names",
          naming};
}

/// Each element of the example setup: its layer under the element naming, then its layer and
/// channels under Nuke's and Blender's.
struct NamedLayer {
  // The flag at the end says which channel letters the Blender naming uses: XYZW when true, RGBA
  // when false. The other two namings use RGBA for all of these layers.
  std::string element, nuke, blender;
  bool vector;
};
// The element naming turns a dot into an underscore and keeps spaces, Nuke's also drops the
// spaces, and Blender's keeps the dot as the divide between view layer and pass, putting
// "ViewLayer." before a name that has none.
const std::vector<NamedLayer> kNamedLayers = {
    {"Beauty_Position", "Beauty_Position", "Beauty.Position", true},
    {"Beauty_Normal", "Beauty_Normal", "Beauty.Normal", true},
    {"Quorvane UVW Pass", "QuorvaneUVWPass", "ViewLayer.Quorvane UVW Pass", false},
    {"Quorvane Velocity", "QuorvaneVelocity", "ViewLayer.Quorvane Velocity", true},
    {"Quorvane Curvature", "QuorvaneCurvature", "ViewLayer.Quorvane Curvature", false},
    {"Quorvane Thickness", "QuorvaneThickness", "ViewLayer.Quorvane Thickness", false},
};

TEST(LayerNames, NukeAndBlenderNamesCarryTheElementNamingsValuesBitForBit) {
  TempDir dir;
  for (const char* naming : {"element", "nuke", "blender"}) {
    // Each naming is a render of its own, so the equality below also needs the renderer to give
    // identical values from run to run.
    const CliResult r = runCli(namedArgs(dir / (std::string(naming) + ".exr"), naming));
    ASSERT_EQ(r.exitCode, 0) << naming << ": " << r.err;
  }
  const auto element = readChannels(dir / "element.exr"), nuke = readChannels(dir / "nuke.exr"),
             blender = readChannels(dir / "blender.exr");
  // Equal counts rule out channels beyond those looked up by name in the loop.
  EXPECT_EQ(nuke.size(), element.size());
  EXPECT_EQ(blender.size(), element.size());
  for (const NamedLayer& l : kNamedLayers)
    for (int c = 0; c < 4; ++c) {
      // For c = 1 and a vector layer, rgba is "G" and axis is "Y": the letters differ but the
      // position in the pixel is the same.
      const std::string rgba(1, "RGBA"[c]), axis(1, (l.vector ? "XYZW" : "RGBA")[c]);
      SCOPED_TRACE(l.element + "." + rgba);
      // The counts are asserted before the lookups, because at() throws on a missing name and
      // would not say which naming lacked it.
      ASSERT_EQ(element.count(l.element + "." + rgba), 1u);
      ASSERT_EQ(nuke.count(l.nuke + "." + rgba), 1u);
      ASSERT_EQ(blender.count(l.blender + "." + axis), 1u);
      // EXPECT_TRUE on a comparison, in place of EXPECT_EQ, keeps a mismatch from printing the
      // values of a whole channel.
      EXPECT_TRUE(nuke.at(l.nuke + "." + rgba) == element.at(l.element + "." + rgba));
      EXPECT_TRUE(blender.at(l.blender + "." + axis) == element.at(l.element + "." + rgba));
    }
  // The attributes follow the layer's written name.
  Imf::InputFile in((dir / "blender.exr").c_str());
  EXPECT_NE(in.header().find("quorvane/Beauty.Normal/kind"), in.header().end());
  EXPECT_NE(in.header().find("quorvane/ViewLayer.Quorvane Thickness/metric"), in.header().end());
}

TEST(LayerNames, NamesANamingCannotWriteAreRefusedBeforeAnythingRenders) {
  struct Case {
    const char* naming;
    std::string elements;  ///< the setup's element list
    int exitCode;
    const char* message;
  };
  // Two pairs of names that become one layer, a name with nothing after its dot, a pass of 70
  // bytes against a limit of 63, and an unknown naming. The last is a mistake in the command line
  // and exits with 2; the others depend on the setup's content and exit with 1.
  const Case cases[] = {
      {"nuke", R"({"class": "wpp", "name": "A B"}, {"class": "normal", "name": "AB"})", 1,
       "--layer-names nuke: elements 'A B' and 'AB' both write layer 'AB'"},
      {"nuke", R"({"class": "wpp", "name": "Pos-1"}, {"class": "normal", "name": "Pos/1"})", 1,
       "both write layer 'Pos_1'"},
      {"blender", R"({"class": "wpp", "name": "Beauty."})", 1, "names no Blender pass"},
      {"blender", R"({"class": "wpp", "name": "Beauty.)" + std::string(70, 'p') + R"("})", 1,
       "Blender keeps 63 bytes"},
      {"maya", R"({"class": "wpp"})", 2, "--layer-names"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    TempDir dir;
    // The case's text is pasted between the brackets as it is, so it must be a comma-separated
    // list of JSON objects.
    writeText(dir / "setup.json", "{\"elements\": [" + c.elements + "]}");
    const CliResult r =
        runCli({"render", (examplesDir() / "shapes.gltf").string(), "-o", (dir / "o.exr").string(), "--setup",
                (dir / "setup.json").string(), "--width", "8", "--quiet", "--layer-names", c.naming});
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_FALSE(fs::exists(dir / "o.exr"));
  }
}

// Asks the shell, whose exit status is zero only when it finds the program. The name goes into the
// command unquoted, so it must be a plain word.
bool installed(const char* program) {
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

TEST(LayerNames, OpenImageIoReadsTheLayersAndTypedAttributesOfEveryNaming) {
  if (!installed("oiiotool")) GTEST_SKIP() << "oiiotool (OpenImageIO) is not installed";
  TempDir dir;
  for (const char* naming : {"nuke", "blender"}) {
    const fs::path out = dir / (std::string(naming) + ".exr");
    ASSERT_EQ(runCli(namedArgs(out, naming)).exitCode, 0) << naming;
    const fs::path listing = dir / "listing.txt";
    // The paths stand in single quotes for the shell, so the temporary folder's name must not
    // contain one. The listing is overwritten for each naming.
    ASSERT_EQ(
        std::system(("oiiotool --info -v '" + out.string() + "' > '" + listing.string() + "' 2>&1").c_str()),
        0);
    const std::string text = readText(listing);
    const std::vector<std::string> wanted =
        std::string(naming) == "nuke"
            ? std::vector<std::string>{"QuorvaneUVWPass.R", "Beauty_Normal.A",
                                       "quorvane/QuorvaneThickness/settings/clampColorSpace: 1\n"}
            : std::vector<std::string>{"Beauty.Normal.X", "Beauty.Normal.W", "ViewLayer.Quorvane UVW Pass.A",
                                       "quorvane/Beauty.Normal/background: 0, 0, 0\n",
                                       "quorvane/ViewLayer.Quorvane Thickness/settings/maxDepth: 10\n"};
    // Where a wanted text ends in a newline it pins the whole value: "maxDepth: 10" alone would
    // also match 100.
    for (const std::string& want : wanted)
      EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
  }
}

// Blender's compositor lists the view layers of a multilayer image and each one's passes, and its
// Image node hands a pass on unchanged: composited and saved, the pass comes back bit for bit.
const char* const kBlenderScript = R"py(
import bpy, sys
args = sys.argv[sys.argv.index("--") + 1:]
image = bpy.data.images.load(args[0])
scene = bpy.context.scene
scene.use_nodes = True
tree = scene.node_tree
for n in list(tree.nodes):
    tree.nodes.remove(n)
node = tree.nodes.new("CompositorNodeImage")
node.image = image
try:
    node.layer = "?"
except TypeError as e:
    layers = str(e).split("not found in (")[1].rstrip(")").replace("'", "").split(", ")
for layer in layers:
    node.layer = layer
    print("LAYER " + layer + ": " + "|".join(sorted(o.name for o in node.outputs if o.enabled)))
composite = tree.nodes.new("CompositorNodeComposite")
scene.render.resolution_x, scene.render.resolution_y = int(args[1]), int(args[2])
scene.render.resolution_percentage = 100
settings = scene.render.image_settings
settings.file_format, settings.color_depth, settings.color_mode = "OPEN_EXR", "32", "RGBA"
for i in range(3, len(args), 3):
    node.layer = args[i]
    tree.links.new(node.outputs[args[i + 1]], composite.inputs[0])
    bpy.ops.render.render()
    bpy.data.images["Render Result"].save_render(filepath=args[i + 2])
    print("SAVED " + args[i + 2])
)py";

TEST(LayerNames, BlendersCompositorShowsEveryViewLayerAndPassByNameWithExactValues) {
  if (!installed("blender"))
    GTEST_SKIP() << "Blender is not installed: its compositor's view of the file is not checked";
  TempDir dir;
  const fs::path out = dir / "blender.exr";
  ASSERT_EQ(runCli(namedArgs(out, "blender")).exitCode, 0);
  writeText(dir / "list.py", kBlenderScript);
  const fs::path log = dir / "blender.log";
  // HOME points into the temporary folder, which keeps the user's own Blender files out of the
  // run. The arguments after the bare "--" are the script's: the image, its width and height, then
  // groups of three (view layer, pass, file to save), which the script reads from index 3 on.
  const std::string command =
      "HOME='" + dir.path().string() + "' blender -b --factory-startup --python-expr \"$(cat '" +
      (dir / "list.py").string() + "')\" -- '" + out.string() + "' 48 32 Beauty Normal '" +
      (dir / "normal.exr").string() + "' ViewLayer 'Quorvane UVW Pass' '" + (dir / "uvw.exr").string() +
      "' > '" + log.string() + "' 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << readText(log);
  const std::string text = readText(log);
  // The script prints each view layer's enabled passes sorted and joined by bars. The newline at
  // the end of the expected text makes an additional pass fail the match.
  EXPECT_NE(text.find("LAYER Beauty: Normal|Position\n"), std::string::npos) << text;
  EXPECT_NE(
      text.find(
          "LAYER ViewLayer: Quorvane Curvature|Quorvane Thickness|Quorvane UVW Pass|Quorvane Velocity\n"),
      std::string::npos)
      << text;
  EXPECT_EQ(text.find("multilayer read"), std::string::npos) << "Blender did not take a channel name\n"
                                                             << text;
  const auto written = readChannels(out);
  for (const auto& [file, layer, axes] : {std::tuple{"normal.exr", "Beauty.Normal", "XYZW"},
                                          std::tuple{"uvw.exr", "ViewLayer.Quorvane UVW Pass", "RGBA"}}) {
    SCOPED_TRACE(file);
    // Blender can exit with 0 even when its Python script raised an error, so the exit code alone
    // does not show that the pass was saved.
    ASSERT_TRUE(fs::exists(dir / file)) << text;
    const auto composited = readChannels(dir / file);
    // The compositor saves its result as plain RGBA, so for the normal pass R is compared with X,
    // G with Y, and so on; for the UVW pass the letters are the same on both sides.
    for (int c = 0; c < 4; ++c)
      EXPECT_TRUE(composited.at(std::string(1, "RGBA"[c])) == written.at(std::string(layer) + "." + axes[c]))
          << axes[c];
  }
}

}  // namespace
}  // namespace quorvane::e2e
