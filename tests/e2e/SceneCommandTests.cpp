// `quorvane scene`: what a scene file holds, as text and as JSON, read as a render reads it, and
// scene files that cannot be read refused by name.
#include "CliRunner.h"

#include <quorvane/testsupport/Gltf.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <sstream>

namespace quorvane::e2e {
namespace {

namespace fs = std::filesystem;
namespace ts = quorvane::testsupport;
using nlohmann::json;

/// Names a shell, a terminal and a JSON writer each have their own trouble with.
const std::string kOddName = "Plane \"one\"\t\xE2\x9C\x93";

/// Two cameras (the first still, the second orthographic and flown by the first animation), a box
/// turned by the second animation, and a plane of 2 x 2 quads with two UV sets.
fs::path writeScene(const TempDir& dir) {
  ts::GltfWriter w;
  ts::Node front("Front");
  front.camera = w.addCamera({0.6f, 1.5f, 0.1f, 100.0f});
  front.translation = {0, 0, 10};
  w.addNode(front);
  ts::Node top("Top");
  top.camera = w.addOrthographicCamera({4, 4, 0.1f, 100});
  top.translation = {0, 10, 0};
  const int topNode = w.addNode(top);
  const int box = w.addNode(ts::Node("Box", w.addMesh(ts::box(2, 2, 2))));
  ts::Node plane(kOddName, w.addMesh(ts::plane(4, 6, 2, 2)));
  plane.translation = {0, 0, -3};
  w.addNode(plane);
  w.addAnimation("Fly");
  w.animate(topNode, "translation", {0, 1}, {0, 10, 0, 0, 12, 0}, "LINEAR", 0);
  const int spin = w.addAnimation("Spin");
  w.animate(box, "rotation", {0, 2}, {0, 0, 0, 1, 0, 1, 0, 0}, "LINEAR", spin);
  const fs::path file = dir / "two cameras.gltf";
  w.writeGltf(file);
  return file;
}

TEST(SceneCommand, JsonHoldsCamerasAnimationsUnitsObjectsAndBounds) {
  TempDir dir;
  const fs::path scene = writeScene(dir);
  struct Case {
    std::vector<std::string> options;
    double fps;
    std::string source;
    int plays;
    double spinLast;  ///< Spin's last key, 2 s, in frames at the rate
  };
  const Case cases[] = {
      {{}, 30, "default", 0, 60},
      {{"--fps", "24", "--animation", "Spin"}, 24, "option", 1, 48},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"scene", scene.string(), "--json"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const CliResult r = runCli(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const json doc = json::parse(r.out);
    EXPECT_EQ(doc["scene"], scene.string());
    EXPECT_EQ(doc["format"], "glTF 2.0");
    EXPECT_EQ(doc["metresPerUnit"], 1.0);
    EXPECT_EQ(doc["frameRate"], (json{{"fps", c.fps}, {"source", c.source}}));
    // What moves is what the animation that plays moves: Fly the camera, Spin the box.
    const bool spins = c.plays == 1;
    EXPECT_EQ(doc["cameras"], json::parse(R"([
        {"name": "Front", "projection": "perspective", "animated": false, "renders": true},
        {"name": "Top", "projection": "orthographic", "animated": )" +
                                          json(!spins).dump() + R"(,
         "renders": false}])"));
    ASSERT_EQ(doc["animations"].size(), 2u);
    EXPECT_EQ(doc["animations"][0]["name"], "Fly");
    EXPECT_EQ(doc["animations"][1]["name"], "Spin");
    EXPECT_NEAR(doc["animations"][1]["lastFrame"].get<double>(), c.spinLast, 1e-4);
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(doc["animations"][i]["index"], i);
      EXPECT_EQ(doc["animations"][i]["plays"], i == c.plays);
    }
    // The plane: 2 x 2 quads of 2 triangles, two UV sets, its name as the file has it.
    EXPECT_EQ(doc["objects"], json::parse(R"([
        {"name": "Box", "triangles": 12, "uvSets": 1, "vertexColors": false, "sharedMesh": false,
         "animated": )" + json(spins).dump() +
                                          R"(},
        {"name": )" + json(kOddName).dump() +
                                          R"(, "triangles": 8, "uvSets": 2, "vertexColors": false,
         "sharedMesh": false, "animated": false}])"));
    EXPECT_EQ(doc["triangles"], 20);
    EXPECT_EQ(doc["maxUvSets"], 2);
    EXPECT_EQ(doc["bounds"], json::parse(R"({"min": [-2, -3, -3], "max": [2, 3, 1]})"));
    EXPECT_EQ(doc["warnings"], json::array());
  }
}

