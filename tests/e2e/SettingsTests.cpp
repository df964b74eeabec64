// Element settings from render setups and --set, through the elements' rollouts, down to the
// rendered layers.
#include "CliRunner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace quorvane::e2e {
namespace {

namespace fs = std::filesystem;

// Callers append their own options to the end of this list, so each option and its value must be a
// separate element. The 48 x 32 size gives the 1536 pixels that the coverage check in the first
// test counts against.
std::vector<std::string> renderArgs(const fs::path& output) {
  return {"render",   (examplesDir() / "shapes.gltf").string(),
          "-o",       output.string(),
          "--width",  "48",
          "--height", "32",
          "--quiet"};
}

// Writes the JSON to <name>.json and renders to <name>.exr, so two calls in one folder need
// different names to keep both images. A failed run is recorded with EXPECT, because ASSERT cannot
// be used in a function that returns a value, and the caller then gets an empty ExrFile.
ExrFile renderSetup(const TempDir& dir, const std::string& name, const std::string& json) {
  const fs::path setup = dir / (name + ".json");
  const fs::path out = dir / (name + ".exr");
  writeText(setup, json);
  std::vector<std::string> args = renderArgs(out);
  args.insert(args.end(), {"--setup", setup.string()});
  const CliResult r = runCli(args);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return r.exitCode == 0 ? readExr(out) : ExrFile{};
}

// Holds the same classes and layer names as kChanged but no settings, so a difference between the
// two renders comes from the settings alone.
constexpr const char* kDefaults = R"({"elements": [
  {"class": "normal", "name": "N"}, {"class": "wpp", "name": "P"},
  {"class": "uvw", "name": "UV"}, {"class": "thickness", "name": "T"}]})";

// maxDepth 2.5 is a quarter of the default 10 that the listing test expects, and the thickness
// checks rely on it being smaller. Centre and radius are repeated as numbers in the position check
// and must change together with it.
constexpr const char* kChanged = R"({"elements": [
  {"class": "normal", "name": "N", "settings": {"coordinateSpace": "camera"}},
  {"class": "wpp", "name": "P", "settings": {"clampColorSpace": true, "radius": 1.5, "center": [0.5, 0, -0.25]}},
  {"class": "uvw", "name": "UV", "settings": {"mapChannel": 2}},
  {"class": "thickness", "name": "T", "settings": {"maxDepth": 2.5}}]})";

// Renders the scene twice and compares the layers pixel by pixel. Relations that hold everywhere
// are checked inside the loop; those that hold for only part of the objects are counted there and
// judged after it.
TEST(Settings, ASetupChangesEachLayerAsItsSettingsSay) {
  TempDir dir;
  const ExrFile base = renderSetup(dir, "defaults", kDefaults);
  const ExrFile changed = renderSetup(dir, "changed", kChanged);
  // The expected order is alphabetical, while the setup lists UV before T. Stopping here keeps the
  // lookups by name below from running on a failed or incomplete render.
  ASSERT_EQ(changed.layerNames, (std::vector<std::string>{"N", "P", "T", "UV"}));
  const Layer& n0 = base.layers.at("N");
  const int pixels = n0.width * n0.height;
  int covered = 0, facing = 0, normalsDiffer = 0, uvsDiffer = 0, thicker = 0, thinner = 0;
  for (int i = 0; i < pixels; ++i) {
    // The fourth channel of the default position layer is the coverage mask for all the layers of
    // both renders. The exact comparison with 1 also leaves out partly covered pixels.
    const auto& p0 = base.layers.at("P").pixels[i];
    if (p0[3] != 1.0f) continue;  // background
    ++covered;
    // Camera space: every surface the camera sees faces it, towards +z.
    const auto& nc = changed.layers.at("N").pixels[i];
    // Components are read as signed values, not packed into 0 to 1, so a plain Euclidean length of
    // 1 is expected.
    const float length = std::sqrt(nc[0] * nc[0] + nc[1] * nc[1] + nc[2] * nc[2]);
    EXPECT_NEAR(length, 1.0f, 1e-3f) << "pixel " << i;
    facing += nc[2] > 0 ? 1 : 0;
    // The sum is compared first and the result picks 1 or 0. Only x and y are looked at, so a
    // change in z alone would not count.
    normalsDiffer += std::fabs(nc[0] - n0.pixels[i][0]) + std::fabs(nc[1] - n0.pixels[i][1]) > 1e-3f ? 1 : 0;
    // World position placed in the cube around the sphere at (0.5, 0, -0.25) of radius 1.5.
    const auto& pc = changed.layers.at("P").pixels[i];
    // The cube runs from centre minus radius to centre plus radius, hence the division by 3. For
    // x, a world value of 0.5 gives 1.5 / 3 = 0.5, -1 gives 0, and 2 or more gives 1 through the
    // clamp.
    const float center[3] = {0.5f, 0.0f, -0.25f};
    for (int c = 0; c < 3; ++c)
      EXPECT_NEAR(pc[c], std::clamp((p0[c] - center[c] + 1.5f) / 3.0f, 0.0f, 1.0f), 1e-5f) << "pixel " << i;
    // Map channel 2 is the sphere's second UV set; the other objects have one and keep it.
    const auto& u0 = base.layers.at("UV").pixels[i];
    const auto& uc = changed.layers.at("UV").pixels[i];
    uvsDiffer += std::fabs(u0[0] - uc[0]) + std::fabs(u0[1] - uc[1]) > 1e-4f ? 1 : 0;
    // Measured against a quarter of the depth, an object is at least as thick, and never above 1.
    const float t0 = base.layers.at("T").pixels[i][0], tc = changed.layers.at("T").pixels[i][0];
    EXPECT_LE(tc, 1.0f);
    // The small allowance absorbs rounding where both values are equal, for example when both have
    // reached the upper limit of 1.
    EXPECT_GE(tc + 1e-4f, t0) << "pixel " << i;
    thicker += tc > t0 + 1e-3f ? 1 : 0;
    thinner += tc < t0 - 1e-3f ? 1 : 0;
  }
  // More than 384 of the 1536 pixels must show an object, so that the proportions below rest on a
  // useful number of samples.
  ASSERT_GT(covered, pixels / 4);
  // Multiplying before dividing keeps the integer arithmetic from dropping to zero: 400 covered
  // pixels give a bound of 380, so at least 381 must face the camera.
  EXPECT_GT(facing, covered * 95 / 100);
  EXPECT_GT(normalsDiffer, covered / 2);
  EXPECT_GT(uvsDiffer, 0);
  // Together with the check above this demands that some pixels change and some do not, which
  // catches a channel applied to every object as well as one that is ignored.
  EXPECT_LT(uvsDiffer, covered);
  EXPECT_GT(thicker, 0);
  EXPECT_EQ(thinner, 0);
}

