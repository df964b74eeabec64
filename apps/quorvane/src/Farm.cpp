#include "Farm.h"

#include "Backend.h"
#include "Errors.h"
#include "Frames.h"
#include "Locate.h"
#include "OutputFile.h"
#include "OutputNames.h"
#include "RenderCommand.h"
#include "RenderSetup.h"

#include <quorvane/max/Application.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string_view>

namespace quorvane::cli {

namespace fs = std::filesystem;

namespace {

/// One word for the shell, in single quotes.
std::string quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

/// The most CPUs a task asks for: as many render threads as the render takes.
constexpr int kMaxTaskCpus = 1024;

/// Options whose values are files or folders: made absolute, since the tasks start in another
/// folder.
constexpr std::array<std::string_view, 7> kPathOptions = {
    "--setup", "--scene-file", "--plugin", "--shader-library", "--declaration", "--preview", "--bitmap-root"};

bool takesPath(std::string_view option) {
  return std::find(kPathOptions.begin(), kPathOptions.end(), option) != kPathOptions.end();
}

/// Whether the character at `at` is a control character: C0, DEL, or C1 written in UTF-8.
bool controlAt(std::string_view text, std::size_t at) {
  const auto b = static_cast<unsigned char>(text[at]);
  if (b < 0x20 || b == 0x7F) return true;
  return b == 0xC2 && at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) <= 0x9F &&
         static_cast<unsigned char>(text[at + 1]) >= 0x80;
}

/// Refuses a value with a control character: a line break would end a directive or a command of
/// the script and start one of its own; the others have no place in a script either.
void requireNoControl(const std::string& what, std::string_view value) {
  for (std::size_t i = 0; i < value.size(); ++i)
    if (controlAt(value, i))
      throw UsageError(what + " " + quotedName(value) +
                       ": holds a control character (a line break, a tab, ...), which a job script "
                       "cannot carry");
}

/// A directive's value as one word of sbatch. sbatch splits an #SBATCH line into words at blanks
/// itself, keeps what is in single or double quotes together, takes a backslash as the escape of
/// the next character (in quotes too) and ends the line at a '#' outside quotes. So the value
/// goes in double quotes, '"' and '\' escaped; "hetjob" and "packjob" are broken by an escape as
/// well, since older sbatch versions take either word anywhere in a directive line as the start
/// of another component of a heterogeneous job. The value holds no control character.
std::string sbatchWord(std::string_view value) {
  const auto lower = [&](std::size_t at, std::size_t n) {
    std::string s(value.substr(at, n));
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  std::string word = "\"";
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    const bool job = lower(i, 3) == "job" &&
                     ((i >= 3 && lower(i - 3, 3) == "het") || (i >= 4 && lower(i - 4, 4) == "pack"));
    if (c == '"' || c == '\\' || job) word += '\\';
    word += c;
  }
  return word + "\"";
}

/// A value of the letters, digits and . _ - + , of partition names only: nothing sbatch or a
/// reader of the script could take for more than one name.
void requirePlainValue(const std::string& option, const std::string& value, const std::string& kind) {
  const bool plain = !value.empty() && std::all_of(value.begin(), value.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-' || c == '+' ||
           c == ',';
  });
  if (!plain)
    throw UsageError(option + " " + quotedName(value) + ": not " + kind +
                     " (letters, digits and . _ - + , only: no blanks, quotes or other signs)");
}

