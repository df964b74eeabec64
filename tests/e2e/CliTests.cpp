// The element listing and the program's answers to help and usage mistakes.
#include "CliRunner.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace quorvane::e2e {
namespace {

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
  std::size_t lastLine = 0;
  for (const auto& e : expected) {
    // One line per class, in the plug-in's order, holding all four names of the class.
    const std::size_t at = r.out.find(e.classId);
    ASSERT_NE(at, std::string::npos) << e.classId << " missing from:\n" << r.out;
    const std::size_t begin = r.out.rfind('\n', at) + 1;
    const std::string line = r.out.substr(begin, r.out.find('\n', at) - begin);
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
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << joined << "\n" << r.err;
  }
}

}  // namespace
}  // namespace quorvane::e2e
