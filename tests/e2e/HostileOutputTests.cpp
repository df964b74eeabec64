// Every command that writes a file, given a name where something other than its old output is:
// a FIFO, a device, a directory, the run's own inputs under their names or through links, a link
// to a file that must not change. Each is refused with one line naming the path and left as it
// was, or (a link) replaced itself without its target being written; no temporary file stays.
// And the inputs that would never end or never fit: devices, FIFOs, oversized setups and scene
// files, and merge parts that declare more than the machine holds.
#include "CliRunner.h"

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfOutputFile.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

namespace quorvane::e2e {
namespace {

namespace fs = std::filesystem;

/// What is at a name, for comparing before and after: its kind, a link's target, a file's bytes.
std::string stateOf(const fs::path& p) {
  std::error_code ec;
  const fs::file_status s = fs::symlink_status(p, ec);
  if (!fs::exists(s)) return "nothing";
  if (fs::is_symlink(s)) return "link to " + fs::read_symlink(p).string();
  if (fs::is_fifo(s)) return "fifo";
  if (fs::is_character_file(s)) return "device";
  if (fs::is_directory(s)) return "directory";
  return "file " + readText(p);
}

/// Names a writer in trouble would leave: hidden or partial files.
std::vector<std::string> leftovers(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string n = e.path().filename().string();
    if (n.front() == '.' || n.find(".part") != std::string::npos) names.push_back(n);
  }
  return names;
}

/// One run's files: a scene, a setup, and two region renders of it to merge.
struct Inputs {
  fs::path scene, setup, left, right;
};

struct Command {
  const char* name;
  /// The arguments that write `out`.
  std::function<std::vector<std::string>(const Inputs&, const fs::path& out)> args;
  /// The input a target of this command must never be (the scene, or a part for merge).
  std::function<fs::path(const Inputs&)> input;
  bool readsSetup;
};

std::vector<std::string> renderArgs(const Inputs& in, const fs::path& out,
                                    std::vector<std::string> more = {}) {
  std::vector<std::string> args = {
      "render", in.scene.string(), "-o", out.string(), "--setup", in.setup.string(), "--width",
      "8",      "--height",        "6",  "-q"};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

/// The name the preview of the setup's one layer takes in its folder: read from a preview made once.
const std::string& previewName() {
  static const std::string name = [] {
    TempDir dir;
    const fs::path setup = dir / "setup.json";
    writeText(setup, R"({"elements": ["wpp"]})");
    const CliResult r =
        runCli({"render", (examplesDir() / "shapes.gltf").string(), "-o", (dir / "p.exr").string(), "--setup",
                setup.string(), "--width", "8", "--height", "6", "-q", "--preview", (dir / "prev").string()});
    std::string found;
    if (r.exitCode == 0)
      for (const auto& e : fs::directory_iterator(dir / "prev"))
        if (e.path().filename().string().find("contact") == std::string::npos)
          found = e.path().filename().string();
    return found;
  }();
  return name;
}

const Command kCommands[] = {
    {"render", [](const Inputs& in, const fs::path& out) { return renderArgs(in, out); },
     [](const Inputs& in) { return in.scene; }, true},
    {"merge",
     [](const Inputs& in, const fs::path& out) {
       return std::vector<std::string>{"merge", out.string(), in.left.string(), in.right.string()};
     },
     [](const Inputs& in) { return in.left; }, false},
    {"setup_save",
     [](const Inputs& in, const fs::path& out) {
       return std::vector<std::string>{"setup", "save", "--setup", in.setup.string(), "-o", out.string()};
     },
     [](const Inputs& in) { return in.setup; }, true},
    {"rollout",
     [](const Inputs& in, const fs::path& out) {
       return std::vector<std::string>{"rollout", "wpp", "--setup", in.setup.string(), "-o", out.string()};
     },
     [](const Inputs& in) { return in.setup; }, true},
    {"farm_script",
     [](const Inputs& in, const fs::path& out) {
       return std::vector<std::string>{"farm",
                                       "slurm",
                                       in.scene.string(),
                                       "-o",
                                       (in.scene.parent_path() / "f.####.exr").string(),
                                       "-f",
                                       "1..2",
                                       "--script",
                                       out.string(),
                                       "--setup",
                                       in.setup.string()};
     },
     [](const Inputs& in) { return in.scene; }, true},
    // The preview folder is the folder of `out`, whose name is the layer's preview.
    {"preview",
     [](const Inputs& in, const fs::path& out) {
       return renderArgs(in, in.scene.parent_path() / "p.exr", {"--preview", out.parent_path().string()});
     },
     [](const Inputs& in) { return in.scene; }, true},
};

void PrintTo(const Command& c, std::ostream* os) {
  *os << c.name;
}

class HostileOutput : public ::testing::TestWithParam<Command> {
 protected:
  static void SetUpTestSuite() {
    parts_ = new TempDir;
    const fs::path scene = examplesDir() / "shapes.gltf";
    writeText(*parts_ / "setup.json", R"({"elements": ["wpp"]})");
    for (const auto& [name, region] : {std::pair{"left.exr", "0,0,4,6"}, std::pair{"right.exr", "4,0,8,6"}}) {
      const CliResult r = runCli({"render", scene.string(), "-o", (*parts_ / name).string(), "--setup",
                                  (*parts_ / "setup.json").string(), "--width", "8", "--height", "6", "-q",
                                  "--region", region});
      ASSERT_EQ(r.exitCode, 0) << r.err;
    }
  }
  static void TearDownTestSuite() {
    delete parts_;
    parts_ = nullptr;
  }
  static TempDir* parts_;
};
TempDir* HostileOutput::parts_ = nullptr;

struct Hostile {
  const char* what;
  /// Plants the thing at `out`, or returns another target to give (an input itself).
  std::function<fs::path(const fs::path& out, const Inputs& in, const Command& c)> plant;
  bool refused;
  const char* mentions;
};

TEST_P(HostileOutput, IsRefusedOrReplacedItselfAndNothingItLeadsToChanges) {
  const Command& c = GetParam();
  if (std::string(c.name) == "preview") {
    ASSERT_FALSE(previewName().empty()) << "no preview to name";
  }
  const Hostile cases[] = {
      {"a FIFO",
       [](const fs::path& out, const Inputs&, const Command&) {
         EXPECT_EQ(::mkfifo(out.c_str(), 0600), 0);
         return out;
       },
       true, "not a regular file"},
      {"a device itself",
       [](const fs::path&, const Inputs&, const Command&) { return fs::path("/dev/null"); }, true,
       "exists and is not a regular file (a character device); name an output file"},
      {"a link to a device",
       [](const fs::path& out, const Inputs&, const Command&) {
         fs::create_symlink("/dev/null", out);
         return out;
       },
       true, "character device"},
      {"a directory",
       [](const fs::path& out, const Inputs&, const Command&) {
         fs::create_directory(out);
         return out;
       },
       true, "directory"},
      {"the input itself",
       [](const fs::path& out, const Inputs& in, const Command& cmd) {
         // Under the output's own name for the preview, whose names the command chooses.
         if (std::string(cmd.name) != "preview") return cmd.input(in);
         fs::create_hard_link(cmd.input(in), out);
         return out;
       },
       true, "is an input of"},
      {"a link to the input",
       [](const fs::path& out, const Inputs& in, const Command& cmd) {
         fs::create_symlink(cmd.input(in), out);
         return out;
       },
       true, "is an input of"},
      {"a hard link to the setup",
       [](const fs::path& out, const Inputs& in, const Command&) {
         fs::create_hard_link(in.setup, out);
         return out;
       },
       true, "the setup file"},
      {"a link to a file that must not change",
       [](const fs::path& out, const Inputs& in, const Command&) {
         fs::create_symlink(in.scene.parent_path() / "victim.txt", out);
         return out;
       },
       false, ""},
      {"links at the temporary names of earlier writers",
       [](const fs::path& out, const Inputs& in, const Command&) {
         const fs::path victim = in.scene.parent_path() / "victim.txt";
         fs::create_symlink(victim, out.string() + ".partial");
         fs::create_symlink(
             victim, out.parent_path() / std::string(".").append(out.filename().string()).append(".part"));
         return out;
       },
       false, ""},
  };
  for (const Hostile& h : cases) {
    if (!c.readsSetup && std::string(h.what) == "a hard link to the setup") continue;
    if (std::string(c.name) == "preview" && std::string(h.what) == "a device itself")
      continue;  // its names are its own
    SCOPED_TRACE(h.what);
    TempDir dir;
    Inputs in{dir / "scene.gltf", dir / "setup.json", dir / "left.exr", dir / "right.exr"};
    fs::copy_file(examplesDir() / "shapes.gltf", in.scene);
    for (const char* name : {"setup.json", "left.exr", "right.exr"})
      fs::copy_file(*parts_ / name, dir / name);
    writeText(dir / "victim.txt", "must not change");
    fs::permissions(dir / "victim.txt", fs::perms::owner_read | fs::perms::owner_write);
    const fs::path folder = std::string(c.name) == "preview" ? dir / "prev" : dir.path();
    fs::create_directories(folder);
    const fs::path planted = folder / (std::string(c.name) == "preview" ? previewName() : "out.exr");
    const fs::path target = h.plant(planted, in, c);

    const std::vector<fs::path> watched = {target, in.scene, in.setup, in.left, dir / "victim.txt"};
    std::vector<std::string> before;
    for (const fs::path& p : watched) before.push_back(stateOf(p));
    const auto victimPerms = fs::status(dir / "victim.txt").permissions();

    const CliResult r = runCli(c.args(in, target));
    if (h.refused) {
      EXPECT_EQ(r.exitCode, 1) << r.err;
      EXPECT_EQ(r.err.rfind("quorvane: error: " + target.string() + ": ", 0), 0u) << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      EXPECT_NE(r.err.find(h.mentions), std::string::npos) << r.err;
      for (std::size_t i = 0; i < watched.size(); ++i)
        EXPECT_EQ(stateOf(watched[i]), before[i]) << watched[i];
    } else {
      EXPECT_EQ(r.exitCode, 0) << r.err;
      // The link at the target is replaced by the new file; what links led to is untouched.
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target))) << stateOf(target);
      for (std::size_t i = 1; i < watched.size(); ++i)
        EXPECT_EQ(stateOf(watched[i]), before[i]) << watched[i];
    }
    EXPECT_EQ(fs::status(dir / "victim.txt").permissions(), victimPerms);
    std::vector<std::string> left = leftovers(folder);
    left.erase(std::remove_if(left.begin(), left.end(),
                              [&](const std::string& n) { return fs::is_symlink(folder / n); }),  // planted
               left.end());
    EXPECT_TRUE(left.empty()) << "left behind: " << left.front();
  }
}

