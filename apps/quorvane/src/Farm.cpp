#include "Farm.h"

#include "Errors.h"
#include "Frames.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>

namespace quorvane::cli {

namespace fs = std::filesystem;

namespace {

/// One word for the shell, in single quotes.
std::string quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

/// Options whose values are files: made absolute, since the tasks start in another folder.
bool takesPath(const std::string& option) {
  return option == "--setup" || option == "--plugin" || option == "--shader-library" ||
         option == "--declaration" || option == "--preview";
}

fs::path scriptPath(const FarmRequest& r) {
  if (r.script) return fs::absolute(*r.script);
  const fs::path out = fs::absolute(r.output);
  std::string stem = out.filename().string();
  stem = stem.substr(0, stem.find('#'));
  while (!stem.empty() && (stem.back() == '.' || stem.back() == '_')) stem.pop_back();
  if (stem.empty()) stem = "frames";
  return out.parent_path() / (stem + ".slurm.sh");
}

}  // namespace

std::string slurmJobScript(const FarmRequest& r, const fs::path& program) {
  const std::vector<int> frames = parseFrameRange(r.frames, "-f/--frames");
  if (r.chunk < 1)
    throw UsageError("--chunk: expected 1 or more frames per task, got " + std::to_string(r.chunk));
  if (!hasFramePadding(r.output))
    throw UsageError(
        r.output + ": the frames of a farm job need '#' frame padding in the output name (passes.####.exr)");
  for (const std::string& o : r.renderOptions)
    if (o == "-f" || o == "--frames" || o == "--frame" || o == "-o" || o == "--output")
      throw UsageError(o +
                       ": the farm sets the frames and the output of every task; give them to farm itself");
  // Directives are one line each: a value that breaks the line would add lines of its own.
  for (const auto& [option, value] :
       {std::pair{"--job-name", r.jobName}, std::pair{"--partition", r.partition},
        std::pair{"--time", r.timeLimit}})
    if (value && (value->empty() || value->find_first_of("\r\n") != std::string::npos))
      throw UsageError(std::string(option) + ": expected a value on one line");
  const int first = frames.front(), last = frames.back();
  const std::size_t dots = r.frames.find("..");
  const std::size_t colon = r.frames.find(':', dots == std::string::npos ? 0 : dots);
  const int step = colon == std::string::npos ? 1 : std::stoi(r.frames.substr(colon + 1));
  const std::size_t tasks =
      (frames.size() + static_cast<std::size_t>(r.chunk) - 1) / static_cast<std::size_t>(r.chunk);

  const fs::path out = fs::absolute(r.output);
  std::string command = quoted(fs::absolute(program).string()) + " render " +
                        quoted(fs::absolute(r.scene).string()) + " -o " + quoted(out.string()) +
                        " -f \"${start}..${end}:${STEP}\" --skip-existing";
  for (std::size_t i = 0; i < r.renderOptions.size(); ++i) {
    const std::string& o = r.renderOptions[i];
    command.append(" ").append(quoted(o));
    if (takesPath(o) && i + 1 < r.renderOptions.size())
      command += " " + quoted(fs::absolute(r.renderOptions[++i]).string());
  }

  std::string s;
  s += "#!/bin/bash\n";
  s += "# Renders " + r.scene + " frames " + r.frames +
       " as a Slurm job array: one task per chunk of up to " + std::to_string(r.chunk) + " frames.\n";
  s += "# Every task runs the same quorvane render on its own sub-range with --skip-existing, so a task\n";
  s += "# that is run again renders only the frames it has not yet written.\n";
  s += "#SBATCH --job-name=" + (r.jobName ? *r.jobName : "quorvane-" + fs::path(r.scene).stem().string()) +
       "\n";
  s += "#SBATCH --array=0-" + std::to_string(tasks - 1) + "\n";
  s += "#SBATCH --ntasks=1\n";
  s += "#SBATCH --output=" + (out.parent_path() / "quorvane-%A_%a.log").string() + "\n";
  if (r.partition) s += "#SBATCH --partition=" + *r.partition + "\n";
  if (r.timeLimit) s += "#SBATCH --time=" + *r.timeLimit + "\n";
  s += "set -euo pipefail\n";
  s += "FIRST=" + std::to_string(first) + " LAST=" + std::to_string(last) + " STEP=" + std::to_string(step) +
       " CHUNK=" + std::to_string(r.chunk) + "\n";
  s += "task=${SLURM_ARRAY_TASK_ID:?run this script with sbatch, or set SLURM_ARRAY_TASK_ID}\n";
  s += "start=$(( FIRST + task * CHUNK * STEP ))\n";
  s += "end=$(( start + (CHUNK - 1) * STEP ))\n";
  s += "if (( end > LAST )); then end=$LAST; fi\n";
  s += "exec " + command + "\n";
  return s;
}

int runSlurmFarm(const FarmRequest& r, const fs::path& program) {
  std::error_code ec;
  if (!fs::is_regular_file(r.scene, ec)) throw CommandError(r.scene + ": scene file not found");
  const std::string script = slurmJobScript(r, program);
  const fs::path file = scriptPath(r);
  if (!fs::is_directory(file.parent_path(), ec))
    throw CommandError(file.string() + ": the folder " + file.parent_path().string() + " does not exist");
  {
    const fs::path temp =
        file.parent_path() /
        std::string(".").append(file.filename().string()).append(".part").append(std::to_string(getpid()));
    std::ofstream f(temp, std::ios::binary);
    f << script;
    f.close();
    if (!f) {
      fs::remove(temp, ec);
      throw CommandError(file.string() + ": cannot write the job script");
    }
    fs::permissions(temp,
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec,
                    ec);
    fs::rename(temp, file, ec);
    if (ec) throw CommandError(file.string() + ": cannot write the job script: " + ec.message());
  }
  if (!r.submit) {
    std::printf("wrote %s; submit it with: sbatch %s\n", file.string().c_str(), file.string().c_str());
    return 0;
  }
  const std::string command = quoted(r.sbatch) + " --parsable " + quoted(file.string()) + " 2>&1";
  std::FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) throw CommandError(r.sbatch + ": cannot run sbatch");
  std::string answer;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, p) != nullptr) answer += buffer;
  const int status = pclose(p);
  while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r')) answer.pop_back();
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw CommandError(r.sbatch + ": submitting " + file.string() + " failed" +
                       (answer.empty() ? "" : ": " + answer));
  // --parsable answers "jobid" or "jobid;cluster".
  const std::string id = answer.substr(answer.rfind('\n') == std::string::npos ? 0 : answer.rfind('\n') + 1);
  std::printf("%s\n", id.substr(0, id.find(';')).c_str());
  return 0;
}

