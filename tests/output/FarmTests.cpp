// The farm job script: its tasks cover the range in chunks, each renders only its own frames
// with the CPUs Slurm granted it, the resources asked for are one directive each, submitting hands
// it to sbatch and prints the job id, and no name given to the farm runs as a command or adds a
// directive: each reaches the render as it was given, or is refused.
#include "CliRunner.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>

namespace quorvane::e2e {
namespace {

namespace fs = std::filesystem;

// Puts the caller's options last, after the command, the example scene and the output, so a test
// states just what it varies. The options are handed on as separate arguments and nothing is
// quoted here.
std::vector<std::string> farmArgs(const fs::path& out, std::vector<std::string> more) {
  std::vector<std::string> args = {"farm", "slurm", (examplesDir() / "shapes.gltf").string(), "-o",
                                   out.string()};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// Runs one array task without Slurm by setting the index that Slurm would set. The result is the
// raw status of std::system, so compare it with 0 and do not read it as an exit code. The path
// goes between plain single quotes and so must hold none itself; StandIn::runTask quotes its paths
// with shellWord and has no such limit.
int runTask(const fs::path& script, int task) {
  const std::string command =
      "SLURM_ARRAY_TASK_ID=" + std::to_string(task) + " bash '" + script.string() + "' >/dev/null 2>&1";
  return std::system(command.c_str());
}

// Unlike the tests built on StandIn, this one lets the real program render: the range 2..12:2
// holds the frames 2, 4, 6, 8, 10 and 12, so chunks of four give task 0 the first four and task 1
// the last two.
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
  // Task 1 has run alone so far, so the folder shows exactly what it wrote. Were task 0 run first,
  // the listing would hold six frames and could not tell whose they are.
  std::vector<std::string> written;
  for (const auto& e : fs::directory_iterator(dir.path()))
    if (e.path().extension() == ".exr") written.push_back(e.path().filename().string());
  // A directory iterator gives its entries in no set order, so they are sorted before they are
  // compared with the list.
  std::sort(written.begin(), written.end());
  EXPECT_EQ(written, (std::vector<std::string>{"f.010.exr", "f.012.exr"}));
  // Running task 0 afterwards adds the first chunk, 2 to 8. Together with the listing above, this
  // shows that the two tasks share out the range.
  ASSERT_EQ(runTask(script, 0), 0);
  for (const char* f : {"f.002.exr", "f.004.exr", "f.006.exr", "f.008.exr"})
    EXPECT_TRUE(fs::exists(dir / f)) << f;
}

// A small shell script takes the place of sbatch through --sbatch, so the test needs no Slurm and
// decides itself what the submission answers.
TEST(Farm, SubmitPrintsTheJobIdThatSbatchGives) {
  TempDir dir;
  const fs::path sbatch = dir / "sbatch";
  // The script answers only when its first argument is --parsable and its second names an existing
  // file; otherwise the chain of && ends with a failure and the farm sees a failed submission. The
  // answer has the form that sbatch --parsable uses on a named cluster, the job id, a semicolon
  // and the cluster.
  writeText(sbatch, "#!/bin/sh\n[ \"$1\" = --parsable ] && [ -f \"$2\" ] && echo '4711;farm'\n");
  // The farm has to start this file as a program, so it needs the execute permission.
  fs::permissions(sbatch, fs::perms::owner_all);
  const CliResult r =
      runCli(farmArgs(dir / "f.####.exr", {"-f", "1..3", "--submit", "--sbatch", sbatch.string()}));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The whole output is compared: the cluster after the semicolon is cut off and nothing else is
  // printed, so a calling script can take the output as the job id.
  EXPECT_EQ(r.out, "4711\n");

  // Now the submission itself fails. The reason stands on the error stream of sbatch, and the farm
  // has to pass it on.
  writeText(sbatch, "#!/bin/sh\necho 'sbatch: error: invalid partition' >&2; exit 1\n");
  const CliResult bad =
      runCli(farmArgs(dir / "f.####.exr", {"-f", "1..3", "--submit", "--sbatch", sbatch.string()}));
  // A failed submission ends with 1, while a request that the farm itself refuses ends with 2, as
  // in the next test.
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_NE(bad.err.find("invalid partition"), std::string::npos) << bad.err;
}

// Without '#' in the output name the frames 1, 2 and 3 would all be written to f.exr, each over
// the one before, so the farm refuses the job instead of writing a script.
TEST(Farm, RefusesJobsWhoseFramesWouldShareAFile) {
  TempDir dir;
  const CliResult r = runCli(farmArgs(dir / "f.exr", {"-f", "1..3"}));
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("'#' frame padding"), std::string::npos) << r.err;
  // A chunk of 0 frames would never get through the range. The output name is a good one here, so
  // the refusal can come from the chunk alone.
  const CliResult chunk = runCli(farmArgs(dir / "f.#.exr", {"-f", "1..3", "--chunk", "0"}));
  EXPECT_EQ(chunk.exitCode, 2);
  // A name that breaks its line would put directives of its own into the script.
  const CliResult name =
      runCli(farmArgs(dir / "f.#.exr", {"-f", "1..3", "--job-name", "a\n#SBATCH --uid=0"}));
  EXPECT_EQ(name.exitCode, 2);
  // Checked once, after all three refusals: none of them may leave a script or a frame behind.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// Makes one shell word of any text. Between single quotes the shell expands nothing, so the quote
// itself is the one character to treat: it closes the word, adds an escaped quote and opens the
// word again. The text it's becomes 'it'\''s', and an empty text becomes '', which is still an
// argument.
std::string shellWord(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

/// The command line under a name of its own (a hard link, else a copy) in a folder that a shell
/// would take apart, so that the job scripts run whatever stands there: first the program itself,
/// which writes them, then a stand-in that records the arguments each task gets.
class StandIn {
 public:
  // The folder's name holds blanks, quotes and a command substitution. A job script that names the
  // program without proper quoting either fails to find it or runs the substitution, which leaves
  // a file "pwned" for payloadRan to find.
  explicit StandIn(const TempDir& dir) : bin_(dir / "bin 'q' $(touch pwned)") {
    fs::create_directories(bin_);
    std::error_code ec;
    // The error code overload does not throw, so a link that cannot be made, for example across
    // file systems, falls through to the copy below. The copy does throw when it fails, since no
    // test could go on without the program.
    fs::create_hard_link(QUORVANE_CLI, program(), ec);
    if (ec) fs::copy_file(QUORVANE_CLI, program());
  }

  fs::path program() const { return bin_ / "quorvane"; }

  // Runs "farm slurm" through the program under its awkward name. This gives the program that name
  // as its own path, which the job script then has to call.
  CliResult farm(const std::vector<std::string>& args) const {
    // The captured output goes to a folder of its own, so it does not mix with the files the tests
    // look at.
    TempDir capture;
    // The plug-in is not beside this name; the farm finds the build's, as the tasks would.
    const fs::path plugin = fs::path(QUORVANE_CLI).parent_path().parent_path() / "lib" / "QuorvaneMax.dln";
    std::string command =
        "QUORVANE_PLUGIN=" + shellWord(plugin.string()) + " " + shellWord(program().string()) + " farm slurm";
    // Each argument passes this shell as one quoted word and reaches the farm byte for byte. A
    // payload that runs later was therefore started by the farm or its script, not by this command
    // line.
    for (const std::string& a : args) command.append(" ").append(shellWord(a));
    command.append(" >").append(shellWord((capture / "out").string()));
    command.append(" 2>").append(shellWord((capture / "err").string()));
    const int status = std::system(command.c_str());
    // A program ended by a signal has no exit code and is reported as -1, which equals none of the
    // codes the tests expect.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readText(capture / "out"),
            readText(capture / "err")};
  }

  /// Puts the stand-in where the program was.
  void replaceProgram() const {
    // The old name has to go first. It may be a hard link to the built program, and writing
    // through it would overwrite the build's own binary with the shell script.
    fs::remove(program());
    writeText(program(), "#!/bin/sh\nprintf '%s\\0' \"$@\" >\"$QUORVANE_STAND_IN_ARGS\"\n");
    fs::permissions(program(), fs::perms::owner_all);
  }

  /// Runs task `task` of a script with bash in `folder`, as Slurm would with `cpus` CPUs granted
  /// (SLURM_CPUS_PER_TASK; none: not set): the arguments the stand-in got, or none when the script
  /// failed. `log`, when given, receives what the task printed.
  std::optional<std::vector<std::string>> runTask(const fs::path& script, int task, const fs::path& folder,
                                                  std::optional<std::string> cpus = std::nullopt,
                                                  std::string* log = nullptr) const {
    const fs::path record = folder / "stand-in-args";
    const fs::path output = folder / "task-log";
    // Tests run several tasks in one folder. A record left by an earlier task would pass for the
    // result of this one if its script never reached the program.
    fs::remove(record);
    // An inherited CPU count is dropped first, so the tests give the same result inside a Slurm
    // job as outside. The change of folder matters too: a payload that creates a file by a
    // relative name leaves it in this folder, where payloadRan looks.
    std::string command = "cd " + shellWord(folder.string()) + " && env -u SLURM_CPUS_PER_TASK";
    if (cpus) command.append(" SLURM_CPUS_PER_TASK=").append(shellWord(*cpus));
    command.append(" SLURM_ARRAY_TASK_ID=").append(std::to_string(task));
    command.append(" QUORVANE_STAND_IN_ARGS=").append(shellWord(record.string()));
    command.append(" bash ").append(shellWord(script.string()));
    command.append(" >").append(shellWord(output.string())).append(" 2>&1");
    const int status = std::system(command.c_str());
    // The log is read before the outcome is judged, so that a failed task can still show the
    // caller what it printed.
    if (log) *log = readText(output);
    // A script may end with 0 without having called the program, so the record must exist as well.
    if (status != 0 || !fs::exists(record)) return std::nullopt;
    const std::string bytes = readText(record);
    std::vector<std::string> args;
    for (std::size_t from = 0; from < bytes.size();) {
      const std::size_t end = bytes.find('\0', from);
      args.push_back(bytes.substr(from, end - from));
      from = end + 1;
    }
    return args;
  }

 private:
  fs::path bin_;
};

/// Whether anything under `dir` is named "pwned": a payload ran.
bool payloadRan(const fs::path& dir) {
  // Compares the whole file name, so the scenes and folders that merely carry "touch pwned" in
  // their names do not count. The search goes down all levels, because each task runs in its own
  // case's folder.
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.path().filename() == "pwned") return true;
  return false;
}

// One request made of awkward names. The options are kept in two groups because both go to the
// farm but only the second has to turn up among the arguments of the render.
struct HostileCase {
  const char* what;
  std::string scene;   ///< the scene file, under the case's folder
  std::string folder;  ///< the frames' folder, under the case's folder
  std::vector<std::string> farmOptions;
  std::vector<std::string> renderOptions;
  std::string refusal;  ///< empty when accepted; else what the message names
};

TEST(Farm, HostileNamesReachEachTaskAsGivenOrAreRefusedByName) {
  const std::string payload = "touch pwned";
  // Common Linux file systems allow 255 bytes for one name. The folder of this case is therefore
  // split into parts of 200 and 100, while the job name gets all 300 at once.
  const std::string longName(300, 'n');
  // An empty last field means accepted. For the others it is the value as the message shows it,
  // with control characters and backslashes escaped: a newline appears as \n, an escape byte as
  // \x1b and a backslash as two.
  const std::vector<HostileCase> cases = {
      {"blanks", "my shot.gltf", "my shots", {}, {}, ""},
      {"quotes", "it's \"q\".gltf", "a'b\"c", {"--job-name", "it's \"q\""}, {}, ""},
      {"command substitution",
       "$(" + payload + ").gltf",
       "$(" + payload + ")",
       {},
       {"--camera", "$(" + payload + ")"},
       ""},
      {"backticks",
       "`" + payload + "`.gltf",
       "`" + payload + "`",
       {"--job-name", "`" + payload + "`"},
       {},
       ""},
      {"semicolons", "a; " + payload + "; b.gltf", "x;" + payload, {}, {"--animation", ";" + payload}, ""},
      {"dot dot", "sub/../s.gltf", "o/../frames", {}, {}, ""},
      {"300 characters",
       "s.gltf",
       longName.substr(0, 200) + "/" + longName.substr(0, 100),
       {"--job-name", longName},
       {},
       ""},
      {"bytes that are no UTF-8", "\xff\xfe.gltf", "\x8f\xc3(", {"--job-name", "\xc3\x28\xff"}, {}, ""},
      {"comment and directive signs", "#1 %x shot.gltf", "100% #2", {"--job-name", "a hetjob # b"}, {}, ""},
      {"newline in the scene", "a\n" + payload + "\nb.gltf", "f", {}, {}, "a\\n" + payload + "\\nb.gltf"},
      {"newline in the folder",
       "s.gltf",
       "o\n#SBATCH --uid=0\n" + payload,
       {},
       {},
       "o\\n#SBATCH --uid=0\\n" + payload},
      {"newline in the job name",
       "s.gltf",
       "f",
       {"--job-name", "j\n" + payload},
       {},
       "'j\\n" + payload + "'"},
      {"tab in a render option", "s.gltf", "f", {}, {"--camera", "a\tb"}, "'a\\tb'"},
      {"escape in a render option", "s.gltf", "f", {}, {"--camera", "a\x1b[2Jb"}, "'a\\x1b[2Jb'"},
      {"words in the partition",
       "s.gltf",
       "f",
       {"--partition", "debug --uid=0 --wrap=id"},
       {},
       "'debug --uid=0 --wrap=id'"},
      {"words in the time limit", "s.gltf", "f", {"--time", "5 --wrap=id"}, {}, "'5 --wrap=id'"},
      {"backslash in the folder", "s.gltf", "a\\b", {}, {}, "a\\\\b"},
  };
  TempDir dir;
  StandIn standIn(dir);
  // What the second round needs of an accepted case. The pointer leads into `cases`, which is
  // constant and outlives this list.
  struct Written {
    const HostileCase* c;
    fs::path folder, scene, output, script;
  };
  std::vector<Written> written;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const HostileCase& c = cases[i];
    const fs::path folder = dir / ("case" + std::to_string(i));
    const fs::path scene = folder / c.scene, frames = folder / c.folder;
    fs::create_directories(scene.parent_path());
    // The "dot dot" case goes through sub/.. and o/.., and the system follows ".." only through a
    // folder that exists. The other cases do not need these two folders.
    fs::create_directories(folder / "sub");
    fs::create_directories(folder / "o");
    fs::create_directories(frames);
    writeText(scene, "{}");
    const fs::path script = folder / "job.sh";
    std::vector<std::string> args = {
        scene.string(), "-o",           (frames / "f.####.exr").string(), "-f", "1..2", "--chunk", "2",
        "--script",     script.string()};
    // Farm options come before render options, and the render options keep their order, which the
    // comparison in the second round depends on.
    args.insert(args.end(), c.farmOptions.begin(), c.farmOptions.end());
    args.insert(args.end(), c.renderOptions.begin(), c.renderOptions.end());
    const CliResult r = standIn.farm(args);
    if (c.refusal.empty()) {
      ASSERT_EQ(r.exitCode, 0) << c.what << ": " << r.err;
      written.push_back({&c, folder, scene, frames / "f.####.exr", script});
      continue;
    }
    EXPECT_EQ(r.exitCode, 2) << c.what;
    EXPECT_NE(r.err.find(c.refusal), std::string::npos) << c.what << ": " << r.err;
    // Exactly one newline shows that the name was escaped in the message; a name printed raw would
    // break it into several lines.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.what << ": one line, got " << r.err;
    EXPECT_FALSE(fs::exists(script)) << c.what;
  }
  // The tasks run what stands at the program's place, the stand-in.
  standIn.replaceProgram();
  for (const Written& w : written) {
    const std::optional<std::vector<std::string>> args = standIn.runTask(w.script, 0, w.folder);
    ASSERT_TRUE(args) << w.c->what << ": the task failed\n" << readText(w.script);
    // The complete argument list of the one task. The range 1..2 comes back with its step written
    // out, and --threads is 0 because no CPU count is set and no case gives --threads.
    std::vector<std::string> expected = {
        "render",          w.scene.string(), "-o", w.output.string(), "-f", "1..2:1",
        "--skip-existing", "--threads",      "0"};
    expected.insert(expected.end(), w.c->renderOptions.begin(), w.c->renderOptions.end());
    // Comparing the whole list catches a name that was split at a blank, expanded, shortened or
    // joined to its neighbour, not just one that is absent.
    EXPECT_EQ(*args, expected) << w.c->what << "\n" << readText(w.script);
  }
  // Checked after both rounds, so it covers a payload started while a script was written as well
  // as one started by a task.
  EXPECT_FALSE(payloadRan(dir.path()));
}

