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
  std::optional<int> cpusPerTask;           ///< CPUs of each task; its render uses as many threads
  std::optional<std::string> memory;        ///< memory of each task, as sbatch's --mem takes it
  std::optional<std::string> account, qos;  ///< charged to, and the quality of service
  std::optional<int> throttle;              ///< tasks that may run at once (the array's %N)
  std::vector<std::string> sbatchArgs;      ///< further sbatch options, one directive each
  std::string sbatch = "sbatch";
  bool submit = false;
};

/// The job script for sbatch: one array task per chunk, each running `program render` on its
/// chunk's frames. Paths are made absolute, since the tasks run elsewhere. Every name is data:
/// the program, scene, output and render options are single-quoted words of the command, the job
/// name and the log pattern quoted as sbatch reads directives. Each task renders with as many
/// threads as Slurm granted it CPUs (SLURM_CPUS_PER_TASK; all cores when that is not set) unless
/// the render options give --threads, and its log says how many. Throws UsageError for a bad
/// range, chunk or output name, a name with a control character, a partition, account, QoS, time
/// limit, memory size, CPU count or throttle that is not one, an sbatch option that is not one
/// safe directive, and render options that the render command's parser refuses.
std::string slurmJobScript(const FarmRequest& request, const std::filesystem::path& program);

/// Checks the files the render options name and makes the tasks' elements through the plug-in
/// they will load (found from the program's folder, or by --plugin), as the render does; then
/// writes the script and, when asked, submits it, and prints what it did. Returns the exit status.
int runSlurmFarm(const FarmRequest& request, const std::filesystem::path& program);

/// `quorvane farm slurm SCENE -o OUT.####.exr -f FIRST..LAST --chunk N [--submit] [render options]`.
Subcommand addFarmCommand(CLI::App& app);

}  // namespace quorvane::cli
