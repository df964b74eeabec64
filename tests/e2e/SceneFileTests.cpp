// Scene files through the command line: a setup saved, shown and rendered round-trips, the
// settings kept in a file reach the render, and damaged or misplaced files are refused by name.
#include "CliRunner.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <fstream>
#include <iterator>

namespace quorvane::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::vector<std::string> renderArgs(const fs::path& output, std::vector<std::string> more) {
  std::vector<std::string> args = {"render",   (examplesDir() / "shapes.gltf").string(),
                                   "-o",       output.string(),
                                   "--width",  "40",
                                   "--height", "30",
                                   "--quiet"};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

std::vector<std::uint8_t> readBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void writeBytes(const fs::path& file, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool sameLayers(const ExrFile& a, const ExrFile& b) {
  if (a.layerNames != b.layerNames) return false;
  for (const auto& [name, layer] : a.layers)
    if (layer.pixels != b.layers.at(name).pixels) return false;
  return true;
}

TEST(SceneFileCli, SaveShowAndRenderRoundTrip) {
  TempDir dir;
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
  EXPECT_EQ(normal["settings"], json::parse(R"({"axisRed": "x", "axisGreen": "y", "axisBlue": "z",
      "coordinateSpace": "camera", "clampColorSpace": false})"));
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
  r = runCli({"setup", "save", "--setup", (dir / "shown.json").string(), "-o", (dir / "again.qscene").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(readBytes(dir / "again.qscene"), readBytes(dir / "a.qscene"));
  r = runCli(renderArgs(dir / "from_json.exr", {"--setup", (dir / "shown.json").string()}));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = runCli(renderArgs(dir / "from_file.exr", {"--scene-file", (dir / "a.qscene").string()}));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const ExrFile fromFile = readExr(dir / "from_file.exr");
  EXPECT_EQ(fromFile.layerNames, (std::vector<std::string>{"Beauty_Position", "N"}));
  EXPECT_TRUE(sameLayers(fromFile, readExr(dir / "from_json.exr")));

  // --elements saves like render takes it.
  r = runCli({"setup", "save", "--elements", "thickness,curvature", "-o", (dir / "b.qscene").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = runCli({"setup", "show", (dir / "b.qscene").string()});
  EXPECT_EQ(json::parse(r.out)["elements"][1]["class"], "curvature");
}

TEST(SceneFileCli, AChangedMaxDepthInTheFileReachesTheRender) {
  TempDir dir;
  ASSERT_EQ(runCli({"setup", "save", "--elements", "thickness", "-o", (dir / "t.qscene").string()}).exitCode,
            0);
  // The element's float chunk holds maxDepth 10.0; the file is edited as another program
  // writing these chunks would write it.
  std::vector<std::uint8_t> file = readBytes(dir / "t.qscene");
  const float from = 10.0f, to = 0.3f;
  std::uint8_t pattern[4], replacement[4];
  std::memcpy(pattern, &from, 4);
  std::memcpy(replacement, &to, 4);
  auto at = std::search(file.begin(), file.end(), std::begin(pattern), std::end(pattern));
  ASSERT_NE(at, file.end());
  ASSERT_EQ(std::search(at + 1, file.end(), std::begin(pattern), std::end(pattern)), file.end());
  std::copy(std::begin(replacement), std::end(replacement), at);
  writeBytes(dir / "shallow.qscene", file);

  CliResult r = runCli({"setup", "show", (dir / "shallow.qscene").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(json::parse(r.out)["elements"][0]["settings"]["maxDepth"], 0.3)
      << "the shortest decimal of the float";

  ASSERT_EQ(runCli(renderArgs(dir / "default.exr", {"--scene-file", (dir / "t.qscene").string()})).exitCode,
            0);
  r = runCli(renderArgs(dir / "shallow.exr", {"--scene-file", (dir / "shallow.qscene").string()}));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ASSERT_EQ(runCli(renderArgs(dir / "elements.exr", {"--elements", "thickness"})).exitCode, 0);
  const ExrFile defaults = readExr(dir / "default.exr");
  EXPECT_TRUE(sameLayers(defaults, readExr(dir / "elements.exr")));
  EXPECT_FALSE(sameLayers(defaults, readExr(dir / "shallow.exr")));

  // The same setting given on the command line, to the render and to a saved file.
  r = runCli(renderArgs(dir / "set.exr", {"--elements", "thickness", "--set", "thickness.maxDepth=0.3"}));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(sameLayers(readExr(dir / "shallow.exr"), readExr(dir / "set.exr")));
  r = runCli({"setup", "save", "--elements", "thickness", "--set", "thickness.maxDepth=0.3", "-o",
              (dir / "set.qscene").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(readBytes(dir / "set.qscene"), readBytes(dir / "shallow.qscene"));
}

TEST(SceneFileCli, AnElementOfAnUnknownClassIsKeptNamedAndPassedBy) {
  TempDir dir;
  ASSERT_EQ(
      runCli({"setup", "save", "--elements", "wpp,curvature", "-o", (dir / "a.qscene").string()}).exitCode,
      0);
  // Curvature's class identifier (0x3E4E2C75, 0x65C80FAA), changed to one no plug-in offers.
  std::vector<std::uint8_t> file = readBytes(dir / "a.qscene");
  const std::uint8_t curvature[] = {0x75, 0x2C, 0x4E, 0x3E, 0xAA, 0x0F, 0xC8, 0x65};
  auto at = std::search(file.begin(), file.end(), std::begin(curvature), std::end(curvature));
  ASSERT_NE(at, file.end());
  *at = 0x76;
  writeBytes(dir / "a.qscene", file);

  const CliResult r = runCli({"setup", "show", (dir / "a.qscene").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("(0x3E4E2C76, 0x65C80FAA)"), std::string::npos) << r.err;
  EXPECT_EQ(json::parse(r.out)["elements"].size(), 1u);
  const CliResult rendered = runCli(renderArgs(dir / "o.exr", {"--scene-file", (dir / "a.qscene").string()}));
  EXPECT_EQ(rendered.exitCode, 0) << rendered.err;
  EXPECT_NE(rendered.err.find("is not rendered"), std::string::npos) << rendered.err;
  EXPECT_EQ(readExr(dir / "o.exr").layerNames, std::vector<std::string>{"Quorvane World Position"});
}

TEST(SceneFileCli, BadScenesAndOptionsAreRefusedByName) {
  TempDir dir;
  ASSERT_EQ(runCli({"setup", "save", "--elements", "wpp", "-o", (dir / "good.qscene").string()}).exitCode, 0);
  std::vector<std::uint8_t> cut = readBytes(dir / "good.qscene");
  cut.resize(cut.size() - 3);
  writeBytes(dir / "cut.qscene", cut);
  writeText(dir / "text.qscene", "not a scene file");
  const auto good = readBytes(dir / "good.qscene");

  struct Case {
    const char* what;
    std::vector<std::string> args;
    int exitCode;
    std::string mentions;
  };
  const std::string goodFile = (dir / "good.qscene").string();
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
  EXPECT_EQ(readBytes(dir / "good.qscene"), good);
}

}  // namespace
}  // namespace quorvane::e2e
