// Every bad input gives one clear line naming what was wrong, a non-zero exit, and no output:
// a new output file is not created, and an existing one is left as it was.
#include "CliRunner.h"

#include <quorvane/testsupport/Fbx.h>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <tuple>

namespace quorvane::e2e {
namespace {

namespace fs = std::filesystem;

// One row of the table that the parameterised test below runs through. The functions are called
// inside the test, once its temporary folder exists.
struct BadInput {
  // Also becomes the last part of the test's name, so it must be unique and made of letters,
  // digits or underscores. The test compares it with OutputFolderMissing, so renaming that row
  // changes what it checks.
  const char* name;
  // In this table 2 stands for a mistake in the arguments themselves and 1 for one found in a
  // file, a folder or the scene's contents. An unknown camera name is 1, a malformed camera
  // position 2.
  int exitCode;
  const char* mentions;  ///< the message names this (a file, a key or an option)
  /// Prepares the files of the case in `dir` and gives the arguments after "render SCENE -o OUT".
  std::function<std::vector<std::string>(const fs::path& dir)> args;
  // Called once for each test, unlike args, which is called again for the second pass. Making a
  // pipe relies on this, as mkfifo fails when the name exists.
  std::function<fs::path(const fs::path& dir)> scene = nullptr;  ///< default: the bundled example
  // Entries of the form NAME=value, handed to the run of the program.
  std::vector<std::string> environment = {};
};

// GoogleTest finds this by its name and argument type and prints the row's name; without it, a
// failure would show the struct as raw bytes.
void PrintTo(const BadInput& c, std::ostream* os) {
  *os << c.name;
}

fs::path exampleScene(const fs::path&) {
  return examplesDir() / "shapes.gltf";
}

// Runs once per pass and writes the same file with the same text, so the repeat does no harm.
std::vector<std::string> setupArgs(const fs::path& dir, const std::string& text) {
  writeText(dir / "setup.json", text);
  return {"--setup", (dir / "setup.json").string()};
}

// The table is built when the suite is instantiated, before any test has a folder. That is why the
// rows hold functions and not finished paths.
std::vector<BadInput> badInputs() {
  return {
      {"MissingScene", 1, "missing.gltf", [](const fs::path&) { return std::vector<std::string>{}; },
       [](const fs::path& dir) { return dir / "missing.gltf"; }},
      {"DamagedScene", 1, "damaged.gltf", [](const fs::path&) { return std::vector<std::string>{}; },
       [](const fs::path& dir) {
         // The text breaks off inside the meshes array, so the JSON never closes.
         writeText(dir / "damaged.gltf", "{ \"asset\": { \"version\": \"2.0\" }, \"meshes\": [ {");
         return dir / "damaged.gltf";
       }},
      // A pipe would block the read until someone wrote to it.
      {"SceneThatIsAPipe", 1, "pipe.gltf: is not a regular file",
       [](const fs::path&) { return std::vector<std::string>{}; },
       [](const fs::path& dir) {
         ::mkfifo((dir / "pipe.gltf").c_str(), 0600);
         return dir / "pipe.gltf";
       }},
      {"EmptyObjScene", 1, "empty.obj", [](const fs::path&) { return std::vector<std::string>{}; },
       [](const fs::path& dir) {
         writeText(dir / "empty.obj", "");
         return dir / "empty.obj";
       }},
      {"MissingSetup", 1, "nosetup.json",
       [](const fs::path& dir) {
         return std::vector<std::string>{"--setup", (dir / "nosetup.json").string()};
       }},
      {"SetupNotJson", 1, "setup.json",
       [](const fs::path& d) { return setupArgs(d, "{ \"elements\": [ wpp ] }"); }},
      {"SetupWithoutElements", 1, "'elements'", [](const fs::path& d) { return setupArgs(d, "{}"); }},
      {"SetupUnknownKey", 1, "'elements[0].colour'",
       [](const fs::path& d) { return setupArgs(d, R"({"elements": [{"class": "wpp", "colour": 1}]})"); }},
      {"SetupUnknownClass", 1, "'elements[1].class'",
       [](const fs::path& d) {
         // Indexes in the messages count from 0: the first entry is good and the second,
         // elements[1], is to blame.
         return setupArgs(d, R"({"elements": [{"class": "wpp"}, {"class": "depth"}]})");
       }},
      {"SetupWrongType", 1, "'elements[0].enabled'",
       [](const fs::path& d) {
         return setupArgs(d, R"({"elements": [{"class": "wpp", "enabled": "yes"}]})");
       }},
      {"SetupBadWidth", 1, "'width'",
       [](const fs::path& d) { return setupArgs(d, R"({"width": -3, "elements": ["wpp"]})"); }},
      {"SetupLayerClash", 1, "Beauty_Position",
       [](const fs::path& d) {
         // A dot separates layer from channel in EXR names. The two names differ in that one
         // character, and the clash is expected to be reported under the underscore form.
         return setupArgs(d, R"({"elements": [{"class": "wpp", "name": "Beauty.Position"},
                                              {"class": "normal", "name": "Beauty_Position"}]})");
       }},
      {"SetupAllDisabled", 1, "no enabled element",
       [](const fs::path& d) {
         // The setup is well formed, but it leaves nothing to render.
         return setupArgs(d, R"({"elements": [{"class": "wpp", "enabled": false}]})");
       }},
      {"MissingPlugin", 1, "gone.dln",
       [](const fs::path& d) {
         return std::vector<std::string>{"--plugin", (d / "gone.dln").string()};
       }},
      {"DamagedPlugin", 1, "fake.dln",
       [](const fs::path& d) {
         // The file exists, so the failure has to come from loading it and not from looking it up
         // as in the row before.
         writeText(d / "fake.dln", "this is not a library");
         return std::vector<std::string>{"--plugin", (d / "fake.dln").string()};
       }},
      {"MissingShaderLibrary", 1, "gone.so",
       [](const fs::path& d) {
         return std::vector<std::string>{"--shader-library", (d / "gone.so").string()};
       }},
      {"DamagedShaderLibrary", 1, "fake.so",
       [](const fs::path& d) {
         // The literal is in two pieces because E is a hexadecimal digit: written together, the
         // escape would take it in and no longer be the single byte 7f. The result starts like an
         // ELF file and then breaks off.
         writeText(d / "fake.so",
                   "\x7f"
                   "ELF but no more");
         return std::vector<std::string>{"--shader-library", (d / "fake.so").string()};
       }},
      {"MissingDeclarationFromEnvironment",
       1,
       "gone.mi",
       [](const fs::path&) { return std::vector<std::string>{}; },
       nullptr,
       {"QUORVANE_DECLARATION=/nonexistent/gone.mi"}},
      {"DamagedDeclaration", 1, "broken.mi",
       [](const fs::path& d) {
         // The text ends inside the parameter list, with its parenthesis still open.
         writeText(d / "broken.mi",
                   "declare shader\n  color \"QuorvaneShader\" (\n    integer \"module\",\n");
         return std::vector<std::string>{"--declaration", (d / "broken.mi").string()};
       }},
      {"OutputFolderMissing", 1, "no-such-folder",
       [](const fs::path&) { return std::vector<std::string>{}; }},
      {"UnknownCameraName", 1, "Overhead",
       [](const fs::path&) {
         return std::vector<std::string>{"--camera", "Overhead"};
       }},
      {"BadCamera", 2, "--camera",
       [](const fs::path&) {
         // The point after the colon has two coordinates where three are needed.
         return std::vector<std::string>{"--camera", "1,2,3:4,5"};
       }},
      {"UnknownAnimationName", 1, "'BoxSlide'",
       [](const fs::path&) {
         // The expected text is not the name asked for but one the example does have, so the
         // message must tell the user what can be chosen.
         return std::vector<std::string>{"--animation", "Hop"};
       }},
      {"AnimationIndexBeyondTheFile", 1, "'BoxSlide'",
       [](const fs::path&) {
         return std::vector<std::string>{"--animation", "1"};
       }},
      {"EmptyAnimation", 2, "--animation",
       [](const fs::path&) {
         // An empty value is a mistake of its own and must not pass for the option being left out.
         return std::vector<std::string>{"--animation", ""};
       }},
      {"BadFieldOfView", 2, "--camera",
       [](const fs::path&) {
         return std::vector<std::string>{"--camera", "0,0,5:0,0,0:200"};
       }},
      {"UnknownElement", 2, "bogus",
       [](const fs::path&) {
         return std::vector<std::string>{"--elements", "wpp,bogus"};
       }},
      {"ElementNamedTwice", 2, "--elements",
       [](const fs::path&) {
         // The short and the internal name belong to the same class, so comparing the two texts
         // would not find the duplicate.
         return std::vector<std::string>{"--elements", "wpp,QuorvaneWPP"};
       }},
      {"UnknownRenderer", 2, "--renderer",
       [](const fs::path&) {
         return std::vector<std::string>{"--renderer", "raytracer"};
       }},
      {"SetupNumberOutOfRange", 1, "'width'",
       [](const fs::path& d) { return setupArgs(d, R"({"width": 1e400, "elements": ["wpp"]})"); }},
      {"SetupKeyGivenTwice", 1, "'samples'",
       [](const fs::path& d) {
         // Many JSON parsers silently keep the last of two equal keys; here the repeat has to be
         // an error.
         return setupArgs(d, R"({"samples": 1, "elements": ["wpp"], "samples": 4})");
       }},
      {"SetupNameTooLongForExr", 1, "characters",
       [](const fs::path& d) {
         // EXR names hold at most 255 characters, so 300 cannot be stored.
         return setupArgs(d,
                          R"({"elements": [{"class": "wpp", "name": ")" + std::string(300, 'n') + R"("}]})");
       }},
      {"CameraNotANumber", 2, "--camera",
       [](const fs::path&) {
         // Common number parsers accept nan, and comparisons with it are false, so a plain range
         // test can let it through.
         return std::vector<std::string>{"--camera", "nan,0,0:0,0,0"};
       }},
      {"CameraInfinite", 2, "--camera",
       [](const fs::path&) {
         return std::vector<std::string>{"--camera", "0,0,5:0,inf,0"};
       }},
      {"CameraBeyondTracedRange", 2, "--camera",
       [](const fs::path&) {
         // 1e19 is finite and fits a float, so a check for infinity is not enough to refuse it.
         return std::vector<std::string>{"--camera", "0,0,1e19:0,0,0"};
       }},
      {"CameraFieldOfViewTiny", 2, "--camera",
       [](const fs::path&) {
         // Greater than zero as a double, but 1e-300 becomes 0 in single precision.
         return std::vector<std::string>{"--camera", "0,0,5:0,0,0:1e-300"};
       }},
      {"CameraSamePointInSinglePrecision", 2, "--camera",
       [](const fs::path&) {
         // Neighbouring floats just above 1 are about 1.2e-7 apart, so 1.00000001 rounds to 1. Eye
         // and target then coincide and there is no direction to look in.
         return std::vector<std::string>{"--camera", "1,2,3:1.00000001,2,3"};
       }},
      {"FrameRateNotPositive", 2, "--fps",
       [](const fs::path&) {
         return std::vector<std::string>{"--fps", "-24"};
       }},
      {"DamagedFbxTheImporterDiesOn", 1, "selfparent.fbx",
       [](const fs::path&) { return std::vector<std::string>{}; },
       [](const fs::path& dir) {
         testsupport::FbxScene fbx;
         // Following the parents of such a node never reaches a root. The run must still end with
         // one line and exit code 1.
         fbx.squareIsItsOwnParent = true;
         writeText(dir / "selfparent.fbx", testsupport::fbxAscii(fbx));
         return dir / "selfparent.fbx";
       }},
      {"FbxTheImporterAbortsOn", 1, "assertion.fbx",
       [](const fs::path&) { return std::vector<std::string>{}; },
       [](const fs::path& dir) {
         // An abort inside the importer must still reach the user as an ordinary message and exit
         // code, not as the death of the command.
         writeText(dir / "assertion.fbx", testsupport::fbxBinaryWrappingPropertyLength());
         return dir / "assertion.fbx";
       }},
      {"GltfNodeCycle", 1, "cycle", [](const fs::path&) { return std::vector<std::string>{}; },
       [](const fs::path& dir) {
         // Node 0 is its own child, the shortest cycle there can be.
         writeText(dir / "cycle.gltf",
                   R"({"asset":{"version":"2.0"},"cameras":[{}],"nodes":[{"children":[0]}]})");
         return dir / "cycle.gltf";
       }},
      {"VertexBeyondTracedRange", 1, "far.obj", [](const fs::path&) { return std::vector<std::string>{}; },
       [](const fs::path& dir) {
         // One coordinate of the last vertex is out of range; the two vertices before it are good.
         writeText(dir / "far.obj", "o far\nv 0 0 0\nv 1 0 0\nv 0 1 1e19\nf 1 2 3\n");
         return dir / "far.obj";
       }},
      {"SetupAndElementsTogether", 2, "--elements",
       [](const fs::path& d) {
         auto args = setupArgs(d, R"({"elements": ["wpp"]})");
         args.insert(args.end(), {"--elements", "wpp"});
         return args;
       }},
  };
}

