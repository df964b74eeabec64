// Render farms: a frame range split into chunks, each chunk one `quorvane render` of its
// sub-range with --skip-existing. `quorvane farm slurm` writes the chunks as a Slurm job array.
#pragma once

#include "Subcommand.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::cli {

struct FarmRequest {
  std::string scene;
  std::string output;                      ///< with '#' frame padding
  std::string frames;                      ///< FIRST..LAST[:STEP]
  int chunk = 10;                          ///< frames per task
  std::vector<std::string> renderOptions;  ///< every task's render gets them, file names made absolute
  std::optional<std::string> script;       ///< where the job script goes
  std::optional<std::string> jobName, partition, timeLimit;
  std::string sbatch = "sbatch";
  bool submit = false;
};

/// The job script for sbatch: one array task per chunk, each running `program render` on its
/// chunk's frames. Paths are made absolute, since the tasks run elsewhere. Every name is data:
/// the program, scene, output and render options are single-quoted words of the command, the job
/// name and the log pattern quoted as sbatch reads directives. Throws UsageError for a bad range,
/// chunk or output name, a name with a control character, a partition or time limit that is not
/// one, and render options that the render command's parser refuses.
std::string slurmJobScript(const FarmRequest& request, const std::filesystem::path& program);

/// Writes the script and, when asked, submits it; prints what it did. Returns the exit status.
int runSlurmFarm(const FarmRequest& request, const std::filesystem::path& program);

/// `quorvane farm slurm SCENE -o OUT.####.exr -f FIRST..LAST --chunk N [--submit] [render options]`.
Subcommand addFarmCommand(CLI::App& app);

}  // namespace quorvane::cli