Subcommand addFarmCommand(CLI::App& app) {
  auto farm = std::make_shared<FarmRequest>();
  CLI::App* farmCmd = app.add_subcommand("farm", "Spread a frame range over a render farm");
  farmCmd->require_subcommand(1);
  CLI::App* slurm = farmCmd->add_subcommand(
      "slurm", "Write a Slurm job array whose tasks render chunks of the frames (sbatch runs it)");
  slurm->add_option("scene", farm->scene, "The scene file")->required();
  slurm->add_option("-o,--output", farm->output, "The frames' files, with '#' padding (passes.####.exr)")
      ->required();
  slurm->add_option("-f,--frames", farm->frames, "The frames: FIRST..LAST[:STEP]")->required();
  slurm->add_option("--chunk", farm->chunk, "Frames per task (default 10)");
  slurm->add_option("--script", farm->script, "The job script to write (default: beside the output)");
  slurm->add_option("--job-name", farm->jobName, "The job's name (default: quorvane-SCENE)");
  slurm->add_option("--partition", farm->partition, "The Slurm partition");
  slurm->add_option("--time", farm->timeLimit, "The time limit of each task, as sbatch takes it");
  slurm->add_option("--sbatch", farm->sbatch, "The sbatch program (default: sbatch on the PATH)");
  slurm->add_flag("--submit", farm->submit, "Submit the script with sbatch and print the job id");
  slurm->allow_extras();
  slurm->footer("Every other option is passed to each task's quorvane render as it is.");
  return {farmCmd, [farm, slurm](const fs::path& exeDir) {
            farm->renderOptions = slurm->remaining();
            return runSlurmFarm(*farm, exeDir / "quorvane");
          }};
}

}  // namespace quorvane::cli