// Has no state of its own; it only ties the row type to the test.
class BadInputTest : public ::testing::TestWithParam<BadInput> {};

// Each row runs against a temporary folder of its own, so files prepared for one case cannot
// affect another.
TEST_P(BadInputTest, OneLineNonZeroExitAndNoOutput) {
  const BadInput& c = GetParam();
  TempDir dir;
  const fs::path scene = c.scene ? c.scene(dir.path()) : exampleScene(dir.path());
  // This case needs a path that does not exist, which the row's functions cannot express because
  // they do not choose the output.
  const bool folderMissing = std::string(c.name) == "OutputFolderMissing";
  const fs::path base = folderMissing ? dir / "no-such-folder" : dir.path();

  // Twice: once where no output exists (none may appear) and once over a good earlier output,
  // which must stay as it was.
  for (const bool existing : {false, true}) {
    // An earlier output cannot be placed in a folder that must stay missing.
    if (existing && folderMissing) break;
    const fs::path out = base / (existing ? "existing.exr" : "fresh.exr");
    if (existing) writeText(out, "a good earlier render");
    // The size is given even to the rows with a bad width in their setup. Those must still fail,
    // so a setup's values are checked although the command line overrides them.
    std::vector<std::string> args = {"render",  scene.string(), "-o",       out.string(),
                                     "--width", "16",           "--height", "12"};
    const auto extra = c.args(dir.path());
    args.insert(args.end(), extra.begin(), extra.end());

    const CliResult r = runCli(args, c.environment);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_EQ(r.err.rfind("quorvane: error: ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(c.mentions), std::string::npos)
        << "the message should name " << c.mentions << ": " << r.err;
    // The error belongs on the error stream alone; standard output stays empty even with no
    // --quiet given.
    EXPECT_TRUE(r.out.empty()) << r.out;
    if (existing)
      EXPECT_EQ(readText(out), "a good earlier render");
    else
      EXPECT_FALSE(fs::exists(out));
    // Nothing left behind beside the output either (no temporary or partial files).
    if (fs::exists(base))
      for (const auto& entry : fs::directory_iterator(base)) {
        const std::string name = entry.path().filename().string();
        // Looks for .exr anywhere in the name, so a leftover such as fresh.exr.tmp is caught too.
        // Input files prepared by a case must therefore not have .exr in their names.
        EXPECT_TRUE(name == "existing.exr" || name.find(".exr") == std::string::npos)
            << "left behind: " << name;
      }
  }
}

TEST(BadOutput, AnInputFileIsNeverTheOutput) {
  TempDir dir;
  const fs::path scene = dir / "scene.gltf";
  // Works on a copy, since a failure of this very check could overwrite the bundled example.
  fs::copy_file(examplesDir() / "shapes.gltf", scene);
  const std::string before = readText(scene);
  const CliResult r =
      runCli({"render", scene.string(), "-o", scene.string(), "--width", "16", "--height", "12"});
  EXPECT_EQ(r.exitCode, 1);
  // The name does not end in .exr either, which alone would give exit code 2. The message and the
  // code 1 expected here mean that the clash with the input is reported first.
  EXPECT_NE(r.err.find("is an input of the render"), std::string::npos) << r.err;
  EXPECT_EQ(readText(scene), before);
}

TEST(BadOutput, OutputsThatAreNotFilesAreRefusedAndLeftAsTheyAre) {
  TempDir dir;
  const fs::path fifo = dir / "pipe.exr";
  // Opening a pipe for writing normally blocks until something reads it, so the output must be
  // recognised by its type before it is opened.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The empty name is refused as an argument, with 2; the other two need a look at the file system
  // and give 1. /dev/null has no .exr ending, yet its file type is what must be reported.
  const std::tuple<std::string, int, std::string> outputs[] = {
      {"", 2, "-o: the output file name is empty"},
      {fifo.string(), 1, "not a regular file"},
      {"/dev/null", 1, "not a regular file"},
  };
  for (const auto& [output, code, mentions] : outputs) {
    SCOPED_TRACE(output);
    const CliResult r =
        runCli({"render", (examplesDir() / "shapes.gltf").string(), "-o", output, "--width", "8"});
    EXPECT_EQ(r.exitCode, code) << r.err;
    EXPECT_NE(r.err.find(mentions), std::string::npos) << r.err;
  }
  // Renaming a finished temporary file over the output would leave a regular file here, so the
  // type is checked again after the runs.
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

TEST(BadOutput, HeightFromAnExtremeCameraAspectIsBoundedLikeAGivenOne) {
  TempDir dir;
  // A complete scene with one triangle, its 36 bytes being three vertices of three 4-byte floats,
  // so that the camera's aspect is the one thing to refuse. At 1e-5, a width of 64 asks for 64 /
  // 0.00001 = 6,400,000 rows.
  writeText(dir / "narrow.gltf", R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0,1]}],
    "nodes":[{"mesh":0},{"camera":0,"translation":[0,0,5]}],
    "cameras":[{"type":"perspective","perspective":{"yfov":0.8,"aspectRatio":1e-5,"znear":0.1}}],
    "meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}],
    "accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3","min":[0,0,0],"max":[1,1,0]}],
    "bufferViews":[{"buffer":0,"byteLength":36}],
    "buffers":[{"byteLength":36,"uri":"data:application/octet-stream;base64,AAAAAAAAAAAAAAAAAACAPwAAAAAAAAAAAAAAAAAAgD8AAAAA"}]})");
  const fs::path out = dir / "out.exr";
  const CliResult r = runCli({"render", (dir / "narrow.gltf").string(), "-o", out.string(), "--width", "64"});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find("aspect ratio 1e-05"), std::string::npos) << r.err;
  // The message has to offer the way out: with --height given, the aspect no longer decides the
  // size.
  EXPECT_NE(r.err.find("--height"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(out));
}

INSTANTIATE_TEST_SUITE_P(Cli, BadInputTest, ::testing::ValuesIn(badInputs()),
                         [](const ::testing::TestParamInfo<BadInput>& info) { return info.param.name; });

}  // namespace
}  // namespace quorvane::e2e
