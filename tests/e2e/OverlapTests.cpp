// A frame range writes each frame's files while the next frame renders: the files are those the
// frames give rendered one by one, and a frame whose write fails is the frame reported, with the
// earlier file at its name left whole. These run the built command line, also under
// ThreadSanitizer, whose report fails the run.
#include "CliRunner.h"

#include <quorvane/testsupport/FileSizeLimit.h>
#include <quorvane/testsupport/Gltf.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <sstream>

namespace quorvane::e2e {
namespace {

namespace fs = std::filesystem;
namespace ts = quorvane::testsupport;

/// A file's bytes with the value of its capture date blanked: the one thing two renders of the
/// same frame a second apart write differently.
std::string withoutCaptureDate(const fs::path& file) {
  std::string bytes = readText(file);
  static const std::string key("capDate\0string\0", 15);
  const std::size_t at = bytes.find(key);
  if (at == std::string::npos || at + key.size() + 4 > bytes.size()) return bytes;
  std::uint32_t size = 0;
  std::memcpy(&size, bytes.data() + at + key.size(), 4);  // little-endian, as OpenEXR stores it
  const std::size_t value = at + key.size() + 4;
  if (value + size <= bytes.size())
    std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(value), size, '-');
  return bytes;
}

std::vector<fs::path> filesIn(const fs::path& dir) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(dir)) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

/// A camera at z = 10 looking down -z at a ball in front of a wall; `track` moves the ball.
fs::path writeScene(const TempDir& dir, const std::function<void(ts::GltfWriter&, int)>& track) {
  ts::GltfWriter w;
  ts::Node camera("camera");
  camera.camera = w.addCamera({0.6f, 1.0f, 0.1f, 2000.0f});
  camera.translation = {0, 0, 10};
  w.addNode(camera);
  const int ball = w.addNode(ts::Node("ball", w.addMesh(ts::sphere(2.5f, 48, 24))));
  track(w, ball);
  ts::Node wall("wall", w.addMesh(ts::box(40, 40, 0.2f)));
  wall.translation = {0, 0, -5.1f};
  w.addNode(wall);
  const fs::path file = dir / "scene.gltf";
  w.writeGltf(file);
  return file;
}

std::vector<std::string> renderArgs(const fs::path& scene, const fs::path& out,
                                    std::vector<std::string> more) {
  std::vector<std::string> args = {"render", scene.string(), "-o", out.string(), "--width",
                                   "80",     "--height",     "60", "--elements", "wpp,normal,uvw,velocity",
                                   "-q"};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

void expectNoRaceReport(const CliResult& r) {
  EXPECT_EQ(r.err.find("ThreadSanitizer"), std::string::npos) << r.err;
}

TEST(OverlappedWrites, ARangeWritesTheFilesOfItsFramesRenderedOneByOne) {
  TempDir dir;
  const fs::path scene = writeScene(dir, [](ts::GltfWriter& w, int ball) {
    w.animateTranslation(ball, {0.0f, 0.2f}, {{-3, -1, 0}, {3, 2, 2}});
  });
  struct Case {
    const char* what;
    std::vector<std::string> options;
  };
  const Case cases[] = {{"layers", {}}, {"half layers", {"--half"}}, {"a file per element", {"--split"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path range = dir / (std::string(c.what) + " range");
    fs::create_directory(range);
    std::vector<std::string> options = c.options;
    options.insert(options.end(), {"-f", "1..4"});
    const CliResult r = runCli(renderArgs(scene, range / "f.#.exr", options));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    expectNoRaceReport(r);
    for (int f = 1; f <= 4; ++f) {
      const fs::path single = dir / (std::string(c.what) + " frame " + std::to_string(f));
      fs::create_directory(single);
      options = c.options;
      options.insert(options.end(), {"--frame", std::to_string(f)});
      const CliResult s = runCli(renderArgs(scene, single / ("f." + std::to_string(f) + ".exr"), options));
      ASSERT_EQ(s.exitCode, 0) << s.err;
      // The range's files of this frame, in the same order as the single render's (element order).
      const std::string suffix = "." + std::to_string(f) + ".exr";
      std::vector<fs::path> ours;
      for (const fs::path& p : filesIn(range)) {
        const std::string name = p.filename().string();
        if (name.size() > suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
          ours.push_back(p);
      }
      const std::vector<fs::path> theirs = filesIn(single);
      ASSERT_EQ(ours.size(), theirs.size()) << "frame " << f;
      for (std::size_t i = 0; i < ours.size(); ++i)
        EXPECT_TRUE(withoutCaptureDate(ours[i]) == withoutCaptureDate(theirs[i]))
            << ours[i] << " differs from " << theirs[i];
    }
  }
}

TEST(OverlappedWrites, AFailedWriteIsReportedForItsFrameAndKeepsTheEarlierFile) {
  TempDir dir;
  // The ball is in view at frame 2 only (a step track): frames 1 and 3 see nothing, and their
  // files are smaller by the ball's pixels (the headers are the same).
  const fs::path scene = writeScene(dir, [](ts::GltfWriter& w, int ball) {
    w.animate(ball, "translation", {0.0f, 1.5f / 30, 2.5f / 30}, {0, 0, 1000, 0, 0, 0, 0, 0, 1000}, "STEP");
  });
  const CliResult first = runCli(renderArgs(scene, dir / "f.#.exr", {"-f", "1..3"}));
  ASSERT_EQ(first.exitCode, 0) << first.err;
  std::string before[4];
  for (int f = 1; f <= 3; ++f) before[f] = withoutCaptureDate(dir / ("f." + std::to_string(f) + ".exr"));
  const std::string earlier = readText(dir / "f.2.exr");
  const std::size_t small = std::max(before[1].size(), before[3].size()), big = before[2].size();
  ASSERT_GT(big, small + 16 * 1024) << "frame 2's file should be the largest by far";

  // Files may grow to between the sizes: frame 2's write fails with EFBIG, the others go through.
  ts::FileSizeLimit limit(static_cast<rlim_t>((small + big) / 2));
  ASSERT_TRUE(limit.ok());
  const CliResult r = runCli(renderArgs(scene, dir / "f.#.exr", {"-f", "1..3"}));
  limit.lift();

  EXPECT_EQ(r.exitCode, 1) << r.err;
  expectNoRaceReport(r);
  std::vector<std::string> errors;
  std::istringstream lines(r.err);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("quorvane: error: frame", 0) == 0) errors.push_back(line);
  ASSERT_EQ(errors.size(), 1u) << r.err;
  EXPECT_EQ(errors[0].rfind(
                "quorvane: error: frame 2: " + (dir / "f.2.exr").string() + ": cannot write image: ", 0),
            0u)
      << errors[0];
  EXPECT_NE(errors[0].find("File too large"), std::string::npos) << errors[0];
  EXPECT_NE(r.err.find("1 of 3 frames failed"), std::string::npos) << r.err;
  // Frames 1 and 3 written again as before; frame 2's earlier file untouched; no partial file left.
  for (int f : {1, 3})
    EXPECT_TRUE(withoutCaptureDate(dir / ("f." + std::to_string(f) + ".exr")) == before[f]) << "frame " << f;
  EXPECT_TRUE(readText(dir / "f.2.exr") == earlier);
  for (const fs::path& p : filesIn(dir.path()))
    EXPECT_EQ(p.filename().string().find(".part"), std::string::npos) << p;
}

}  // namespace
}  // namespace quorvane::e2e