/// The file's bytes with the value of its capDate attribute (the moment it was written) blanked.
std::string withoutCaptureDate(std::string file) {
  // The explicit length of 15 is needed because the text contains zero bytes; without it the
  // string would end after "capDate". It counts 7 + 1 + 6 + 1 characters, including both
  // terminators.
  const std::string name("capDate\0string\0", 15);
  const std::size_t at = file.find(name);
  // In an OpenEXR header a four-byte size follows the type name and the value comes after it. All
  // four bytes must be present before the size is read.
  if (at != std::string::npos && at + name.size() + 4 <= file.size()) {
    const std::size_t value = at + name.size() + 4;
    // Reads the lowest byte of the little-endian size, which is enough for a value shorter than
    // 256 bytes. The cast keeps a byte of 128 or more from turning negative.
    const std::size_t length = static_cast<unsigned char>(file[at + name.size()]);
    // The replacement is as long as the value, so everything after it stays at its offset. A file
    // without the attribute, or one cut short, is returned unchanged.
    if (value + length <= file.size()) file.replace(value, length, length, '-');
  }
  return file;
}

TEST(Settings, SetOptionsGiveTheSameFileAsTheSetup) {
  TempDir dir;
  const fs::path setup = dir / "setup.json";
  writeText(setup, kChanged);
  std::vector<std::string> fromSetup = renderArgs(dir / "setup.exr");
  fromSetup.insert(fromSetup.end(), {"--setup", setup.string()});
  ASSERT_EQ(runCli(fromSetup).exitCode, 0);

  // By short name and by layer name, lists by name and by number, the centre as x,y,z.
  writeText(setup, kDefaults);
  // The setup file is overwritten with the defaults only after the first run has ended, so here
  // the changes can come from --set alone. The output has another name, which keeps the first
  // image for the comparison.
  std::vector<std::string> fromSet = renderArgs(dir / "set.exr");
  fromSet.insert(fromSet.end(),
                 {"--setup", setup.string(), "--set", "normal.coordinateSpace=2", "--set",
                  "P.clampColorSpace=true", "--set", "wpp.radius=1.5", "--set", "wpp.center=0.5,0,-0.25",
                  "--set", "UV.mapChannel=2", "--set", "thickness.maxDepth=2.5"});
  const CliResult r = runCli(fromSet);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Comparing whole files covers header, layer names and pixels at once, so the two routes must
  // agree on more than the rendered values.
  EXPECT_EQ(withoutCaptureDate(readText(dir / "set.exr")), withoutCaptureDate(readText(dir / "setup.exr")));
}

