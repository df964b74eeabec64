// The farm job script: its tasks cover the range in chunks, each renders only its own frames,
// and submitting hands it to sbatch and prints the job id.
#include "CliRunner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace quorvane::e2e {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> farmArgs(const fs::path& out, std::vector<std::string> more) {
  std::vector<std::string> args = {"farm", "slurm", (examplesDir() / "shapes.gltf").string(), "-o",
                                   out.string()};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

int runTask(const fs::path& script, int task) {
  const std::string command =
      "SLURM_ARRAY_TASK_ID=" + std::to_string(task) + " bash '" + script.string() + "' >/dev/null 2>&1";
  return std::system(command.c_str());
}

TEST(Farm, EachTaskRendersItsChunkOfTheRange) {
  TempDir dir;
  const fs::path script = dir / "job.sh";
  const CliResult r =
      runCli(farmArgs(dir / "f.###.exr", {"-f", "2..12:2", "--chunk", "4", "--script", script.string(),
                                          "--width", "16", "--height", "16", "--elements", "wpp", "--camera",
                                          "Camera", "--animation", "BoxSlide"}));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string text = readText(script);
  EXPECT_NE(text.find("#SBATCH --array=0-1\n"), std::string::npos) << text;  // 6 frames in chunks of 4
  EXPECT_NE(text.find("--skip-existing"), std::string::npos) << text;
  // The camera and the animation reach every task's render as they were given.
  EXPECT_NE(text.find("'--camera' 'Camera' '--animation' 'BoxSlide'"), std::string::npos) << text;
  // The second task takes the frames after the first chunk: 10 and 12.
  ASSERT_EQ(runTask(script, 1), 0);
  std::vector<std::string> written;
  for (const auto& e : fs::directory_iterator(dir.path()))
    if (e.path().extension() == ".exr") written.push_back(e.path().filename().string());
  std::sort(written.begin(), written.end());
  EXPECT_EQ(written, (std::vector<std::string>{"f.010.exr", "f.012.exr"}));
  ASSERT_EQ(runTask(script, 0), 0);
  for (const char* f : {"f.002.exr", "f.004.exr", "f.006.exr", "f.008.exr"})
    EXPECT_TRUE(fs::exists(dir / f)) << f;
}

TEST(Farm, SubmitPrintsTheJobIdThatSbatchGives) {
  TempDir dir;
  const fs::path sbatch = dir / "sbatch";
  writeText(sbatch, "#!/bin/sh\n[ \"$1\" = --parsable ] && [ -f \"$2\" ] && echo '4711;farm'\n");
  fs::permissions(sbatch, fs::perms::owner_all);
  const CliResult r =
      runCli(farmArgs(dir / "f.####.exr", {"-f", "1..3", "--submit", "--sbatch", sbatch.string()}));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "4711\n");

  writeText(sbatch, "#!/bin/sh\necho 'sbatch: error: invalid partition' >&2; exit 1\n");
  const CliResult bad =
      runCli(farmArgs(dir / "f.####.exr", {"-f", "1..3", "--submit", "--sbatch", sbatch.string()}));
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_NE(bad.err.find("invalid partition"), std::string::npos) << bad.err;
}

TEST(Farm, RefusesJobsWhoseFramesWouldShareAFile) {
  TempDir dir;
  const CliResult r = runCli(farmArgs(dir / "f.exr", {"-f", "1..3"}));
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("'#' frame padding"), std::string::npos) << r.err;
  const CliResult chunk = runCli(farmArgs(dir / "f.#.exr", {"-f", "1..3", "--chunk", "0"}));
  EXPECT_EQ(chunk.exitCode, 2);
  // A name that breaks its line would put directives of its own into the script.
  const CliResult name = runCli(farmArgs(dir / "f.#.exr", {"-f", "1..3", "--job-name", "a\n#SBATCH --uid=0"}));
  EXPECT_EQ(name.exitCode, 2);
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
}  // namespace quorvane::e2e
