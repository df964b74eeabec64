// The element listing, the program's answers to help and usage mistakes, and what the command
// line decides before a render: the output's name, the image size, and how info lines up.
#include "CliRunner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace quorvane::e2e {
namespace {

// The class identifier is the search key: it finds a row in the output, and the other three names
// must then stand on that same row. A name printed beside the wrong identifier therefore fails,
// though it is somewhere in the listing.
TEST(ElementsCommand, ListsTheSixClassesWithTheirIdentifiers) {
  const CliResult r = runCli({"elements"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  struct Expected {
    const char* shortName;
    const char* classId;
    const char* displayName;
    const char* internalName;
  };
  const Expected expected[] = {
      {"wpp", "(0x2DB879DA, 0x7BD55F74)", "Quorvane World Position", "QuorvaneWPP"},
      {"normal", "(0x65A47C4F, 0x7FC513B4)", "Quorvane Normal", "QuorvaneNormal"},
      {"uvw", "(0x3B671BEF, 0x179D1BAE)", "Quorvane UVW Pass", "QuorvaneUVW"},
      {"velocity", "(0x59EB40BB, 0x153317FF)", "Quorvane Velocity", "QuorvaneVelocity"},
      {"curvature", "(0x3E4E2C75, 0x65C80FAA)", "Quorvane Curvature", "QuorvaneCurvature"},
      {"thickness", "(0x7D0545D7, 0x26A03D79)", "Quorvane Thickness", "QuorvaneThickness"},
  };
  // Starting at 0 with a strict comparison below means that the first class cannot be on the very
  // first line of the output; some line has to come before it.
  std::size_t lastLine = 0;
  for (const auto& e : expected) {
    // One line per class, in the plug-in's order, holding all four names of the class.
    const std::size_t at = r.out.find(e.classId);
    ASSERT_NE(at, std::string::npos) << e.classId << " missing from:\n" << r.out;
    // With no newline before the match, rfind gives npos, and adding 1 wraps it to 0, the start of
    // the output.
    const std::size_t begin = r.out.rfind('\n', at) + 1;
    // If the row is the last and has no newline, find gives npos; the count is then too large and
    // substr stops at the end of the text.
    const std::string line = r.out.substr(begin, r.out.find('\n', at) - begin);
    // Searching backwards from position 0 can match only there, so this tests for a prefix. The
    // same idiom is used for the error messages below.
    EXPECT_EQ(line.rfind(e.shortName, 0), 0u) << line;
    EXPECT_NE(line.find(e.displayName), std::string::npos) << line;
    EXPECT_NE(line.find(e.internalName), std::string::npos) << line;
    EXPECT_GT(begin, lastLine) << "classes out of order";
    lastLine = begin;
  }
  EXPECT_NE(r.out.find("6 element classes"), std::string::npos) << r.out;
}

TEST(ElementsCommand, NamesAMissingPlugin) {
  const CliResult r = runCli({"elements", "--plugin", "no-such-plugin.dln"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err.rfind("quorvane: error: no-such-plugin.dln", 0), 0u) << r.err;
}

TEST(Usage, MistakesExitWithTwoAndOneLine) {
  // No test here creates scene.gltf. Exit code 2 thus also shows that the arguments are judged
  // before the scene is opened, as a scene that cannot be read ends with 1.
  const std::vector<std::vector<std::string>> cases = {
      {"render"},                // no scene, no output
      {"render", "scene.gltf"},  // no output
      {"frobnicate"},            // unknown command
      {"render", "scene.gltf", "-o", "x.exr", "--width", "0"},
      {"render", "scene.gltf", "-o", "x.exr", "--samples", "many"},
      {"render", "scene.gltf", "-o", "x.exr", "--colour", "red"},
  };
  for (const auto& args : cases) {
    const CliResult r = runCli(args);
    std::string joined;
    for (const auto& a : args) joined += a + " ";
    EXPECT_EQ(r.exitCode, 2) << joined << "\n" << r.err;
    EXPECT_EQ(r.err.rfind("quorvane: error: ", 0), 0u) << joined << "\n" << r.err;
    // The one newline is the end of the message itself, so usage text printed after it would fail
    // here.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << joined << "\n" << r.err;
  }
}

namespace fs = std::filesystem;

std::string shapes() {
  return (examplesDir() / "shapes.gltf").string();
}

// The cases share one empty folder, so a single check after the loop covers them together. The
// merge case names a part.exr that is never created: the output's name has to be refused before
// the missing input matters.
TEST(OutputName, AnythingButAnExrNameIsRefusedBeforeAnythingIsWritten) {
  TempDir dir;
  const std::string part = (dir / "part.exr").string();
  struct Case {
    std::vector<std::string> args;
    // The file name as the message shows it. The case with a real line break in its argument
    // expects a backslash and an n here, because a raw break would split the one-line message.
    std::string named;
  };
  const Case cases[] = {
      {{"render", shapes(), "-o", (dir / "a.png").string()}, "a.png"},
      {{"render", shapes(), "-o", (dir / "a.exr.tmp").string()}, "a.exr.tmp"},
      {{"render", shapes(), "-o", (dir / ".exr").string()}, ".exr"},
      {{"render", shapes(), "-o", (dir / "f.####.tif").string(), "-f", "1..2"}, "f.####.tif"},
      {{"render", shapes(), "-o", (dir / "a\nb.png").string()}, "a\\nb.png"},
      {{"merge", (dir / "whole.jpg").string(), part, part}, "whole.jpg"},
      {{"farm", "slurm", shapes(), "-o", (dir / "f.####.png").string(), "-f", "1..4"}, "f.####.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named);
    const CliResult r = runCli(c.args);
    EXPECT_EQ(r.exitCode, 2) << r.err;
    // The closing quote ties the match to the end of the name, so a message that cut the name
    // short or added to it would not pass.
    EXPECT_NE(r.err.find(c.named + "' does not end in .exr"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  EXPECT_TRUE(fs::is_empty(dir.path())) << "nothing written, no job script either";

  // The ending in any case.
  const CliResult upper =
      runCli({"render", shapes(), "-o", (dir / "A.EXR").string(), "--elements", "wpp", "--width", "8", "-q"});
  EXPECT_EQ(upper.exitCode, 0) << upper.err;
  EXPECT_TRUE(fs::is_regular_file(dir / "A.EXR"));
}

TEST(ImageSize, TheCommandLineWinsAndOneSideFollowsTheCamerasAspect) {
  // The example's camera has an aspect of 1.5.
  TempDir dir;
  struct Case {
    const char* what;
    std::vector<std::string> options;
    // The text is spliced into a JSON object after its elements key, so it must be bare key and
    // value pairs without braces or a trailing comma.
    const char* setup;  ///< a setup file's size keys, or null for none
    int width, height;
  };
  const Case cases[] = {
      {"width alone", {"--width", "60"}, nullptr, 60, 40},
      {"height alone", {"--height", "30"}, nullptr, 45, 30},
      {"both", {"--width", "20", "--height", "50"}, nullptr, 20, 50},
      {"width over the setup's size", {"--width", "60"}, R"("height": 320)", 60, 40},
      {"height over the setup's size", {"--height", "30"}, R"("width": 10, "height": 10)", 45, 30},
      {"the setup's height alone", {}, R"("height": 30)", 45, 30},
      {"the setup's both", {}, R"("width": 12, "height": 34)", 12, 34},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new name for each case keeps a render that wrote nothing from being hidden by the image of
    // the case before.
    const fs::path out = dir / std::string("s").append(std::to_string(n++)).append(".exr");
    std::vector<std::string> args = {"render", shapes(), "-o", out.string(), "-q"};
    if (c.setup) {
      const fs::path setup = dir / "setup.json";
      writeText(setup, std::string(R"({"elements": ["wpp"], )") + c.setup + "}");
      // The elements come from the setup here and from --elements in the other branch, since
      // giving both options is a usage mistake.
      args.insert(args.end(), {"--setup", setup.string()});
    } else {
      args.insert(args.end(), {"--elements", "wpp"});
    }
    args.insert(args.end(), c.options.begin(), c.options.end());
    const CliResult r = runCli(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const ExrFile exr = readExr(out);
    // One element is rendered, so the first layer is the one to measure.
    const Layer& layer = exr.layers.begin()->second;
    EXPECT_EQ(layer.width, c.width);
    EXPECT_EQ(layer.height, c.height);
  }
  // A height whose width the aspect would take past the largest side.
  const CliResult r =
      runCli({"render", shapes(), "-o", (dir / "wide.exr").string(), "--height", "16000", "-q"});
  // The width would be 16000 * 1.5 = 24000. The code is 1 and not 2 because the arguments are well
  // formed; the size is too large only once the scene's camera is known.
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find("give --width too"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir / "wide.exr"));
}

TEST(InfoCommand, EveryLayersAttributesLineUp) {
  TempDir dir;
  const fs::path out = dir / "all.exr";
  ASSERT_EQ(runCli({"render", shapes(), "-o", out.string(), "--width", "8", "-q"}).exitCode, 0);
  const CliResult r = runCli({"info", out.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::istringstream in(r.out);
  std::string line;
  // A column of 0 means not yet known for this layer. No real column can be 0, as the indent and
  // the gap put the second column at 4 or later.
  std::size_t column = 0, blocks = 0;
  bool sawMetres = false;
  while (std::getline(in, line)) {
    if (line.rfind("layer ", 0) == 0) {
      ++blocks;
      // Each layer sets its own column, so two layers may line up at different places.
      column = 0;
      continue;
    }
    if (blocks == 0 || line.rfind("  ", 0) != 0) continue;
    // The key, at least two blanks, then the next column, at one place for the whole layer.
    const std::size_t gap = line.find("  ", 2);
    ASSERT_NE(gap, std::string::npos) << line;
    const std::size_t next = line.find_first_not_of(' ', gap);
    if (column == 0) column = next;
    EXPECT_EQ(next, column) << line;
    sawMetres = sawMetres || line.rfind("  metresPerUnit ", 0) == 0;
  }
  // Without --elements the six classes are all rendered. The count also keeps the loop from
  // passing when it met no layer to check.
  EXPECT_EQ(blocks, 6u) << r.out;
  EXPECT_TRUE(sawMetres) << r.out;
}

TEST(RenderHelp, NamesTheFilesARenderWrites) {
  const CliResult help = runCli({"render", "--help"});
  ASSERT_EQ(help.exitCode, 0);
  for (const char* text :
       {"ending in .exr", "1,3,5-10", "Quorvane_Normal.png", "contact_sheet.png", "Quorvane_Normal.0007.png"})
    EXPECT_NE(help.out.find(text), std::string::npos) << text;

  TempDir dir;
  const std::vector<std::string> common = {"render", shapes(), "--elements", "normal", "--width", "8", "-q"};
  std::vector<std::string> one = common, frames = common;
  // The preview folder does not exist yet, so the render has to create it.
  one.insert(one.end(), {"-o", (dir / "one.exr").string(), "--preview", (dir / "one").string()});
  frames.insert(frames.end(),
                {"-o", (dir / "f.####.exr").string(), "-f", "7", "--preview", (dir / "f").string()});
  ASSERT_EQ(runCli(one).exitCode, 0);
  // A range of the single frame 7 is still a range: the number goes into the preview names as well
  // as into the output's name.
  ASSERT_EQ(runCli(frames).exitCode, 0);
  for (const char* file : {"one/Quorvane_Normal.png", "one/contact_sheet.png", "f/Quorvane_Normal.0007.png",
                           "f/contact_sheet.0007.png", "f.0007.exr"})
    EXPECT_TRUE(fs::is_regular_file(dir / file)) << file;
}

}  // namespace
}  // namespace quorvane::e2e