INSTANTIATE_TEST_SUITE_P(Writers, HostileOutput, ::testing::ValuesIn(kCommands),
                         [](const ::testing::TestParamInfo<Command>& info) { return info.param.name; });

TEST(HostileInput, DevicesFifosAndOversizedFilesAreRefusedUnread) {
  TempDir dir;
  const fs::path scene = examplesDir() / "shapes.gltf";
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);  // no writer: a read would wait for ever
  writeText(dir / "huge", "");
  fs::resize_file(dir / "huge", 1ull << 30);  // sparse: 1 GiB by its size, nothing on disk
  const std::string out = (dir / "out.exr").string();
  const struct {
    std::vector<std::string> args;
    std::string mentions;
  } cases[] = {
      {{"render", scene.string(), "-o", out, "--setup", "/dev/zero"},
       "/dev/zero: is a character device, not a setup file"},
      {{"render", scene.string(), "-o", out, "--setup", (dir / "pipe").string()},
       "pipe: is a FIFO, not a setup file"},
      {{"render", scene.string(), "-o", out, "--setup", (dir / "huge").string()},
       "huge: the setup file is 1 GiB, more than the 64 MiB it may hold"},
      {{"rollout", "wpp", "--setup", "/dev/zero", "-o", (dir / "p.png").string()},
       "/dev/zero: is a character device"},
      {{"setup", "save", "--setup", (dir / "pipe").string(), "-o", (dir / "s.qscene").string()},
       "pipe: is a FIFO"},
      {{"render", scene.string(), "-o", out, "--scene-file", "/dev/zero"}, "/dev/zero: not a regular file"},
      {{"render", scene.string(), "-o", out, "--scene-file", (dir / "pipe").string()},
       "pipe: not a regular file"},
      {{"setup", "show", (dir / "huge").string()}, "huge: the scene file is larger than the 64 MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[c.args.size() - 1]);
    const CliResult r = runCli(c.args);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find(c.mentions), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  for (const auto& e : fs::directory_iterator(dir.path()))
    EXPECT_TRUE(e.path().filename() == "pipe" || e.path().filename() == "huge") << e.path();
}

/// A part of a merge as its header says: `channels` float channels over a `width` x `height`
/// frame, of which it holds `dataWindow`; the pixels are never written (the header and an empty
/// line table are what the file holds).
void writeDeclaredPart(const fs::path& file, int width, int height, const Imath::Box2i& dataWindow,
                       int channels) {
  Imf::Header header(Imath::Box2i({0, 0}, {width - 1, height - 1}), dataWindow);
  header.compression() = Imf::ZIPS_COMPRESSION;  // one line a block: the widest lines OpenEXR takes
  for (int c = 0; c < channels; ++c)
    header.channels().insert(std::string("c").append(std::to_string(c)).append(".R"),
                             Imf::Channel(Imf::FLOAT));
  Imf::OutputFile out(file.c_str(), header);
}

TEST(HostileMergeParts, MoreMemoryThanTheMachineHasIsRefusedBeforeAnyIsTaken) {
  TempDir dir;
  // 3000 channels of 100000 x 20000 pixels: 24 TB, from two parts of some hundred kilobytes each.
  writeDeclaredPart(dir / "a.exr", 100000, 20000, Imath::Box2i({0, 0}, {99999, 9999}), 3000);
  writeDeclaredPart(dir / "b.exr", 100000, 20000, Imath::Box2i({0, 10000}, {99999, 19999}), 3000);
  EXPECT_LT(fs::file_size(dir / "a.exr"), 200u * 1024);
  const CliResult r =
      runCli({"merge", (dir / "m.exr").string(), (dir / "a.exr").string(), (dir / "b.exr").string()});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_EQ(r.err.rfind("quorvane: error: " + (dir / "m.exr").string() + ": merging 3000 channels: ", 0), 0u)
      << r.err;
  EXPECT_NE(r.err.find("of memory, more than the"), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_FALSE(fs::exists(dir / "m.exr"));
}

TEST(HostileMergeParts, APartReachingOutsideTheFrameIsRefused) {
  TempDir dir;
  // Together the two cover as many pixels as the 8 x 4 frame, without overlapping: but the
  // second lies half outside it, and the frame's right half is not covered.
  writeDeclaredPart(dir / "a.exr", 8, 4, Imath::Box2i({0, 0}, {3, 3}), 1);
  writeDeclaredPart(dir / "b.exr", 8, 4, Imath::Box2i({4, 0}, {11, 1}), 1);
  const CliResult r =
      runCli({"merge", (dir / "m.exr").string(), (dir / "a.exr").string(), (dir / "b.exr").string()});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find("b.exr: the data window (4, 0) - (11, 1) is not inside the frame (0, 0) - (7, 3)"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(dir / "m.exr"));
}

}  // namespace
}  // namespace quorvane::e2e