TEST(Settings, AQualityBeyondTheShadersRangeIsTaken) {
  TempDir dir;
  // Tries the low end and a value far above what the shader takes. Only the exit code is checked,
  // so the second render may overwrite the first.
  for (const char* quality : {"1", "1000"}) {
    // A small image: at the most probes the shader takes, every sample is costly.
    std::vector<std::string> args = {"render",
                                     (examplesDir() / "shapes.gltf").string(),
                                     "-o",
                                     (dir / "q.exr").string(),
                                     "--width",
                                     "12",
                                     "--height",
                                     "8",
                                     "--quiet",
                                     "--elements",
                                     "thickness",
                                     "--set",
                                     std::string("thickness.quality=") + quality};
    const CliResult r = runCli(args);
    EXPECT_EQ(r.exitCode, 0) << quality << ": " << r.err;
  }
}

struct BadSetting {
  const char* label;
  std::vector<std::string> args;  ///< after the render arguments
  // Inserted into the setup as raw JSON, so it can also be something other than an object, such as
  // "[1]".
  std::string setupSettings;      ///< when not empty: the settings of a setup's one element
  // In these cases 1 goes with a key or value the element refuses, and 2 with a --set that names
  // an element not requested or has no value.
  int exitCode;
  std::vector<std::string> message;  ///< parts the message must hold
};

TEST(Settings, BadSettingsAreRefusedBeforeAnythingIsWritten) {
  TempDir dir;
  const fs::path setup = dir / "bad.json";
  const BadSetting cases[] = {
      {"unknown key",
       {"--elements", "thickness", "--set", "thickness.depth=2"},
       "",
       1,
       {"Quorvane Thickness", "depth"}},
      {"wrong type",
       {"--elements", "normal", "--set", "normal.clampColorSpace=3"},
       "",
       1,
       {"Quorvane Normal", "clampColorSpace", "true or false"}},
      {"list entry out of range",
       {"--elements", "normal", "--set", "normal.coordinateSpace=3"},
       "",
       1,
       {"coordinateSpace", "world (0)"}},
      {"unknown list name",
       {"--elements", "velocity", "--set", "velocity.velocityMode=fast"},
       "",
       1,
       {"velocityMode", "fast", "CameraVector"}},
      {"fraction for an integer",
       {"--elements", "uvw", "--set", "uvw.mapChannel=1.5"},
       "",
       1,
       {"mapChannel"}},
      {"one number for the centre",
       {"--elements", "wpp", "--set", "wpp.center=2"},
       "",
       1,
       {"center", "three numbers"}},
      {"out of the field's range", {"--elements", "wpp", "--set", "wpp.radius=-1"}, "", 1, {"radius", "-1"}},
      {"unknown element", {"--elements", "wpp", "--set", "thickness.maxDepth=1"}, "", 2, {"thickness"}},
      {"no value", {"--elements", "wpp", "--set", "wpp.radius="}, "", 2, {"wpp.radius"}},
      {"setup: unknown key", {}, R"({"depth": 1})", 1, {"Depth", "depth", "bad.json"}},
      {"setup: array of two", {}, R"({"maxDepth": [1, 2]})", 1, {"maxDepth", "bad.json"}},
      {"setup: name for a number", {}, R"({"quality": "high"})", 1, {"quality", "Depth"}},
      {"setup: settings not an object", {}, "[1]", 1, {"settings", "bad.json"}},
  };
  // A plain text stands where the image would go. If a run opened its output before checking the
  // settings, this text would be lost.
  const fs::path out = dir / "kept.exr";
  writeText(out, "an earlier render");
  for (const BadSetting& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> args = renderArgs(out);
    args.insert(args.end(), c.args.begin(), c.args.end());
    // An empty string marks a case driven by --set alone. The setup cases leave args empty and get
    // their element from the file instead.
    if (!c.setupSettings.empty()) {
      writeText(setup, R"({"elements": [{"class": "thickness", "name": "Depth", "settings": )" +
                           c.setupSettings + "}]}");
      args.insert(args.end(), {"--setup", setup.string()});
    }
    const CliResult r = runCli(args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    for (const std::string& part : c.message) EXPECT_NE(r.err.find(part), std::string::npos) << r.err;
    // Exactly one newline means the error is a single finished line, with no second message
    // following from the first.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(readText(out), "an earlier render");
  }
}

// Matches pieces of the printed table, including the spaces between columns, so a change of column
// width breaks this test too. Text after a piece is free, as for velocityMode, whose list of
// values is not spelled out here.
TEST(Settings, ElementsListsEverySettingWithTypeDefaultAndValues) {
  const CliResult r = runCli({"elements", "--settings"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  for (const char* line : {"coordinateSpace  list       world          world (0), object (1), camera (2)",
                           "center           3 numbers  0,0,0", "maxDepth         number     10",
                           "quality          integer    16", "clampColorSpace  boolean    true",
                           "velocityMode     list       ScreenPixels", "axisBlue         list       zero"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
}

}  // namespace
}  // namespace quorvane::e2e