/// What sbatch itself reads from a script's directives, when it is installed: the options it
/// lists (sbatch -vv) before it fails to reach a controller that is not there.
std::optional<std::string> sbatchDirectives(const TempDir& dir, const fs::path& script) {
  // The configuration names a controller on this machine, so sbatch gets as far as listing the
  // options it read without a cluster and without submitting anything.
  const fs::path conf = dir / "slurm.conf";
  writeText(conf,
            "ClusterName=none\nSlurmctldHost=localhost(127.0.0.1)\nSlurmctldPort=1\nAuthType=auth/none\n"
            "CredType=cred/none\nMessageTimeout=1\nNodeName=localhost CPUs=1 State=UNKNOWN\nPartitionName=p "
            "Nodes=localhost\n");
  const fs::path log = dir / "sbatch.log";
  // The log is created by the second command, so without sbatch there is no log at all. The time
  // limit keeps a waiting sbatch from holding up the tests.
  const std::string command = "command -v sbatch >/dev/null && SLURM_CONF=" + shellWord(conf.string()) +
                              " timeout 20 sbatch -vv " + shellWord(script.string()) + " >" +
                              shellWord(log.string()) + " 2>&1";
  (void)std::system(command.c_str());
  const std::string text = fs::exists(log) ? readText(log) : "";
  // The heading of the list is the sign that sbatch got as far as reading the script. Without it
  // there is nothing to compare and the caller skips the rest.
  if (text.find("defined options") == std::string::npos) return std::nullopt;
  return text;
}

