// A frame of a range that fails, whatever fails it (the renderer refusing the frame's camera, a
// preview that cannot be written), fails alone: its message names the frame, the frames around
// it are written, and the run ends with 1. A plain output that fails the same way fails the run
// with the same one line.
#include "CliRunner.h"

#include <quorvane/testsupport/Gltf.h>

#include <gtest/gtest.h>

#include <sstream>

namespace quorvane::e2e {
namespace {

namespace fs = std::filesystem;
namespace ts = quorvane::testsupport;

/// A ball before a camera at z = 10 that is beyond the coordinates the renderer traces at frame 2
/// alone (a step track at 30 frames a second): the renderer refuses frame 2's camera.
fs::path writeScene(const TempDir& dir) {
  ts::GltfWriter w;
  ts::Node camera("camera");
  camera.camera = w.addCamera({0.6f, 1.0f, 0.1f, 2000.0f});
  camera.translation = {0, 0, 10};
  const int cameraNode = w.addNode(camera);
  w.animate(cameraNode, "translation", {0.0f, 1.5f / 30, 2.5f / 30}, {0, 0, 10, 0, 0, 1e19f, 0, 0, 10},
            "STEP");
  w.addNode(ts::Node("ball", w.addMesh(ts::sphere(2.5f, 24, 12))));
  const fs::path file = dir / "scene.gltf";
  w.writeGltf(file);
  return file;
}

std::vector<std::string> errorLines(const std::string& err) {
  std::vector<std::string> lines;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("quorvane: error: ", 0) == 0) lines.push_back(line);
  return lines;
}

struct FailingFrame {
  const char* name;
  /// Prepares what makes frame 2 fail and gives the options after the common ones.
  std::vector<std::string> (*prepare)(const TempDir& dir, fs::path& scene);
  const char* says;  ///< what frame 2's message says
};

void PrintTo(const FailingFrame& c, std::ostream* os) {
  *os << c.name;
}

class FrameFailure : public testing::TestWithParam<FailingFrame> {};

const FailingFrame kFailingFrames[] = {
    {"RendererRefusesTheCamera",
     [](const TempDir& dir, fs::path& scene) {
       scene = writeScene(dir);
       return std::vector<std::string>{};
     },
     "is beyond the coordinates the renderer traces"},
    {"PreviewCannotBeWritten",
     [](const TempDir& dir, fs::path& scene) {
       scene = examplesDir() / "shapes.gltf";
       fs::create_directories(dir / "preview" / "contact_sheet.0002.png");
       return std::vector<std::string>{"--preview", (dir / "preview").string()};
     },
     "contact_sheet.0002.png"},
};

TEST_P(FrameFailure, FailsThatFrameAloneAndTheRangeGoesOn) {
  TempDir dir;
  fs::path scene;
  std::vector<std::string> options = GetParam().prepare(dir, scene);
  std::vector<std::string> args = {"render",   scene.string(), "-o",         (dir / "f.#.exr").string(),
                                   "-f",       "1..3",         "--width",    "40",
                                   "--height", "30",           "--elements", "wpp,normal",
                                   "-q"};
  args.insert(args.end(), options.begin(), options.end());
  const CliResult r = runCli(args);
  EXPECT_EQ(r.exitCode, 1) << r.err;
  const std::vector<std::string> errors = errorLines(r.err);
  ASSERT_EQ(errors.size(), 2u) << r.err;
  EXPECT_EQ(errors[0].rfind("quorvane: error: frame 2: ", 0), 0u) << errors[0];
  EXPECT_NE(errors[0].find(GetParam().says), std::string::npos) << errors[0];
  EXPECT_EQ(errors[1], "quorvane: error: 1 of 3 frames failed; the others were written");
  EXPECT_TRUE(fs::is_regular_file(dir / "f.1.exr"));
  EXPECT_TRUE(fs::is_regular_file(dir / "f.3.exr"));
}

INSTANTIATE_TEST_SUITE_P(Range, FrameFailure, testing::ValuesIn(kFailingFrames),
                         [](const testing::TestParamInfo<FailingFrame>& info) { return info.param.name; });

// The same refusal on a plain output is the run's failure: one line, exit 1, no file.
TEST(FrameFailure, OnAPlainOutputFailsTheRunWithOneLine) {
  TempDir dir;
  const fs::path scene = writeScene(dir);
  const CliResult r = runCli({"render", scene.string(), "-o", (dir / "f.exr").string(), "--frame", "2",
                              "--width", "40", "--height", "30", "--elements", "wpp", "-q"});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  const std::vector<std::string> errors = errorLines(r.err);
  ASSERT_EQ(errors.size(), 1u) << r.err;
  EXPECT_NE(errors[0].find("is beyond the coordinates the renderer traces"), std::string::npos) << errors[0];
  EXPECT_FALSE(fs::exists(dir / "f.exr"));
}

}  // namespace
}  // namespace quorvane::e2e
