// Frame ranges and lists through the command line: one loaded scene, one file per frame at any
// padding and frame number, resuming past finished frames only, and frames that fail on their own.
#include "CliRunner.h"

#include <quorvane/testsupport/Gltf.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace quorvane::e2e {
namespace {

namespace fs = std::filesystem;
namespace ts = quorvane::testsupport;

const char* const kWpp = "Quorvane World Position";

/// A box whose front face (z = 1 at rest) moves towards the camera by 3 units a second, in front
/// of a wall at z = -5 that stays; the camera looks down -z from z = 10.
fs::path writeMovingBox(const TempDir& dir, ts::Float3 perSecond = {0, 0, 3}) {
  ts::GltfWriter w;
  ts::Node camera("camera");
  camera.camera = w.addCamera({0.6f, 1.5f, 0.1f, 100.0f});
  camera.translation = {0, 0, 10};
  w.addNode(camera);
  const int box = w.addNode(ts::Node("box", w.addMesh(ts::box(2, 2, 2))));
  w.animateTranslation(box, {0.0f, 1.0f}, {{0, 0, 0}, perSecond});
  ts::Node wall("wall", w.addMesh(ts::box(40, 40, 0.2f)));
  wall.translation = {0, 0, -5.1f};
  w.addNode(wall);
  const fs::path file = dir / "moving.gltf";
  w.writeGltf(file);
  return file;
}

std::vector<std::string> renderArgs(const fs::path& scene, const fs::path& out,
                                    std::vector<std::string> more) {
  std::vector<std::string> args = {"render", scene.string(), "-o", out.string(), "--width",
                                   "48",     "--height",     "32", "--elements", "wpp,velocity,normal"};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

void expectSameLayers(const ExrFile& a, const ExrFile& b, const std::string& what) {
  ASSERT_EQ(a.layerNames, b.layerNames) << what;
  for (const std::string& name : a.layerNames) {
    const Layer& la = a.layers.at(name);
    const Layer& lb = b.layers.at(name);
    ASSERT_EQ(la.pixels.size(), lb.pixels.size()) << what << " " << name;
    std::size_t differ = 0;
    for (std::size_t i = 0; i < la.pixels.size(); ++i) differ += la.pixels[i] != lb.pixels[i] ? 1 : 0;
    EXPECT_EQ(differ, 0u) << what << ": " << name << " differs in " << differ << " pixels";
  }
}

TEST(Frames, WorldPositionFollowsTheAnimationAndTheWallStays) {
  TempDir dir;
  const fs::path scene = writeMovingBox(dir);
  const CliResult r = runCli(renderArgs(scene, dir / "f.####.exr", {"-f", "0..6:3", "-q"}));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  for (int f : {0, 3, 6}) {
    char name[32];
    std::snprintf(name, sizeof name, "f.%04d.exr", f);
    const ExrFile exr = readExr(dir / name);
    const Layer& wpp = exr.layers.at(kWpp);
    // The centre pixel sees the box's front face, whose world z is 1 plus the track's 3 units a
    // second at 30 frames a second; the corner sees the wall.
    EXPECT_NEAR(wpp.at(24, 16)[2], 1.0f + 3.0f * f / 30.0f, 1e-5f) << "frame " << f;
    EXPECT_NEAR(wpp.at(0, 0)[2], -5.0f, 1e-5f) << "frame " << f;
  }
}

TEST(Frames, VelocityPointsAsItsHeaderSays) {
  // The header says "+x right, +y up"; a box moving right and up must give positive red and green.
  TempDir dir;
  const fs::path scene = writeMovingBox(dir, {3, 6, 0});
  const fs::path out = dir / "v.exr";
  const CliResult r = runCli(renderArgs(scene, out, {"--frame", "2", "-q"}));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const ExrFile exr = readExr(out);
  const auto& v = exr.layers.at("Quorvane Velocity").at(24, 16);
  EXPECT_GT(v[0], 0.1f) << v[0];
  EXPECT_NEAR(v[1], 2 * v[0], 0.05f * v[0]) << "twice as fast upwards";
  const CliResult info = runCli({"info", out.string()});
  EXPECT_NE(info.out.find("+x right, +y up"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("1/30 s apart"), std::string::npos) << info.out;
}

TEST(Frames, OneRunEqualsFramesRenderedOneByOne) {
  TempDir dir;
  const fs::path scene = writeMovingBox(dir);
  const CliResult r = runCli(renderArgs(scene, dir / "run.##.exr", {"-f", "1..3", "-q"}));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  for (int f : {1, 3}) {
    const fs::path single = dir / ("single" + std::to_string(f) + ".exr");
    const CliResult s = runCli(renderArgs(scene, single, {"--frame", std::to_string(f), "-q"}));
    ASSERT_EQ(s.exitCode, 0) << s.err;
    expectSameLayers(readExr(dir / ("run.0" + std::to_string(f) + ".exr")), readExr(single),
                     "frame " + std::to_string(f));
  }
}

TEST(Frames, SkipExistingRendersOnlyWhatIsMissing) {
  TempDir dir;
  const fs::path scene = writeMovingBox(dir);
  ASSERT_EQ(runCli(renderArgs(scene, dir / "s.#.exr", {"-f", "1..3", "-q"})).exitCode, 0);
  const std::string first = readText(dir / "s.1.exr"), third = readText(dir / "s.3.exr");
  fs::remove(dir / "s.2.exr");
  const CliResult r = runCli(renderArgs(scene, dir / "s.#.exr", {"-f", "1..3", "--skip-existing"}));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(fs::exists(dir / "s.2.exr"));
  // The finished frames are not touched: a rewrite would carry another capture date.
  EXPECT_EQ(readText(dir / "s.1.exr"), first);
  EXPECT_EQ(readText(dir / "s.3.exr"), third);
  EXPECT_NE(r.out.find("1 of 3 frames rendered, 2 skipped"), std::string::npos) << r.out;
  // With every frame there, the scene is not even loaded.
  const CliResult again = runCli(renderArgs(scene, dir / "s.#.exr", {"-f", "1..3", "--skip-existing"}));
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_NE(again.out.find("3 of 3 frames skipped"), std::string::npos) << again.out;
}

TEST(Frames, SkipExistingRendersDamagedFramesAgain) {
  TempDir dir;
  const fs::path scene = writeMovingBox(dir);
  ASSERT_EQ(runCli(renderArgs(scene, dir / "s.#.exr", {"-f", "1..6", "-q"})).exitCode, 0);
  std::vector<ExrFile> frames;
  for (int f = 1; f <= 6; ++f) frames.push_back(readExr(dir / ("s." + std::to_string(f) + ".exr")));
  const std::string untouched = readText(dir / "s.1.exr");
  // Each of frames 2 to 6 damaged another way; frame 1 stays whole.
  const auto cut = [&](int frame, std::size_t keep) {
    const fs::path file = dir / ("s." + std::to_string(frame) + ".exr");
    writeText(file, readText(file).substr(0, keep));
  };
  const std::size_t size = untouched.size();
  cut(2, 0);         // empty
  cut(3, 300);       // in the header
  cut(4, size / 2);  // after the chunk table, half the pixels gone
  cut(5, static_cast<std::size_t>(fs::file_size(dir / "s.5.exr")) - 1);  // its last chunk's last byte gone
  writeText(dir / "s.6.exr", "not an OpenEXR file");
  const CliResult r = runCli(renderArgs(scene, dir / "s.#.exr", {"-f", "1..6", "--skip-existing"}));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("5 of 6 frames rendered, 1 skipped"), std::string::npos) << r.out;
  EXPECT_EQ(readText(dir / "s.1.exr"), untouched);
  for (int f = 2; f <= 6; ++f)
    expectSameLayers(readExr(dir / ("s." + std::to_string(f) + ".exr")),
                     frames[static_cast<std::size_t>(f - 1)], "frame " + std::to_string(f));
}

TEST(Frames, EveryFrameNumberGetsAFileOfItsOwnAtAnyPadding) {
  TempDir dir;
  const fs::path scene = writeMovingBox(dir);
  const std::string wide(40, '#');
  struct Case {
    std::string output, frames;
    std::vector<std::string> files;
  };
  const std::vector<Case> cases = {
      {"w." + wide + ".exr",
       "1..3",
       {"w." + std::string(39, '0') + "1.exr", "w." + std::string(39, '0') + "2.exr",
        "w." + std::string(39, '0') + "3.exr"}},
      {"n.####.exr", "-2147483648..-2147483647", {"n.-2147483648.exr", "n.-2147483647.exr"}},
      {"p.##.exr", "2147483646..2147483647", {"p.2147483646.exr", "p.2147483647.exr"}},
  };
  for (const Case& c : cases) {
    const CliResult r = runCli(renderArgs(scene, dir / c.output, {"-f", c.frames, "-q"}));
    ASSERT_EQ(r.exitCode, 0) << c.frames << ": " << r.err;
    for (const std::string& f : c.files) EXPECT_TRUE(fs::is_regular_file(dir / f)) << f;
  }
  // A frame number past the int range is refused, naming the number.
  const CliResult over = runCli(renderArgs(scene, dir / "o.#.exr", {"-f", "1..2147483648"}));
  EXPECT_EQ(over.exitCode, 2);
  EXPECT_NE(over.err.find("2147483648 is out of range"), std::string::npos) << over.err;
}

TEST(Frames, ListsAndRangesRenderTheFramesTheyName) {
  TempDir dir;
  const fs::path scene = writeMovingBox(dir);
  struct Case {
    std::string frames;
    std::vector<int> expected;
  };
  const Case cases[] = {
      {"1,3,5-7", {1, 3, 5, 6, 7}},
      {"0..6:3", {0, 3, 6}},
      {"8-12:2, 1", {8, 10, 12, 1}},
      {"-3--2,-1..0", {-3, -2, -1, 0}},
      {"4", {4}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frames);
    const fs::path folder = dir / ("list" + std::to_string(n++));
    fs::create_directory(folder);
    const CliResult r = runCli({"render", scene.string(), "-o", (folder / "f.#.exr").string(), "-f", c.frames,
                                "--elements", "wpp", "--width", "8", "--height", "8"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> files, expected;
    for (const auto& e : fs::directory_iterator(folder)) files.push_back(e.path().filename().string());
    for (int f : c.expected) expected.push_back("f." + std::to_string(f) + ".exr");
    std::sort(files.begin(), files.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files, expected);
    // In the order given.
    EXPECT_NE(r.out.find("frame " + std::to_string(c.expected.front()) + ": "), std::string::npos) << r.out;
    if (c.expected.size() > 1) {
      EXPECT_LT(r.out.find("frame " + std::to_string(c.expected.front()) + ": "),
                r.out.find("frame " + std::to_string(c.expected.back()) + ": "))
          << r.out;
    }
  }
  // The box's world position at frame 5 of a list is the one a single frame 5 gives.
  const fs::path single = dir / "single.exr";
  ASSERT_EQ(runCli({"render", scene.string(), "-o", single.string(), "--frame", "5", "--elements", "wpp",
                    "--width", "8", "--height", "8", "-q"})
                .exitCode,
            0);
  expectSameLayers(readExr(dir / "list0" / "f.5.exr"), readExr(single), "frame 5");
}

TEST(Frames, BadListsAreRefusedBeforeAnythingRenders) {
  TempDir dir;
  const fs::path scene = writeMovingBox(dir);
  struct Case {
    std::string frames, mentions;
  };
  const Case cases[] = {
      {"1,,3", "an empty item in the frame list '1,,3'"},
      {"1,3,", "an empty item"},
      {"1,3,1", "frame 1 is listed twice"},
      {"1-5,3", "frame 3 is listed twice"},
      {"5-1", "is reversed"},
      {"1..4:0", "the step must be 1 or more"},
      {"1,x", "expected FIRST..LAST[:STEP], FIRST-LAST or a list such as 1,3,5-10, got 'x'"},
      {"3:2", "got '3:2'"},
      {"1,2147483648", "2147483648 is out of range"},
      {"0..599999,600000..1199999", "are more than a million"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frames);
    const CliResult r = runCli(renderArgs(scene, dir / "f.#.exr", {"-f", c.frames}));
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.err.find("-f/--frames: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.mentions), std::string::npos) << r.err;
  }
  std::size_t files = 0;
  for (const auto& e : fs::directory_iterator(dir.path())) files += e.path().extension() == ".exr" ? 1 : 0;
  EXPECT_EQ(files, 0u);
}

TEST(Frames, AFarmTakesAListThatIsOneRangeAndRefusesOneThatIsNot) {
  TempDir dir;
  const fs::path scene = writeMovingBox(dir);
  struct Case {
    std::string frames;
    std::vector<std::string> secondTask;  ///< what the job's second task writes; empty: refused
  };
  const Case cases[] = {
      {"2,4,6-10:2", {"f.6.exr", "f.8.exr"}},
      {"1-4", {"f.3.exr", "f.4.exr"}},
      {"1,2,4", {}},
      {"1..4,3", {}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frames);
    const fs::path folder = dir / ("farm" + std::to_string(n++));
    fs::create_directory(folder);
    const fs::path script = folder / "job.sh";
    const CliResult r = runCli({"farm", "slurm", scene.string(), "-o", (folder / "f.#.exr").string(), "-f",
                                c.frames, "--chunk", "2", "--script", script.string(), "--elements", "wpp",
                                "--width", "8", "--height", "8"});
    if (c.secondTask.empty()) {
      EXPECT_EQ(r.exitCode, 2) << r.err;
      EXPECT_NE(r.err.find("-f/--frames: "), std::string::npos) << r.err;
      EXPECT_TRUE(fs::is_empty(folder));
      continue;
    }
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string task = "SLURM_ARRAY_TASK_ID=1 bash '" + script.string() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(task.c_str()), 0);
    std::vector<std::string> written;
    for (const auto& e : fs::directory_iterator(folder))
      if (e.path().extension() == ".exr") written.push_back(e.path().filename().string());
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, c.secondTask);
  }
}

TEST(Frames, AFailedFrameIsReportedAndTheOthersWritten) {
  TempDir dir;
  const fs::path scene = writeMovingBox(dir);
  fs::create_directory(dir / "d.2.exr");
  const CliResult r = runCli(renderArgs(scene, dir / "d.#.exr", {"-f", "1..3", "-q"}));
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_TRUE(fs::is_regular_file(dir / "d.1.exr"));
  EXPECT_TRUE(fs::is_regular_file(dir / "d.3.exr"));
  EXPECT_NE(r.err.find("frame 2: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("is a directory"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("1 of 3 frames failed"), std::string::npos) << r.err;
}

TEST(Frames, SplitNamesEachElementsFilesAfterTheOutputAndTheFrame) {
  TempDir dir;
  const fs::path scene = writeMovingBox(dir);
  const CliResult r = runCli(renderArgs(scene, dir / "p.####.exr", {"-f", "4..5", "--split", "-q"}));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  for (const char* f : {"0004", "0005"}) {
    for (const char* e : {"QuorvaneWorldPosition", "QuorvaneVelocity", "QuorvaneNormal"}) {
      const fs::path file = dir / (std::string("p_") + e + "." + f + ".exr");
      ASSERT_TRUE(fs::is_regular_file(file)) << file;
      EXPECT_EQ(readExr(file).layerNames.size(), 1u) << file;
    }
  }
  EXPECT_FALSE(fs::exists(dir / "p.0004.exr"));
}

TEST(Frames, SplitHonoursAnElementsOwnBitmap) {
  TempDir dir;
  const fs::path scene = writeMovingBox(dir);
  fs::create_directory(dir / "maps");
  const fs::path setup = dir / "setup.json";
  writeText(setup, R"({"elements": ["wpp", {"class": "uvw", "bitmap": ")" +
                       (dir / "maps" / "uv.exr").string() + R"("}], "width": 16, "height": 16})");
  const CliResult r = runCli({"render", scene.string(), "--setup", setup.string(), "-o",
                              (dir / "p.#.exr").string(), "-f", "1..2", "--split", "-q"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // 3ds Max numbers the frames of an element's own file before its extension.
  for (const char* f : {"maps/uv0001.exr", "maps/uv0002.exr", "p_QuorvaneWorldPosition.1.exr",
                        "p_QuorvaneWorldPosition.2.exr"})
    EXPECT_TRUE(fs::is_regular_file(dir / f)) << f;
  EXPECT_EQ(readExr(dir / "maps/uv0001.exr").layerNames, std::vector<std::string>{"Quorvane UVW Pass"});
}

}  // namespace
}  // namespace quorvane::e2e
