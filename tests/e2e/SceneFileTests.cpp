// Scene files through the command line: a setup saved, shown and rendered round-trips, the
// settings kept in a file (the elements' and the render's) reach the render, and damaged or
// misplaced files are refused by name.
#include "CliRunner.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>

namespace quorvane::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The size is given on the command line, where it wins over a size kept in a scene file, so files
// rendered through here come out 40 x 30 and can be compared pixel by pixel. A test of the file's
// own size goes through renderOf instead.
std::vector<std::string> renderArgs(const fs::path& output, std::vector<std::string> more) {
  std::vector<std::string> args = {"render",   (examplesDir() / "shapes.gltf").string(),
                                   "-o",       output.string(),
                                   "--width",  "40",
                                   "--height", "30",
                                   "--quiet"};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// Binary mode keeps line-end bytes as they are. A file that cannot be opened gives an empty
// vector, not an error, so two missing files would compare equal; check the command's exit code
// before comparing.
std::vector<std::uint8_t> readBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Replaces what the file held. The stream is a temporary, closed at the end of the statement, so
// the bytes are on file before the next command reads them.
void writeBytes(const fs::path& file, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Exact equality with no tolerance: the same names in the same order, then the same pixels. Width
// and height are not compared by themselves.
bool sameLayers(const ExrFile& a, const ExrFile& b) {
  if (a.layerNames != b.layerNames) return false;
  // The names were compared first because at() throws for a layer that b lacks.
  for (const auto& [name, layer] : a.layers)
    if (layer.pixels != b.layers.at(name).pixels) return false;
  return true;
}

// The path is JSON to scene file, to the JSON that show prints, and back to a scene file. The two
// scene files must match byte for byte, and a render from either form must give the same layers.
TEST(SceneFileCli, SaveShowAndRenderRoundTrip) {
  TempDir dir;
  // The three elements differ in what could get lost: a coordinate space given by name, a disabled
  // element with a bitmap and no name, and a dotted name with a filter and settings of several
  // types.
  writeText(dir / "setup.json", R"({"elements": [
      {"class": "normal", "name": "N", "settings": {"coordinateSpace": "camera"}},
      {"class": "uvw", "enabled": false, "bitmap": "maps/uvw.exr"},
      {"class": "wpp", "name": "Beauty.Position", "filter": true,
       "settings": {"clampColorSpace": true, "radius": 2.5, "axisBlue": "-z"}}]})");
  CliResult r =
      runCli({"setup", "save", "--setup", (dir / "setup.json").string(), "-o", (dir / "a.qscene").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(r.out.empty() && r.err.empty()) << r.out << r.err;

  r = runCli({"setup", "show", (dir / "a.qscene").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const json shown = json::parse(r.out);
  ASSERT_EQ(shown.at("elements").size(), 3u);
  const json& normal = shown["elements"][0];
  EXPECT_EQ(normal["class"], "normal");
  EXPECT_EQ(normal["name"], "N");
  EXPECT_EQ(normal["enabled"], true);
  EXPECT_EQ(normal["filter"], false);
  // The setup gave only coordinateSpace. The whole object is compared, so show has to fill in the
  // other settings with their defaults.
  EXPECT_EQ(normal["settings"], json::parse(R"({"axisRed": "x", "axisGreen": "y", "axisBlue": "z",
      "coordinateSpace": "camera", "clampColorSpace": false})"));
  // The setup gave this element no name, so the one expected here is the default of its class.
  EXPECT_EQ(shown["elements"][1]["name"], "Quorvane UVW Pass");
  EXPECT_EQ(shown["elements"][1]["enabled"], false);
  EXPECT_EQ(shown["elements"][1]["bitmap"], "maps/uvw.exr");
  EXPECT_FALSE(shown["elements"][0].contains("bitmap")) << "an element without a file of its own";
  const json& wpp = shown["elements"][2];
  EXPECT_EQ(wpp["filter"], true);
  EXPECT_EQ(wpp["settings"], json::parse(R"({"axisRed": "x", "axisGreen": "y", "axisBlue": "-z",
      "coordinateSpace": "world", "center": [0.0, 0.0, 0.0], "radius": 2.5, "clampColorSpace": true})"));

  // What show prints goes back in as a setup, and saves the same file again.
  writeText(dir / "shown.json", shown.dump());
  r = runCli(
      {"setup", "save", "--setup", (dir / "shown.json").string(), "-o", (dir / "again.qscene").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Equal bytes need two things: show leaves out nothing that save stores, and save writes the
  // same setup the same way each time.
  EXPECT_EQ(readBytes(dir / "again.qscene"), readBytes(dir / "a.qscene"));
  r = runCli(renderArgs(dir / "from_json.exr", {"--setup", (dir / "shown.json").string()}));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = runCli(renderArgs(dir / "from_file.exr", {"--scene-file", (dir / "a.qscene").string()}));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const ExrFile fromFile = readExr(dir / "from_file.exr");
  // Three elements give two layers because the uvw element is disabled. The dot of
  // "Beauty.Position" becomes an underscore, as a dot in an EXR channel name separates layer from
  // channel. The order is by name, not that of the setup, which lists N first.
  EXPECT_EQ(fromFile.layerNames, (std::vector<std::string>{"Beauty_Position", "N"}));
  EXPECT_TRUE(sameLayers(fromFile, readExr(dir / "from_json.exr")));

  // --elements saves like render takes it.
  r = runCli({"setup", "save", "--elements", "thickness,curvature", "-o", (dir / "b.qscene").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = runCli({"setup", "show", (dir / "b.qscene").string()});
  EXPECT_EQ(json::parse(r.out)["elements"][1]["class"], "curvature");
}

// The one float is changed in the file's bytes, and the result is then compared with the same
// value given through --set, both as a render and as a saved file.
TEST(SceneFileCli, AChangedMaxDepthInTheFileReachesTheRender) {
  TempDir dir;
  ASSERT_EQ(runCli({"setup", "save", "--elements", "thickness", "-o", (dir / "t.qscene").string()}).exitCode,
            0);
  // The element's float chunk holds maxDepth 10.0; the file is edited as another program
  // writing these chunks would write it.
  std::vector<std::uint8_t> file = readBytes(dir / "t.qscene");
  // As little-endian bytes 10.0f is 00 00 20 41 and 0.3f is 9A 99 99 3E. Both take 4 bytes, so no
  // chunk length has to change with the edit.
  const float from = 10.0f, to = 0.3f;
  std::uint8_t pattern[4], replacement[4];
  std::memcpy(pattern, &from, 4);
  std::memcpy(replacement, &to, 4);
  auto at = std::search(file.begin(), file.end(), std::begin(pattern), std::end(pattern));
  ASSERT_NE(at, file.end());
  // The pattern must occur just once, or the edit might land on some other value that happens to
  // have the same bytes. The second search starts one byte past the first match.
  ASSERT_EQ(std::search(at + 1, file.end(), std::begin(pattern), std::end(pattern)), file.end());
  std::copy(std::begin(replacement), std::end(replacement), at);
  writeBytes(dir / "shallow.qscene", file);

  CliResult r = runCli({"setup", "show", (dir / "shallow.qscene").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The right-hand side is the double 0.3. The float widened to a double is 0.30000001192092896,
  // which would not compare equal.
  EXPECT_EQ(json::parse(r.out)["elements"][0]["settings"]["maxDepth"], 0.3)
      << "the shortest decimal of the float";

  ASSERT_EQ(runCli(renderArgs(dir / "default.exr", {"--scene-file", (dir / "t.qscene").string()})).exitCode,
            0);
  r = runCli(renderArgs(dir / "shallow.exr", {"--scene-file", (dir / "shallow.qscene").string()}));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ASSERT_EQ(runCli(renderArgs(dir / "elements.exr", {"--elements", "thickness"})).exitCode, 0);
  const ExrFile defaults = readExr(dir / "default.exr");
  // The unedited file renders like plain --elements, so the difference expected next can only come
  // from the four edited bytes.
  EXPECT_TRUE(sameLayers(defaults, readExr(dir / "elements.exr")));
  EXPECT_FALSE(sameLayers(defaults, readExr(dir / "shallow.exr")));

  // The same setting given on the command line, to the render and to a saved file.
  r = runCli(renderArgs(dir / "set.exr", {"--elements", "thickness", "--set", "thickness.maxDepth=0.3"}));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(sameLayers(readExr(dir / "shallow.exr"), readExr(dir / "set.exr")));
  r = runCli({"setup", "save", "--elements", "thickness", "--set", "thickness.maxDepth=0.3", "-o",
              (dir / "set.qscene").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The text "0.3" has to be rounded to the same float that was patched in above, and nothing else
  // in the file may differ.
  EXPECT_EQ(readBytes(dir / "set.qscene"), readBytes(dir / "shallow.qscene"));
}

TEST(SceneFileCli, SetReachesTheElementsOfASceneFile) {
  TempDir dir;
  ASSERT_EQ(
      runCli({"setup", "save", "--elements", "thickness,wpp", "-o", (dir / "t.qscene").string()}).exitCode,
      0);
  CliResult r = runCli(renderArgs(dir / "file.exr", {"--scene-file", (dir / "t.qscene").string(), "--set",
                                                     "thickness.maxDepth=0.3", "--set", "wpp.radius=2.5"}));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = runCli(renderArgs(dir / "elements.exr", {"--elements", "thickness,wpp", "--set",
                                               "thickness.maxDepth=0.3", "--set", "wpp.radius=2.5"}));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // A render without --set, for contrast: if both renders above ignored the option they would
  // still equal each other, but they would equal this one too.
  ASSERT_EQ(runCli(renderArgs(dir / "plain.exr", {"--elements", "thickness,wpp"})).exitCode, 0);
  EXPECT_TRUE(sameLayers(readExr(dir / "file.exr"), readExr(dir / "elements.exr")));
  EXPECT_FALSE(sameLayers(readExr(dir / "file.exr"), readExr(dir / "plain.exr")));

  struct Case {
    std::string set;
    int exitCode;
    std::string mentions;
  };
  // An element that the file does not hold gives exit code 2, while a setting that a present
  // element does not have gives 1.
  const Case refused[] = {
      {"velocity.maxVelocity=2", 2, "no element 'velocity'"},
      {"thickness.depth=2", 1, "\"depth\""},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.set);
    r = runCli(renderArgs(dir / "o.exr", {"--scene-file", (dir / "t.qscene").string(), "--set", c.set}));
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_NE(r.err.find(c.mentions), std::string::npos) << r.err;
    // One newline in the error output means the refusal is a single line.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  EXPECT_FALSE(fs::exists(dir / "o.exr"));
}

/// The output's size and what the summary says of the render.
struct Rendered {
  // Both stay 0 when the render failed, so a caller's comparison with a real size fails as well.
  int width = 0, height = 0;
  std::string summary;
};

// Unlike renderArgs this passes neither a size nor --quiet, so the size comes from the options or
// the scene file and the summary is printed. Callers that add -q look only at the size.
Rendered renderOf(const TempDir& dir, const std::string& name, std::vector<std::string> options) {
  const fs::path out = dir / name;
  std::vector<std::string> args = {"render", (examplesDir() / "shapes.gltf").string(), "-o", out.string()};
  args.insert(args.end(), options.begin(), options.end());
  const CliResult r = runCli(args);
  // EXPECT, followed by a return of its own, because ASSERT macros work only in functions that
  // return void.
  EXPECT_EQ(r.exitCode, 0) << r.err;
  if (r.exitCode != 0) return {};
  const ExrFile exr = readExr(out);
  // The first layer stands for the whole image, so the output must hold at least one layer.
  const Layer& layer = exr.layers.begin()->second;
  return {layer.width, layer.height, r.out};
}

TEST(SceneFileCli, RenderSettingsAreKeptAndTheCommandLineWins) {
  TempDir dir;
  // 36 x 20 does not have the camera's aspect of 1.5: if only the width were kept, the height
  // would come out as 36 / 1.5 = 24, not 20.
  writeText(dir / "setup.json",
            R"({"elements": ["wpp"], "width": 36, "height": 20, "samples": 2, "renderer": "scanline"})");
  const std::string scene = (dir / "s.qscene").string();
  CliResult r = runCli({"setup", "save", "--setup", (dir / "setup.json").string(), "-o", scene});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = runCli({"setup", "show", scene});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const json shown = json::parse(r.out);
  EXPECT_EQ(shown["renderer"], "scanline");
  EXPECT_EQ(shown["width"], 36);
  EXPECT_EQ(shown["height"], 20);
  EXPECT_EQ(shown["samples"], 2);

  const Rendered fromFile = renderOf(dir, "file.exr", {"--scene-file", scene});
  EXPECT_EQ(fromFile.width, 36);
  EXPECT_EQ(fromFile.height, 20);
  EXPECT_NE(fromFile.summary.find("(scanline) at 36x20, 2 samples per pixel"), std::string::npos)
      << fromFile.summary;
  // The returned value is not needed; a failed render is already reported inside renderOf.
  renderOf(dir, "setup.exr", {"--setup", (dir / "setup.json").string()});
  EXPECT_TRUE(sameLayers(readExr(dir / "file.exr"), readExr(dir / "setup.exr")));

  // The command line over the file: its width alone replaces the file's size (the example's camera
  // has an aspect of 1.5), and its samples and renderer replace the file's.
  const Rendered over = renderOf(
      dir, "over.exr", {"--scene-file", scene, "--width", "30", "--samples", "1", "--renderer", "mentalray"});
  EXPECT_EQ(over.width, 30);
  EXPECT_EQ(over.height, 20);
  EXPECT_NE(over.summary.find("(mentalray) at 30x20, 1 sample"), std::string::npos) << over.summary;

  // setup save's own options win over the setup's, as render's do.
  r = runCli({"setup", "save", "--setup", (dir / "setup.json").string(), "--height", "10", "--samples", "3",
              "--renderer", "mentalray", "-o", (dir / "own.qscene").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const json own = json::parse(runCli({"setup", "show", (dir / "own.qscene").string()}).out);
  // A height given alone replaces the setup's size as a whole, so its width of 36 is not saved.
  // The render below then derives the width from the aspect: 10 x 1.5 = 15.
  EXPECT_FALSE(own.contains("width"));
  EXPECT_EQ(own["height"], 10);
  EXPECT_EQ(own["samples"], 3);
  EXPECT_EQ(own["renderer"], "mentalray");
  const Rendered ownSize = renderOf(dir, "own.exr", {"--scene-file", (dir / "own.qscene").string(), "-q"});
  EXPECT_EQ(ownSize.width, 15);
  EXPECT_EQ(ownSize.height, 10);
}

TEST(SceneFileCli, RenderSettingsFollowTheElementListAsAChunkOlderReadersPassBy) {
  TempDir dir;
  const fs::path plain = dir / "plain.qscene", sized = dir / "sized.qscene";
  ASSERT_EQ(runCli({"setup", "save", "--elements", "wpp", "-o", plain.string()}).exitCode, 0);
  ASSERT_EQ(runCli({"setup", "save", "--elements", "wpp", "--width", "24", "-o", sized.string()}).exitCode,
            0);
  // A file without render settings is what it was before there were any; the settings come after
  // the element list, as one top-level chunk (a 16-bit identifier, a 64-bit length).
  const std::vector<std::uint8_t> a = readBytes(plain), b = readBytes(sized);
  // Has to hold before the next line, which reads as many bytes of b as a has.
  ASSERT_LT(a.size(), b.size());
  EXPECT_TRUE(std::equal(a.begin(), a.end(), b.begin()));
  std::uint64_t length = 0;
  // The settings chunk starts where the shorter file ends; 2 skips its identifier. memcpy is used
  // because the length need not lie on an 8-byte boundary.
  std::memcpy(&length, b.data() + a.size() + 2, 8);
  // The length counts the content only, so the 2 identifier bytes and 8 length bytes are taken
  // off.
  EXPECT_EQ(length, b.size() - a.size() - 10);
  EXPECT_FALSE(json::parse(runCli({"setup", "show", plain.string()}).out).contains("width"));

  // A top-level chunk this program does not know, as a later one may write, is passed by: the file
  // reads the same, and its render settings still reach the render.
  std::vector<std::uint8_t> later = b;
  // Identifier 0x7F00, low byte first, then length 3 and the content "new": 13 bytes in all.
  const std::uint8_t unknown[] = {0x00, 0x7F, 3, 0, 0, 0, 0, 0, 0, 0, 'n', 'e', 'w'};
  // a.size() is the boundary between the element list and the render settings, so the new chunk
  // splits neither. Being at the top level, it lies inside no other chunk whose length would need
  // to grow.
  later.insert(later.begin() + static_cast<std::ptrdiff_t>(a.size()), std::begin(unknown), std::end(unknown));
  writeBytes(dir / "later.qscene", later);
  const CliResult shown = runCli({"setup", "show", (dir / "later.qscene").string()});
  ASSERT_EQ(shown.exitCode, 0) << shown.err;
  EXPECT_EQ(json::parse(shown.out)["width"], 24);
  // The settings lie behind the unknown chunk, so they are found only if the reader steps over
  // exactly its 10 header bytes and 3 content bytes.
  EXPECT_EQ(renderOf(dir, "later.exr", {"--scene-file", (dir / "later.qscene").string(), "-q"}).width, 24);
}

// Each case damages a copy of one valid file in one place, and the render must name the file and
// the setting or number it refuses.
TEST(SceneFileCli, RenderSettingsOutOfRangeAreRefusedByName) {
  TempDir dir;
  const fs::path sized = dir / "sized.qscene";
  ASSERT_EQ(runCli({"setup", "save", "--elements", "wpp", "--width", "24", "--renderer", "scanline", "-o",
                    sized.string()})
                .exitCode,
            0);
  const std::vector<std::uint8_t> good = readBytes(sized);
  // The width's chunk: identifier 0x2101, length 4, the value 24.
  const std::uint8_t width[] = {0x01, 0x21, 4, 0, 0, 0, 0, 0, 0, 0, 24, 0, 0, 0};
  const auto at = std::search(good.begin(), good.end(), std::begin(width), std::end(width));
  ASSERT_NE(at, good.end());
  // Index of the lowest byte of the value 24, past the chunk's 2 identifier and 8 length bytes.
  // The edits below count from here: the width's length is at value - 8, and the length of the
  // chunk around it at value - 18.
  const std::size_t value = static_cast<std::size_t>(at - good.begin()) + 10;
  const auto renderer =
      std::search(good.begin(), good.end(), std::begin("scanline"), std::end("scanline") - 1);
  ASSERT_NE(renderer, good.end());
  struct Case {
    const char* what;
    // Edits a copy of the good file. Positions found in good are turned into indices first, since
    // its iterators do not belong to the copy.
    std::function<void(std::vector<std::uint8_t>&)> edit;
    std::string mentions;
  };
  // The width is stored low byte first. Clearing the first byte turns 24 into 0; setting the
  // fourth to 0x7F gives 0x7F000018, which is 2130706456. The line break put into the renderer's
  // name must come back escaped, or the message would not stay on one line.
  const Case cases[] = {
      {"zero width", [&](auto& f) { f[value] = 0; }, "the render setting 'width' is 0 (expected 1 to 16384)"},
      {"huge width", [&](auto& f) { f[value + 3] = 0x7F; }, "'width' is 2130706456"},
      {"unknown renderer", [&](auto& f) { f[static_cast<std::size_t>(renderer - good.begin())] = '\n'; },
       "'renderer' is '\\ncanline'"},
      {"two-byte width",
       [&](auto& f) {
         // The width's length 2, and the render settings around it 2 bytes shorter (their chunk
         // starts right before the width's).
         f[value - 8] = 2;
         // The outer length shrinks by the 2 bytes erased below. With both lengths consistent, it
         // is the size of the number that gets refused, not a chunk running past its end.
         f[value - 18] = static_cast<std::uint8_t>(f[value - 18] - 2);
         // Drops the two high bytes of the value and leaves 24, 0.
         f.erase(f.begin() + static_cast<std::ptrdiff_t>(value) + 2,
                 f.begin() + static_cast<std::ptrdiff_t>(value) + 4);
       },
       "a number of 2 bytes (expected 4)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy for each case, so that edits do not add up; the file on disk is overwritten
    // each time.
    std::vector<std::uint8_t> file = good;
    c.edit(file);
    writeBytes(sized, file);
    const CliResult r = runCli(renderArgs(dir / "o.exr", {"--scene-file", sized.string()}));
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find(sized.string() + ": "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.mentions), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  EXPECT_FALSE(fs::exists(dir / "o.exr"));
}

TEST(SceneFileCli, AnElementOfAnUnknownClassIsKeptNamedAndPassedBy) {
  TempDir dir;
  ASSERT_EQ(
      runCli({"setup", "save", "--elements", "wpp,curvature", "-o", (dir / "a.qscene").string()}).exitCode,
      0);
  // Curvature's class identifier (0x3E4E2C75, 0x65C80FAA), changed to one no plug-in offers.
  std::vector<std::uint8_t> file = readBytes(dir / "a.qscene");
  // Two 32-bit halves, each low byte first. Raising the first byte from 0x75 to 0x76 makes the
  // first half 0x3E4E2C76, the number the message is expected to show.
  const std::uint8_t curvature[] = {0x75, 0x2C, 0x4E, 0x3E, 0xAA, 0x0F, 0xC8, 0x65};
  auto at = std::search(file.begin(), file.end(), std::begin(curvature), std::end(curvature));
  ASSERT_NE(at, file.end());
  *at = 0x76;
  writeBytes(dir / "a.qscene", file);

  const CliResult r = runCli({"setup", "show", (dir / "a.qscene").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("(0x3E4E2C76, 0x65C80FAA)"), std::string::npos) << r.err;
  // Only wpp is listed. The unknown element is reported on the error stream while the exit code
  // stays 0, so the output remains valid JSON.
  EXPECT_EQ(json::parse(r.out)["elements"].size(), 1u);
  const CliResult rendered = runCli(renderArgs(dir / "o.exr", {"--scene-file", (dir / "a.qscene").string()}));
  EXPECT_EQ(rendered.exitCode, 0) << rendered.err;
  EXPECT_NE(rendered.err.find("is not rendered"), std::string::npos) << rendered.err;
  // The known element still renders, under the default name of its class.
  EXPECT_EQ(readExr(dir / "o.exr").layerNames, std::vector<std::string>{"Quorvane World Position"});
}

TEST(SceneFileCli, BadScenesAndOptionsAreRefusedByName) {
  TempDir dir;
  ASSERT_EQ(runCli({"setup", "save", "--elements", "wpp", "-o", (dir / "good.qscene").string()}).exitCode, 0);
  std::vector<std::uint8_t> cut = readBytes(dir / "good.qscene");
  // Without its last 3 bytes the file ends before its content is complete.
  cut.resize(cut.size() - 3);
  writeBytes(dir / "cut.qscene", cut);
  writeText(dir / "text.qscene", "not a scene file");
  // Kept because several refused commands below name this file as their output; the last check
  // compares it with these bytes.
  const auto good = readBytes(dir / "good.qscene");

  struct Case {
    const char* what;
    std::vector<std::string> args;
    int exitCode;
    std::string mentions;
  };
  const std::string goodFile = (dir / "good.qscene").string();
  // Exit code 2 goes with a command line that is wrong in itself, such as options that exclude
  // each other or an unknown class, and 1 with a file that cannot be read or written.
  const Case cases[] = {
      {"cut", renderArgs(dir / "o.exr", {"--scene-file", (dir / "cut.qscene").string()}), 1, "cut.qscene"},
      {"text",
       {"setup", "show", (dir / "text.qscene").string()},
       1,
       "text.qscene: not a Quorvane scene file"},
      {"missing", {"setup", "show", (dir / "none.qscene").string()}, 1, "none.qscene"},
      {"with setup", renderArgs(dir / "o.exr", {"--scene-file", goodFile, "--setup", goodFile}), 2,
       "--setup"},
      {"with elements", renderArgs(dir / "o.exr", {"--scene-file", goodFile, "--elements", "wpp"}), 2,
       "--elements"},
      {"neither", {"setup", "save", "-o", goodFile}, 2, "--setup or --elements"},
      {"unknown class", {"setup", "save", "--elements", "wpp,foo", "-o", goodFile}, 2, "foo"},
      {"no folder",
       {"setup", "save", "--elements", "wpp", "-o", (dir / "no" / "x.qscene").string()},
       1,
       "does not exist"},
      {"onto a folder",
       {"setup", "save", "--elements", "wpp", "-o", dir.path().string()},
       1,
       "is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CliResult r = runCli(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_NE(r.err.find(c.mentions), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  EXPECT_FALSE(fs::exists(dir / "o.exr"));
  // A refused save must leave an existing output file as it was.
  EXPECT_EQ(readBytes(dir / "good.qscene"), good);
}

}  // namespace
}  // namespace quorvane::e2e