TEST(SceneCommand, TextLinesUpItsColumnsAndKeepsNamesOnTheirLine) {
  TempDir dir;
  const CliResult r = runCli({"scene", writeScene(dir).string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::istringstream in(r.out);
  std::string line;
  std::size_t column = std::string::npos, lines = 0;
  bool sawPlane = false;
  while (std::getline(in, line)) {
    ++lines;
    ASSERT_FALSE(line.empty());
    // A heading's value, and every indented line under it, start after the widest heading.
    const std::size_t value = line.find_first_not_of(' ', line[0] == ' ' ? 0 : line.find("  "));
    ASSERT_NE(value, std::string::npos) << line;
    if (line[0] != ' ') {
      if (column == std::string::npos) column = value;
      EXPECT_EQ(value, column) << line;
    } else {
      EXPECT_EQ(value, column + 2) << line;
    }
    sawPlane =
        sawPlane || line.find("'Plane \"one\"\\t\xE2\x9C\x93' 8 triangles, 2 UV sets") != std::string::npos;
  }
  EXPECT_TRUE(sawPlane) << r.out;
  EXPECT_EQ(lines, 17u) << r.out;  // 11 headings, 2 cameras, 2 animations, 2 objects
  for (const char* expected :
       {"format      glTF 2.0\n", "units       1 metre per unit\n",
        "frame rate  30 fps (the default; the file states none)\n", "'Front' perspective, still, renders\n",
        "'Top' orthographic, animated\n", "0 'Fly' frames 0 to 30, plays\n", "triangles   20 in 2 objects\n",
        "bounds      (-2, -3, -3) to (2, 3, 1)\n", "warnings    none\n"})
    EXPECT_NE(r.out.find(expected), std::string::npos) << expected << "\n" << r.out;
}

TEST(SceneCommand, AnObjFileHasNoCameraNoUnitsAndNoAnimation) {
  TempDir dir;
  ts::Mesh quad = ts::plane(2, 2);
  quad.name = "quad";
  ts::writeObj(dir / "quad.obj", quad);
  const CliResult r = runCli({"scene", (dir / "quad.obj").string(), "--json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const json doc = json::parse(r.out);
  EXPECT_EQ(doc["format"], "OBJ");
  EXPECT_TRUE(doc["metresPerUnit"].is_null());
  EXPECT_EQ(doc["cameras"], json::array());
  EXPECT_EQ(doc["animations"], json::array());
  EXPECT_EQ(doc["triangles"], 2);
  const CliResult text = runCli({"scene", (dir / "quad.obj").string()});
  EXPECT_NE(text.out.find("cameras     none in the file; a camera framing the scene renders"),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("units       not stated by the file"), std::string::npos) << text.out;
}

TEST(SceneCommand, ScenesItCannotReadAreRefusedByName) {
  TempDir dir;
  writeText(dir / "broken.gltf", "{\"asset\": ");
  fs::create_directory(dir / "folder.gltf");
  const fs::path good = writeScene(dir);
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string mentions;
  };
  const Case cases[] = {
      {{"scene", (dir / "none.gltf").string()}, 1, "none.gltf"},
      {{"scene", (dir / "folder.gltf").string()}, 1, "folder.gltf"},
      {{"scene", (dir / "broken.gltf").string()}, 1, "broken.gltf"},
      {{"scene", good.string(), "--fps", "0"}, 2, "--fps"},
      {{"scene", good.string(), "--animation", "Dance"}, 1, "Dance"},
      {{"scene"}, 2, "scene"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const CliResult r = runCli(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_NE(r.err.find(c.mentions), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
}

}  // namespace
}  // namespace quorvane::e2e