// The other tests compare the script with the text it should hold; here sbatch reads it, which
// also tests the quoting of the directives against the parser they are written for.
TEST(Farm, SbatchReadsEveryDirectiveAsTheOneValueGiven) {
  TempDir dir;
  const fs::path folder = dir / "100% \"my\" 'shots' #2 hetjob";
  fs::create_directories(folder);
  const fs::path scene = dir / "scene.gltf";
  writeText(scene, "{}");
  // Puts both kinds of quotes, a comment sign, a backslash, a command substitution and a byte that
  // is no UTF-8 into one name. It has to come back from sbatch unchanged.
  const std::string name = "it's \"my shot\" # packjob \\ $(id) \xff";
  const CliResult r = runCli({"farm",
                              "slurm",
                              scene.string(),
                              "-o",
                              (folder / "f.####.exr").string(),
                              "-f",
                              "1..4",
                              "--job-name",
                              name,
                              "--partition",
                              "debug",
                              "--time",
                              "1-02:30",
                              "--cpus-per-task",
                              "2",
                              "--mem",
                              "4G",
                              "--account",
                              "proj_1",
                              "--qos",
                              "normal",
                              "--throttle",
                              "1",
                              "--sbatch-arg=--exclusive",
                              "--sbatch-arg",
                              "--mail-type=END,FAIL",
                              "--script",
                              (dir / "job.sh").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::optional<std::string> read = sbatchDirectives(dir, dir / "job.sh");
  if (!read) GTEST_SKIP() << "sbatch is not installed";
  EXPECT_EQ(read->find("Invalid directive"), std::string::npos) << *read;
  // Finds the value in a line of the form "sbatch: key : value". The search for the second colon
  // starts 8 characters on, behind "sbatch: ", or it would find the first one. The blank after the
  // key keeps "time" from matching a longer key that begins the same way. A key that is not listed
  // gives "(none)", which then fails the comparison.
  const auto option = [&](const std::string& key) {
    const std::size_t at = read->find("sbatch: " + key + " ");
    if (at == std::string::npos) return std::string("(none)");
    const std::size_t from = read->find(": ", at + 8) + 2;
    return read->substr(from, read->find('\n', from) - from);
  };
  EXPECT_EQ(option("job-name"), name) << *read;
  // A '%' of the folder is doubled: sbatch's log names take '%' for a replacement symbol.
  EXPECT_EQ(option("output"), dir.path().string() + "/100%% \"my\" 'shots' #2 hetjob/quorvane-%A_%a.log")
      << *read;
  // All four frames fit into one task here, so the array is 0-0, and --throttle 1 adds the %1.
  EXPECT_EQ(option("array"), "0-0%1") << *read;
  EXPECT_EQ(option("partition"), "debug") << *read;
  // One day, two hours and thirty minutes; sbatch prints the value with its seconds added.
  EXPECT_EQ(option("time"), "1-02:30:00") << *read;
  EXPECT_EQ(option("cpus-per-task"), "2") << *read;
  EXPECT_EQ(option("mem"), "4G") << *read;
  EXPECT_EQ(option("account"), "proj_1") << *read;
  EXPECT_EQ(option("qos"), "normal") << *read;
  EXPECT_EQ(option("exclusive"), "exclusive") << *read;
  EXPECT_EQ(option("mail-type"), "END,FAIL") << *read;
}

// Checks the text of the directives and so runs without sbatch too. Thirty frames in chunks of 10
// make the tasks 0 to 2, and --throttle 2 lets two of them run at a time, hence 0-2%2.
TEST(Farm, TaskResourcesAreOneDirectiveEach) {
  TempDir dir;
  const fs::path script = dir / "job.sh";
  const CliResult r = runCli(farmArgs(dir / "f.####.exr", {"-f",
                                                           "1..30",
                                                           "--chunk",
                                                           "10",
                                                           "--cpus-per-task",
                                                           "8",
                                                           "--mem",
                                                           "16G",
                                                           "--account",
                                                           "vfx.shots",
                                                           "--qos",
                                                           "low",
                                                           "--throttle",
                                                           "2",
                                                           "--sbatch-arg=--exclusive",
                                                           "--sbatch-arg",
                                                           "--gres=gpu:a100:1",
                                                           "--sbatch-arg",
                                                           "--nodelist=node[01-04]",
                                                           "--script",
                                                           script.string()}));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string text = readText(script);
  // Each line is searched with its "#SBATCH " and its newline, so a directive with anything more
  // after its value does not match.
  for (const char* line :
       {"#SBATCH --array=0-2%2\n", "#SBATCH --cpus-per-task=8\n", "#SBATCH --mem=16G\n",
        "#SBATCH --account=\"vfx.shots\"\n", "#SBATCH --qos=\"low\"\n", "#SBATCH --exclusive\n",
        "#SBATCH --gres=gpu:a100:1\n", "#SBATCH --nodelist=node[01-04]\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  // The further options come in the order given, after the farm's own.
  EXPECT_LT(text.find("--qos"), text.find("--exclusive")) << text;
  EXPECT_LT(text.find("--gres"), text.find("--nodelist")) << text;
}

// The thread count has three sources: --threads among the render options comes first, then
// SLURM_CPUS_PER_TASK, and with neither the render gets 0. The log has to say which count was
// used.
TEST(Farm, TasksRenderWithTheCpusSlurmGrantedUnlessTheRenderOptionsGiveThreads) {
  TempDir dir;
  StandIn standIn(dir);
  writeText(dir / "s.gltf", "{}");
  struct Case {
    const char* what;
    std::vector<std::string> options;
    std::optional<std::string> granted;  ///< SLURM_CPUS_PER_TASK as Slurm sets it
    std::vector<std::string> threads;    ///< what the render gets after --skip-existing
    std::string log;                     ///< what the task's log says
  };
  const std::vector<Case> cases = {
      {"two CPUs granted", {"--cpus-per-task", "2"}, "2", {"--threads", "2"}, "with 2 render threads"},
      {"no count granted", {}, std::nullopt, {"--threads", "0"}, " cores"},
      {"--threads given",
       {"--cpus-per-task", "2", "--threads", "3"},
       "2",
       {"--threads", "3"},
       "with 3 render threads (--threads)"},
      {"--threads=0 given", {"--threads=0"}, "4", {"--threads=0"}, " cores (--threads 0)"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    std::vector<std::string> args = {(dir / "s.gltf").string(),
                                     "-o",
                                     (dir / "f.#.exr").string(),
                                     "-f",
                                     "1..4",
                                     "--script",
                                     (dir / (std::to_string(i) + ".sh")).string()};
    args.insert(args.end(), cases[i].options.begin(), cases[i].options.end());
    const CliResult r = standIn.farm(args);
    ASSERT_EQ(r.exitCode, 0) << cases[i].what << ": " << r.err;
  }
  standIn.replaceProgram();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const fs::path script = dir / (std::to_string(i) + ".sh");
    std::string log;
    const auto args = standIn.runTask(script, 0, dir.path(), c.granted, &log);
    // The first seven arguments are render, the scene, -o, the output, -f, the frames and
    // --skip-existing. The size is checked first because the next line steps over these seven.
    ASSERT_TRUE(args && args->size() >= 7) << c.what << "\n" << log << readText(script);
    EXPECT_EQ(std::vector<std::string>(args->begin() + 7, args->end()), c.threads) << c.what;
    EXPECT_NE(log.find("quorvane farm: task 0 renders frames 1..4:1 "), std::string::npos)
        << c.what << ": " << log;
    EXPECT_NE(log.find(c.log), std::string::npos) << c.what << ": " << log;
  }
  // The count that Slurm hands the task is data, as every other name: a hostile one reaches the
  // render's --threads as one word, which the render refuses.
  std::string log;
  // Script 0 is used because its case gives no --threads, so the count from the environment is
  // what reaches the render.
  const auto hostile = standIn.runTask(dir / "0.sh", 0, dir.path(), std::string("2; touch pwned"), &log);
  ASSERT_TRUE(hostile) << log;
  EXPECT_EQ(std::vector<std::string>(hostile->begin() + 7, hostile->end()),
            (std::vector<std::string>{"--threads", "2; touch pwned"}));
  EXPECT_FALSE(payloadRan(dir.path()));
}

// An option given through --sbatch-arg becomes a directive of its own, so it has to be one long
// option without characters that sbatch or a shell would read differently, and it may not override
// what the farm sets itself.
TEST(Farm, RefusesSbatchOptionsThatAreNotOneSafeDirective) {
  TempDir dir;
  // An abbreviation is refused like the full name, because sbatch takes a clear beginning of a
  // long option for the whole: --arr=0-99 would replace the farm's own --array. The later entries
  // concern the farm's own resource options, where a memory size must be a number with at most one
  // unit letter, so 16GB and a bare G both fail.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--sbatch-arg=--gres=gpu:1 --uid=0"}, "a blank"},
      {{"--sbatch-arg=--comment=a#b"}, "'#'"},
      {{"--sbatch-arg=--comment=$(id)"}, "'$'"},
      {{"--sbatch-arg=--comment=`id`"}, "'`'"},
      {{"--sbatch-arg=--comment=a;b"}, "';'"},
      {{"--sbatch-arg=--comment=\"x\""}, "'\"'"},
      {{"--sbatch-arg=--comment=a\\b"}, "'\\\\'"},
      {{"--sbatch-arg=--comment=a\n#SBATCH --uid=0"}, "control character"},
      {{"--sbatch-arg=--comment=a\tb"}, "control character"},
      {{"--sbatch-arg=-c4"}, "one long sbatch option"},
      {{"--sbatch-arg=exclusive"}, "one long sbatch option"},
      {{"--sbatch-arg=--"}, "one long sbatch option"},
      {{"--sbatch-arg=--comment=x-hetjob"}, "hetjob"},
      {{"--sbatch-arg=--array=0-99"}, "the script sets --array itself"},
      {{"--sbatch-arg=--arr=0-99"}, "abbreviates --array"},
      {{"--sbatch-arg=--output=logs/x.log"}, "the script sets --output itself"},
      {{"--sbatch-arg=--wrap=id"}, "the script sets --wrap itself"},
      {{"--sbatch-arg=--partition=gpu"}, "give --partition to farm itself"},
      {{"--sbatch-arg=--cpus=4"}, "abbreviates --cpus-per-task"},
      {{"--mem", "4 G"}, "--mem '4 G'"},
      {{"--mem", "16GB"}, "--mem '16GB'"},
      {{"--mem", "G"}, "--mem 'G'"},
      {{"--cpus-per-task", "0"}, "--cpus-per-task"},
      {{"--cpus-per-task", "4096"}, "--cpus-per-task"},
      {{"--throttle", "0"}, "--throttle"},
      {{"--account", "a b"}, "--account 'a b'"},
      {{"--qos", "normal\"x"}, "--qos"},
  };
  for (const auto& [options, message] : cases) {
    std::vector<std::string> args = {"-f", "1..4", "--script", (dir / "job.sh").string()};
    args.insert(args.end(), options.begin(), options.end());
    const CliResult r = runCli(farmArgs(dir / "f.####.exr", args));
    // The last word of the options names the case in a failure, since it holds the refused value
    // whether that is written as --x=y or after a blank.
    EXPECT_EQ(r.exitCode, 2) << options.back();
    EXPECT_NE(r.err.find(message), std::string::npos) << options.back() << ": " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << options.back() << ": " << r.err;
    EXPECT_FALSE(fs::exists(dir / "job.sh")) << options.back();
  }
}

// A mistake in a render option would otherwise show up in each task, long after submitting. The
// farm therefore puts the options through the same checks as the render and writes a script only
// when they pass.
TEST(Farm, RenderOptionsAreCheckedByTheRenderParserBeforeAnyScriptIsWritten) {
  TempDir dir;
  writeText(dir / "setup.json", "{}");
  // The file itself is valid JSON, but "wpq" names no element, so the refusal has to come from
  // reading what the setup asks for and not from its syntax.
  writeText(dir / "typo.json", R"({"elements": ["normal", "wpq"]})");
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--widht", "16"}, "not expected"},
      {{"--width", "0"}, "--width"},
      {{"--samples"}, "--samples"},
      {{"--elements", "wpp", "--setup", (dir / "setup.json").string()}, "--elements excludes --setup"},
      {{"--frame", "3"}, "the farm sets the output and the frames"},
      {{"--fps", "-1"}, "--fps"},
      {{"--camera", "1,2:0,0,0"}, "--camera"},
      {{"--renderer", "raytrace"}, "raytrace"},
      {{"--set", "thickness"}, "--set thickness"},
      {{"--compression", "dwaa"}, "lossy"},
      {{"--region", "4,4,2,2"}, "--region"},
      {{"extra.gltf"}, "extra.gltf"},
      // What only the plug-in knows: its classes, their settings and the values they take.
      {{"--elements", "wpp,normall"}, "normall"},
      {{"--set", "thickness.maxDepht=2"}, "maxDepht"},
      {{"--set", "wpp.coordinateSpace=moon"}, "moon"},
      {{"--elements", "wpp", "--set", "thickness.maxDepth=2"}, "no element 'thickness'"},
      {{"--setup", (dir / "typo.json").string()}, "wpq"},
      {{"--setup", (dir / "missing.json").string()}, "missing.json"},
  };
  for (const auto& [options, message] : cases) {
    const CliResult r = runCli(farmArgs(dir / "f.####.exr", [&] {
      std::vector<std::string> a = {"-f", "1..4", "--script", (dir / "job.sh").string()};
      a.insert(a.end(), options.begin(), options.end());
      return a;
    }()));
    // Only a failure is asked for, not a certain code, because these refusals come from different
    // stages: the parser, the plug-in and the reading of a setup file.
    EXPECT_NE(r.exitCode, 0) << options.front();
    EXPECT_NE(r.err.find(message), std::string::npos) << options.front() << ": " << r.err;
    EXPECT_FALSE(fs::exists(dir / "job.sh")) << options.front();
  }
}

// The job script computes each task's frames with shell arithmetic while frame numbers end at the
// limits of 32 bits, so these ranges touch both limits.
TEST(Farm, TasksStepThroughRangesAtTheEndsOfTheFrameNumbers) {
  TempDir dir;
  StandIn standIn(dir);
  struct Range {
    std::string frames;
    int chunk;
    std::vector<std::string> taskFrames;
  };
  // The first range holds 2147483640, 2147483643 and 2147483646; one more step would pass the
  // largest int. With two frames a chunk, task 1 starts at 2147483646 and ends at the end of the
  // range, not beyond it. In the last range the chunk is far larger than the three frames and
  // there is still one task.
  const std::vector<Range> ranges = {
      {"2147483640..2147483647:3", 2, {"2147483640..2147483643:3", "2147483646..2147483647:3"}},
      {"-2147483648..-2147483646", 2, {"-2147483648..-2147483647:1", "-2147483646..-2147483646:1"}},
      {"-5..5:5", 1000000, {"-5..5:5"}},
  };
  writeText(dir / "s.gltf", "{}");
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    const CliResult r = standIn.farm({(dir / "s.gltf").string(), "-o", (dir / "f.#.exr").string(), "-f",
                                      ranges[i].frames, "--chunk", std::to_string(ranges[i].chunk),
                                      "--script", (dir / (std::to_string(i) + ".sh")).string()});
    ASSERT_EQ(r.exitCode, 0) << ranges[i].frames << ": " << r.err;
  }
  standIn.replaceProgram();
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    const fs::path script = dir / (std::to_string(i) + ".sh");
    // The last array index is one less than the number of tasks, since the tasks count from 0. The
    // newline after it makes sure no further digit follows.
    EXPECT_NE(
        readText(script).find("#SBATCH --array=0-" + std::to_string(ranges[i].taskFrames.size() - 1) + "\n"),
        std::string::npos)
        << readText(script);
    for (std::size_t task = 0; task < ranges[i].taskFrames.size(); ++task) {
      const auto args = standIn.runTask(script, static_cast<int>(task), dir.path());
      ASSERT_TRUE(args && args->size() > 6) << ranges[i].frames << " task " << task;
      // The frames are the argument after -f, at index 5 behind render, the scene, -o, the output
      // and -f itself.
      EXPECT_EQ((*args)[5], ranges[i].taskFrames[task]) << ranges[i].frames << " task " << task;
    }
  }
}

}  // namespace
}  // namespace quorvane::e2e