/// A time limit as sbatch takes it: MINUTES, MINUTES:SECONDS, HOURS:MINUTES:SECONDS, DAYS-HOURS,
/// DAYS-HOURS:MINUTES, DAYS-HOURS:MINUTES:SECONDS, or UNLIMITED (INFINITE).
void requireTimeLimit(const std::string& value) {
  std::string upper = value;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (upper == "UNLIMITED" || upper == "INFINITE") return;
  const auto digits = [](std::string_view s) {
    return !s.empty() && s.size() <= 9 &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  std::string_view rest = value;
  const std::size_t dash = rest.find('-');
  bool ok = dash == std::string_view::npos || digits(rest.substr(0, dash));
  if (dash != std::string_view::npos) rest.remove_prefix(dash + 1);
  int fields = 0;
  while (ok) {
    const std::size_t colon = rest.find(':');
    ok = digits(rest.substr(0, colon)) && ++fields <= 3;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  if (!ok)
    throw UsageError("--time " + quotedName(value) +
                     ": expected a time limit as sbatch takes it: MINUTES, MINUTES:SECONDS, H:M:S, DAYS-H, "
                     "DAYS-H:M, DAYS-H:M:S or UNLIMITED");
}

/// A memory size as sbatch's --mem takes it: a whole number of megabytes, or one with the unit K,
/// M, G or T; 0 asks for all the memory of the node.
void requireMemorySize(const std::string& value) {
  std::size_t digits = 0;
  while (digits < value.size() && value[digits] >= '0' && value[digits] <= '9') ++digits;
  const std::string_view unit = std::string_view(value).substr(digits);
  const bool ok = digits > 0 && digits <= 12 &&
                  (unit.empty() || (unit.size() == 1 &&
                                    std::string_view("KMGTkmgt").find(unit[0]) != std::string_view::npos));
  if (!ok)
    throw UsageError("--mem " + quotedName(value) +
                     ": expected a memory size as sbatch takes it: megabytes, or a whole number with K, M, G "
                     "or T (16G); 0 for all the memory of the node");
}

/// The sbatch options that the script writes itself or that the farm has an option for: an
/// --sbatch-arg may not give them again, nor abbreviate them (sbatch takes any unambiguous
/// beginning of a long option for the option).
struct OwnDirective {
  std::string_view name;
  bool farmOption;       ///< farm has an option of the same name
  std::string_view why;  ///< why the script sets it, when farm has no option for it
};
constexpr std::array<OwnDirective, 11> kOwnDirectives = {{
    {"array", false, "one task per chunk (give --throttle for its %N)"},
    {"output", false, "the tasks' logs go beside the frames"},
    {"ntasks", false, "each task of the array is one render"},
    {"wrap", false, "the script is the job"},
    {"job-name", true, {}},
    {"partition", true, {}},
    {"time", true, {}},
    {"cpus-per-task", true, {}},
    {"mem", true, {}},
    {"account", true, {}},
    {"qos", true, {}},
}};

/// An --sbatch-arg as one directive line: one long option, "--name" or "--name=value", in the
/// letters, digits and signs that neither sbatch nor a shell takes for anything but text (no
/// blanks, quotes, backslashes, '#', '$' or other shell signs), and none of the options the farm
/// writes. sbatch would read a blank as the start of another option and a '#' as the end of the
/// line, and older versions take "hetjob" or "packjob" anywhere in a directive as the start of
/// another job.
void requireSbatchArg(const std::string& arg) {
  requireNoControl("--sbatch-arg", arg);
  const std::string what = "--sbatch-arg " + quotedName(arg);
  if (arg.size() < 3 || arg.compare(0, 2, "--") != 0 || arg[2] == '-' || arg[2] == '=')
    throw UsageError(what + ": expected one long sbatch option, --name or --name=value (--gres=gpu:1)");
  const std::size_t eq = arg.find('=');
  const std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
  for (char c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-'))
      throw UsageError(what + ": an sbatch option's name holds letters, digits and '-' only");
  if (eq != std::string::npos)
    for (char c : std::string_view(arg).substr(eq + 1))
      if (!(std::isalnum(static_cast<unsigned char>(c)) ||
            std::string_view("._-+,:=/@%[]^~").find(c) != std::string_view::npos))
        throw UsageError(what + ": the value holds " +
                         (c == ' ' ? std::string("a blank") : quotedName(std::string(1, c))) +
                         "; a directive's value takes letters, digits and . _ - + , : = / @ % [ ] ^ ~ only");
  std::string lower = arg;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower.find("hetjob") != std::string::npos || lower.find("packjob") != std::string::npos)
    throw UsageError(what +
                     ": sbatch takes \"hetjob\" or \"packjob\" in a directive for the start of another job");
  for (const OwnDirective& own : kOwnDirectives) {
    if (own.name.substr(0, name.size()) != name) continue;
    std::string message = what + ": ";
    if (name != own.name) message.append("abbreviates --").append(own.name).append("; ");
    if (own.farmOption)
      message.append("give --").append(own.name).append(" to farm itself");
    else
      message.append("the script sets --").append(own.name).append(" itself: ").append(own.why);
    throw UsageError(message);
  }
}

/// The pattern of the tasks' logs in `folder`, as sbatch's --output takes it: '%' starts a
/// replacement symbol there, so one of the folder's is doubled; a backslash anywhere turns every
/// replacement off (all tasks would write one log), so a folder with one is refused.
std::string logPattern(const fs::path& folder) {
  const std::string text = folder.string();
  if (text.find('\\') != std::string::npos)
    throw UsageError("-o/--output: the folder " + quotedName(text) +
                     " holds a backslash, which the name of a Slurm log cannot carry (sbatch would "
                     "write every task's log to one file); write the frames into another folder");
  std::string pattern;
  for (char c : text) pattern += c == '%' ? std::string("%%") : std::string(1, c);
  return (fs::path(pattern) / "quorvane-%A_%a.log").string();
}

/// The render options as every task gets them: the values of the options that name files made
/// absolute, as separate words or as --option=value.
std::vector<std::string> taskOptions(const std::vector<std::string>& options) {
  std::vector<std::string> words;
  const auto absolute = [](const std::string& option, const std::string& value) {
    if (value.empty()) throw UsageError(option + ": expected a file or folder name, got an empty one");
    return fs::absolute(value).string();
  };
  for (std::size_t i = 0; i < options.size(); ++i) {
    const std::string& o = options[i];
    const std::size_t eq = o.find('=');
    if (takesPath(o) && i + 1 < options.size()) {
      words.push_back(o);
      words.push_back(absolute(o, options[++i]));
    } else if (o.rfind("--", 0) == 0 && eq != std::string::npos &&
               takesPath(std::string_view(o).substr(0, eq))) {
      words.push_back(o.substr(0, eq + 1) + absolute(o.substr(0, eq), o.substr(eq + 1)));
    } else {
      words.push_back(o);
    }
  }
  return words;
}

/// Reads a task's command line with the render command's own parser and checks every value it
/// can without loading anything, so that a typo fails here and not in every task. Returns the
/// render threads that the options give; none when they leave them to the farm.
std::optional<int> checkTaskCommandLine(const std::vector<std::string>& words) {
  bool threadsGiven = false;
  const RenderOptions render = parseRenderCommandLine(words, [&](const CLI::App& command) {
    if (command.count("--output") > 1 || command.count("--frames") > 1 || command.count("--frame") > 0)
      throw UsageError(
          "-o/--output, -f/--frames, --frame: the farm sets the output and the frames of every task; give "
          "-o and -f to farm itself");
    threadsGiven = command.count("--threads") > 0;
  });
  if (render.camera) (void)parseCamera(*render.camera, "--camera");
  if (render.renderer) (void)parseRenderer(*render.renderer, "--renderer");
  for (const std::string& set : render.sets) (void)parseSetOption(set);
  if (render.out.compression) (void)parseCompression(*render.out.compression, "--compression");
  if (render.out.region) (void)parseRegion(*render.out.region, "--region");
  return threadsGiven ? std::optional<int>(render.threads) : std::nullopt;
}

/// The files the render options name, which every task reads: they must be there now.
void requireTaskInputs(const std::vector<std::string>& options) {
  for (std::size_t i = 0; i < options.size(); ++i) {
    const std::string& o = options[i];
    const std::size_t eq = o.find('=');
    const std::string option = eq == std::string::npos ? o : o.substr(0, eq);
    if (option == "--preview" || option == "--bitmap-root" || !takesPath(option)) continue;
    std::string value;
    if (eq != std::string::npos)
      value = o.substr(eq + 1);
    else if (i + 1 < options.size())
      value = options[++i];
    std::error_code ec;
    if (!fs::is_regular_file(value, ec))
      throw CommandError(quotedName(value) + ": the file of " + option + " is not there" +
                         (fs::is_directory(value, ec) ? " (it is a folder)" : ""));
  }
}

/// The value of a render option that names a file, given as two words or as --option=value.
std::optional<std::string> optionValue(const std::vector<std::string>& options, const std::string& name) {
  std::optional<std::string> value;
  for (std::size_t i = 0; i < options.size(); ++i) {
    if (options[i] == name && i + 1 < options.size())
      value = options[++i];
    else if (options[i].rfind(name + "=", 0) == 0)
      value = options[i].substr(name.size() + 1);
  }
  return value;
}

/// Makes the elements that every task makes, as the render makes them before it loads the scene:
/// the plug-in that the tasks find, the setup file, the scene file, --elements and --set. A class,
/// an element, a setting or a value that the render would refuse fails here, once, and not in
/// every task.
void checkTaskElements(const std::vector<std::string>& options, const fs::path& exeDir) {
  std::vector<std::string> words = {"scene", "-o", "frames.exr"};
  words.insert(words.end(), options.begin(), options.end());
  const RenderOptions render = parseRenderCommandLine(words);
  const fs::path plugin = locate(kPluginFile, optionValue(options, "--plugin"), exeDir);
  const ElementCatalog catalog(loadElementClasses(plugin));
  if (render.sceneFile) {
    (void)readSceneFile(plugin, *render.sceneFile);
    return;
  }
  std::vector<ElementRequest> elements;
  if (render.setup) {
    elements = readSetupFile(*render.setup, catalog).elements;
  } else if (render.elements) {
    for (const ElementClass* c : catalog.findList(*render.elements, "--elements"))
      elements.push_back({c, std::nullopt, true, std::nullopt, {}, std::nullopt});
  } else {
    for (const ElementClass& c : catalog.classes())
      elements.push_back({&c, std::nullopt, true, std::nullopt, {}, std::nullopt});
  }
  std::vector<SetOption> sets;
  for (const std::string& text : render.sets) sets.push_back(parseSetOption(text));
  applySetOptions(elements, sets);
  max::Application app(plugin);
  addElements(app, elements);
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
  const FrameRange range = parseFrameSpan(r.frames, "-f/--frames");
  if (r.chunk < 1)
    throw UsageError("--chunk: expected 1 or more frames per task, got " + std::to_string(r.chunk));
  // Every name below ends up in the script.
  if (r.scene.empty()) throw UsageError("scene: the file name is empty");
  if (program.empty()) throw UsageError("the program: the file name is empty");
  requireNoControl("scene", r.scene);
  requireNoControl("-o/--output", r.output);
  requireNoControl("the program", program.string());
  for (const std::string& o : r.renderOptions) requireNoControl("render option", o);
  if (!hasFramePadding(r.output))
    throw UsageError(
        quotedName(r.output) +
        ": the frames of a farm job need '#' frame padding in the output name (passes.####.exr)");
  const std::string jobName = r.jobName ? *r.jobName : "quorvane-" + fs::path(r.scene).stem().string();
  if (jobName.empty()) throw UsageError("--job-name: expected a name, got an empty one");
  requireNoControl("--job-name", jobName);
  if (r.partition) requirePlainValue("--partition", *r.partition, "a partition name or a list of them");
  if (r.timeLimit) requireTimeLimit(*r.timeLimit);
  if (r.cpusPerTask && (*r.cpusPerTask < 1 || *r.cpusPerTask > kMaxTaskCpus))
    throw UsageError("--cpus-per-task: expected 1 to " + std::to_string(kMaxTaskCpus) + " CPUs, got " +
                     std::to_string(*r.cpusPerTask));
  if (r.memory) requireMemorySize(*r.memory);
  if (r.account) requirePlainValue("--account", *r.account, "an account name");
  if (r.qos) requirePlainValue("--qos", *r.qos, "a QoS name");
  if (r.throttle && *r.throttle < 1)
    throw UsageError("--throttle: expected 1 or more tasks at once, got " + std::to_string(*r.throttle));
  for (const std::string& arg : r.sbatchArgs) requireSbatchArg(arg);

  const fs::path out = fs::absolute(r.output);
  const std::string logs = logPattern(out.parent_path());
  const std::size_t frames = range.count();
  const std::size_t chunk = std::min(static_cast<std::size_t>(r.chunk), frames);
  const std::size_t tasks = (frames + chunk - 1) / chunk;
  const std::string span =
      std::to_string(range.first) + ".." + std::to_string(range.last) + ":" + std::to_string(range.step);

  // The words every task's render gets, checked now as the render will read them.
  std::vector<std::string> words = {
      fs::absolute(r.scene).string(), "-o", out.string(), "-f", span, "--skip-existing"};
  const std::vector<std::string> options = taskOptions(r.renderOptions);
  words.insert(words.end(), options.begin(), options.end());
  const std::optional<int> threads = checkTaskCommandLine(words);

  // The shell sees the names only in single quotes: no expansion, no word splitting. The render
  // threads come from Slurm's grant unless the render options give them.
  const std::string& scene = words[0];
  std::string command = quoted(fs::absolute(program).string()) + " render " + quoted(scene) + " -o " +
                        quoted(out.string()) + " -f \"${start}..${end}:${STEP}\" --skip-existing";
  if (!threads) command.append(" --threads \"${threads}\"");
  for (const std::string& o : options) command.append(" ").append(quoted(o));

  std::string s;
  s += "#!/bin/bash\n";
  s += "# A Slurm job array: frames " + span + " of the scene in the command below, one task per\n";
  s += "# chunk of up to " + std::to_string(chunk) + " frames.\n";
  s += "# Every task runs the same quorvane render on its own sub-range with --skip-existing, so a task\n";
  s += "# that is run again renders only the frames it has not yet finished.\n";
  s += "#SBATCH --job-name=" + sbatchWord(jobName) + "\n";
  s += "#SBATCH --array=0-" + std::to_string(tasks - 1);
  if (r.throttle) s.append("%").append(std::to_string(*r.throttle));
  s += "\n";
  s += "#SBATCH --ntasks=1\n";
  if (r.cpusPerTask) s.append("#SBATCH --cpus-per-task=").append(std::to_string(*r.cpusPerTask)).append("\n");
  if (r.memory) s.append("#SBATCH --mem=").append(*r.memory).append("\n");
  s += "#SBATCH --output=" + sbatchWord(logs) + "\n";
  if (r.partition) s += "#SBATCH --partition=" + sbatchWord(*r.partition) + "\n";
  if (r.timeLimit) s += "#SBATCH --time=" + *r.timeLimit + "\n";
  if (r.account) s.append("#SBATCH --account=").append(sbatchWord(*r.account)).append("\n");
  if (r.qos) s.append("#SBATCH --qos=").append(sbatchWord(*r.qos)).append("\n");
  for (const std::string& arg : r.sbatchArgs) s.append("#SBATCH ").append(arg).append("\n");
  s += "set -euo pipefail\n";
  s += "FIRST=" + std::to_string(range.first) + " LAST=" + std::to_string(range.last) +
       " STEP=" + std::to_string(range.step) + " CHUNK=" + std::to_string(chunk) + "\n";
  s += "task=${SLURM_ARRAY_TASK_ID:?run this script with sbatch, or set SLURM_ARRAY_TASK_ID}\n";
  s += "start=$(( FIRST + task * CHUNK * STEP ))\n";
  s += "end=$(( start + (CHUNK - 1) * STEP ))\n";
  s += "if (( end > LAST )); then end=$LAST; fi\n";
  if (threads) {
    s += "# The render options give the render threads.\n";
    s.append("echo \"quorvane farm: task ${task} renders frames ${start}..${end}:${STEP} with ")
        .append(*threads > 0 ? std::to_string(*threads) + " render threads (--threads)"
                             : std::string("all $(nproc) cores (--threads 0)"))
        .append("\"\n");
  } else {
    s += "# One render thread for each CPU that Slurm granted the task (--cpus-per-task); all the\n";
    s += "# cores the task may use when it granted no count.\n";
    s += "threads=${SLURM_CPUS_PER_TASK:-0}\n";
    s += "if [ \"$threads\" = 0 ]; then using=\"all $(nproc) cores\"; else using=\"$threads render "
         "threads\"; fi\n";
    s += "echo \"quorvane farm: task ${task} renders frames ${start}..${end}:${STEP} with ${using}\"\n";
  }
  s += "exec " + command + "\n";
  return s;
}

int runSlurmFarm(const FarmRequest& r, const fs::path& program) {
  std::error_code ec;
  if (!fs::is_regular_file(r.scene, ec)) throw CommandError(quotedName(r.scene) + ": scene file not found");
  const std::string script = slurmJobScript(r, program);
  requireTaskInputs(r.renderOptions);
  checkTaskElements(r.renderOptions, program.parent_path());
  const fs::path file = scriptPath(r);
  // The script never replaces a file the job reads: the scene, the program, or a file a render
  // option names.
  runFiles().begin("farm job");
  runFiles().addInput(r.scene, "the scene");
  runFiles().addInput(program, "the program");
  for (std::size_t i = 0; i < r.renderOptions.size(); ++i) {
    const std::string& o = r.renderOptions[i];
    for (const auto& [option, role] :
         {std::pair{"--setup", "the setup file"}, std::pair{"--scene-file", "the scene file"},
          std::pair{"--plugin", "the plug-in"}, std::pair{"--shader-library", "the shader library"},
          std::pair{"--declaration", "the shader declaration"}}) {
      const std::string name = option;
      if (o == name && i + 1 < r.renderOptions.size())
        runFiles().addInput(r.renderOptions[i + 1], role);
      else if (o.rfind(name + "=", 0) == 0)
        runFiles().addInput(o.substr(name.size() + 1), role);
    }
  }
  // Executable by everyone the umask lets run it.
  writeOutputFile(file, script, "the job script", {.mode = 0777});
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
  slurm->add_option("--cpus-per-task", farm->cpusPerTask,
                    "CPUs of each task; its render uses as many threads (unless --threads is given)");
  slurm->add_option("--mem", farm->memory, "Memory of each task, as sbatch takes it (16G)");
  slurm->add_option("--account", farm->account, "The account the job is charged to");
  slurm->add_option("--qos", farm->qos, "The job's quality of service");
  slurm->add_option("--throttle", farm->throttle, "Tasks that may run at once (the array's %N)");
  slurm
      ->add_option("--sbatch-arg", farm->sbatchArgs,
                   "A further sbatch option, one #SBATCH line each (repeatable): --name or --name=value")
      ->allow_extra_args(false);
  slurm->add_option("--sbatch", farm->sbatch, "The sbatch program (default: sbatch on the PATH)");
  slurm->add_flag("--submit", farm->submit, "Submit the script with sbatch and print the job id");
  slurm->allow_extras();
  slurm->footer(
      "Every other option goes to each task's quorvane render, read by render's own parser, and its "
      "elements made through the plug-in, as the script is written; the names of files are made absolute. "
      "Each task renders with one thread per CPU that Slurm granted it unless --threads is given.");
  return {farmCmd, [farm, slurm](const fs::path& exeDir) {
            farm->renderOptions = slurm->remaining();
            return runSlurmFarm(*farm, exeDir / "quorvane");
          }};
}

}  // namespace quorvane::cli
