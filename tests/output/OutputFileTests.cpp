// The one writer of the command line's outputs and its reader of inputs, on their own: what is
// at a target decides whether it is replaced, a link is never written through, a failed write
// leaves the earlier file and nothing else, and no file of the run is ever an output.
#include "CliRunner.h"
#include "Errors.h"
#include "OutputFile.h"

#include <quorvane/testsupport/FileSizeLimit.h>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <set>

namespace quorvane::cli {
namespace {

namespace fs = std::filesystem;
namespace ts = quorvane::testsupport;
using e2e::readText;
using e2e::TempDir;
using e2e::writeText;

/// The folder's entries, by name.
std::set<std::string> entries(const fs::path& dir) {
  std::set<std::string> names;
  // The iterator also lists dot files, FIFOs and dangling links, so a hidden temporary file left
  // behind shows up in the set.
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

/// Runs `write` and returns the CommandError's message, or "" when it succeeded.
std::string refusal(const std::function<void()>& write) {
  // Only CommandError counts as a refusal; another exception passes through and fails the test.
  try {
    write();
  } catch (const CommandError& e) {
    return e.what();
  }
  return "";
}

// Gives the path stored in the link without following it, so it works for a dangling link and
// shows whether the link itself was altered.
std::string linkTarget(const fs::path& link) {
  return fs::is_symlink(link) ? fs::read_symlink(link).string() : "(not a link)";
}

// The parameter chooses how the partial file is kept until commit: true for one without a name in
// the folder, false for one with a name. Each TEST_P here must hold for both.
class OutputFileTest : public ::testing::TestWithParam<bool> {
 protected:
  // The record of the run's files lives outside the fixture, so each test begins a run of its own.
  // The name given is the one that refusals quote, as in "is an input of the test".
  void SetUp() override { runFiles().begin("test"); }
  OutputFile::Options options() const {
    OutputFile::Options o;
    o.unnamed = GetParam();
    return o;
  }
  TempDir dir;
};

// What may be at the target: each case plants something, says whether the write is refused,
// and checks afterwards that what it planted is as it was.
struct Target {
  const char* what;
  // Sets up the target before the write. It also gets the folder, for cases that need a second
  // file beside the target.
  std::function<void(const fs::path& target, const fs::path& dir)> plant;
  bool refused;
  // A part of the message, compared only when refused is true; the other cases leave it empty.
  const char* mentions;  ///< in the refusal
  std::function<void(const fs::path& target, const fs::path& dir)> check;
};

// The cases run in a loop in one test, each in a folder and a run of its own, so that one case's
// files can't decide the outcome of another.
TEST_P(OutputFileTest, WhatIsAtTheTargetDecidesAndIsLeftAsItWasWhenRefused) {
  const Target targets[] = {
      {"nothing", [](const fs::path&, const fs::path&) {}, false, "",
       [](const fs::path& t, const fs::path&) { EXPECT_EQ(readText(t), "new"); }},
      {"an earlier file", [](const fs::path& t, const fs::path&) { writeText(t, "old"); }, false, "",
       [](const fs::path& t, const fs::path&) { EXPECT_EQ(readText(t), "new"); }},
      {"a link to a file: the link is replaced, the file is not written",
       [](const fs::path& t, const fs::path& d) {
         writeText(d / "victim", "keep");
         fs::create_symlink(d / "victim", t);
       },
       false, "",
       [](const fs::path& t, const fs::path& d) {
         // is_symlink looks at the name itself, so this proves that the link gave way to a real
         // file. Reading "new" alone would also succeed through a link.
         EXPECT_FALSE(fs::is_symlink(t));
         EXPECT_EQ(readText(t), "new");
         EXPECT_EQ(readText(d / "victim"), "keep");
       }},
      {"a dangling link", [](const fs::path& t, const fs::path& d) { fs::create_symlink(d / "nowhere", t); },
       false, "",
       [](const fs::path& t, const fs::path& d) {
         EXPECT_EQ(readText(t), "new");
         // Opening the target for writing in the ordinary way would follow the link and create
         // this file.
         EXPECT_FALSE(fs::exists(d / "nowhere"));
       }},
      {"a FIFO", [](const fs::path& t, const fs::path&) { ASSERT_EQ(::mkfifo(t.c_str(), 0600), 0); }, true,
       "not a regular file (a FIFO)",
       [](const fs::path& t, const fs::path&) { EXPECT_TRUE(fs::is_fifo(t)); }},
      {"a link to a FIFO",
       [](const fs::path& t, const fs::path& d) {
         ASSERT_EQ(::mkfifo((d / "pipe").c_str(), 0600), 0);
         fs::create_symlink(d / "pipe", t);
       },
       true, "a link to a FIFO",
       [](const fs::path& t, const fs::path& d) {
         // Both ends are checked: the link still holds the same path, and the pipe behind it is
         // still a pipe.
         EXPECT_EQ(linkTarget(t), (d / "pipe").string());
         EXPECT_TRUE(fs::is_fifo(d / "pipe"));
       }},
      {"a link to a device", [](const fs::path& t, const fs::path&) { fs::create_symlink("/dev/null", t); },
       true, "a character device",
       [](const fs::path& t, const fs::path&) { EXPECT_EQ(linkTarget(t), "/dev/null"); }},
      {"a directory", [](const fs::path& t, const fs::path&) { fs::create_directory(t); }, true,
       "is a directory", [](const fs::path& t, const fs::path&) { EXPECT_TRUE(fs::is_directory(t)); }},
      {"an input of the run",
       [](const fs::path& t, const fs::path&) {
         writeText(t, "scene");
         runFiles().addInput(t, "the scene");
       },
       true, "is an input of the test (the scene",
       [](const fs::path& t, const fs::path&) { EXPECT_EQ(readText(t), "scene"); }},
      {"an input under another name (a hard link)",
       [](const fs::path& t, const fs::path& d) {
         // The registered name and the target's name differ, and neither is a link, so comparing
         // paths would miss that they are one file.
         writeText(d / "setup.json", "{}");
         runFiles().addInput(d / "setup.json", "the setup file");
         fs::create_hard_link(d / "setup.json", t);
       },
       true, "the setup file",
       [](const fs::path& t, const fs::path& d) {
         EXPECT_EQ(readText(t), "{}");
         // Replacing the target would leave setup.json with a single name, so a count of 2 proves
         // that the target is still the same file.
         EXPECT_EQ(fs::hard_link_count(d / "setup.json"), 2u);
       }},
      {"a link to an input",
       [](const fs::path& t, const fs::path& d) {
         writeText(d / "plugin.dln", "code");
         runFiles().addInput(d / "plugin.dln", "the plug-in");
         // A link to an ordinary file is simply replaced, as in an earlier case; what makes this
         // one refused is that it leads to an input of the run.
         fs::create_symlink(d / "plugin.dln", t);
       },
       true, "the plug-in",
       [](const fs::path& t, const fs::path& d) {
         EXPECT_EQ(linkTarget(t), (d / "plugin.dln").string());
         EXPECT_EQ(readText(d / "plugin.dln"), "code");
       }},
      {"another output of the run",
       [this](const fs::path& t, const fs::path&) { writeOutputFile(t, "first", "the first", options()); },
       true, "is another output of the test",
       [](const fs::path& t, const fs::path&) { EXPECT_EQ(readText(t), "first"); }},
  };
  for (const Target& c : targets) {
    SCOPED_TRACE(c.what);
    // Some cases add inputs or outputs to the run's record, so it is begun again for each one.
    runFiles().begin("test");
    const TempDir place;
    const fs::path target = place / "out.png";
    c.plant(target, place.path());
    // Taken after planting, so the planted files count as belonging there.
    const std::set<std::string> before = entries(place.path());
    const std::string message = refusal([&] { writeOutputFile(target, "new", "the picture", options()); });
    if (c.refused) {
      // The message must begin with the path as the caller gave it, not with the file a link leads
      // to.
      EXPECT_EQ(message.rfind(target.string() + ": ", 0), 0u) << message;
      EXPECT_NE(message.find(c.mentions), std::string::npos) << message;
      EXPECT_EQ(message.find('\n'), std::string::npos) << message;
      // The check alone says the same.
      EXPECT_EQ(refusal([&] { checkOutputTarget(target); }), message);
    } else {
      EXPECT_EQ(message, "");
    }
    c.check(target, place.path());
    // Nothing is left beside the target: no temporary file, refused or not.
    std::set<std::string> expected = before;
    // This adds a name only where nothing was planted at the target; for the refused cases the set
    // stays as it was before the write.
    expected.insert("out.png");
    EXPECT_EQ(entries(place.path()), expected);
  }
}

TEST_P(OutputFileTest, ALinkPlantedAtATemporaryNameIsNeverFollowed) {
  // The names earlier writers used for their partial files, each a link to a file that must not
  // change, one of them executable.
  const fs::path target = dir / "job.slurm.sh";
  writeText(dir / "victim", "keep");
  // Fixed permissions give the later check a known value: a change of mode made through one of the
  // links would add execute bits to the victim.
  fs::permissions(dir / "victim", fs::perms::owner_read | fs::perms::owner_write);
  // The first name holds this process's own id, since a name built from another id would never
  // collide with a writer in this process.
  const std::vector<fs::path> planted = {dir / (".job.slurm.sh.part" + std::to_string(::getpid())),
                                         dir / "job.slurm.sh.partial", dir / ".job.slurm.sh.tmp"};
  for (const fs::path& link : planted) fs::create_symlink(dir / "victim", link);
  OutputFile::Options o = options();
  o.mode = 0777;
  writeOutputFile(target, "#!/bin/bash\n", "the job script", o);
  EXPECT_EQ(readText(target), "#!/bin/bash\n");
  // Only the owner's execute bit is checked, because the process's umask may take other bits away
  // from 0777.
  EXPECT_NE(fs::status(target).permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_EQ(readText(dir / "victim"), "keep");
  EXPECT_EQ(fs::status(dir / "victim").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  for (const fs::path& link : planted) EXPECT_EQ(linkTarget(link), (dir / "victim").string());
  // The two beyond the planted links are the victim and the target; a leftover temporary file
  // would raise the count.
  EXPECT_EQ(entries(dir.path()).size(), planted.size() + 2);
}

// Looks at the folder between write and commit, the only time a partial file may exist.
TEST_P(OutputFileTest, WhileWritingOnlyANewFileOfItsOwnExists) {
  const fs::path target = dir / "merged.exr";
  writeText(target, "good");
  const std::set<std::string> before = entries(dir.path());
  OutputFile out(target, "the merged file", options());
  out.write("partial", 7);
  const std::set<std::string> during = entries(dir.path());
  if (GetParam()) {
    EXPECT_EQ(during, before);  // unnamed until complete
  } else {
    // An assertion that stops the test, because the loop below means something only if exactly one
    // name was added.
    ASSERT_EQ(during.size(), before.size() + 1);
    for (const std::string& name : during) {
      if (before.count(name) != 0) continue;
      EXPECT_EQ(name.front(), '.') << name;
      // symlink_status doesn't follow links, so a link in the temporary file's place would fail
      // here even if it led to a regular file.
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / name))) << name;
    }
  }
  // Until commit a reader of the target still gets the complete earlier file.
  EXPECT_EQ(readText(target), "good");
  out.commit();
  EXPECT_EQ(readText(target), "partial");
  // The target was there from the start, so equal sets mean that the temporary name is gone after
  // commit.
  EXPECT_EQ(entries(dir.path()), before);
}

TEST_P(OutputFileTest, AFailedWriteLeavesTheEarlierFileAndNothingElse) {
  const fs::path target = dir / "panel.png";
  writeText(target, "earlier picture");
  const std::set<std::string> before = entries(dir.path());

  // Abandoned half way (an encoder that throws): the writer goes without a trace.
  {
    // The block ends without commit, so the destructor has to discard the four bytes and any
    // temporary name.
    OutputFile out(target, "the picture", options());
    out.write("half", 4);
  }
  EXPECT_EQ(readText(target), "earlier picture");
  EXPECT_EQ(entries(dir.path()), before);

  // The file system refuses the bytes (a file size limit stands in for a full disk).
  ts::FileSizeLimit small(1024);
  // Without a working limit the write would succeed and the checks below would test nothing.
  ASSERT_TRUE(small.ok());
  // 4096 bytes are four times the limit, so the write can't complete.
  const std::string big(4096, 'x');
  const std::string message = refusal([&] { writeOutputFile(target, big, "the picture", options()); });
  // Lifted before the checks, so that nothing written from here on, such as a failure report, is
  // held to 1024 bytes.
  small.lift();
  EXPECT_EQ(message.rfind(target.string() + ": cannot write the picture: ", 0), 0u) << message;
  EXPECT_EQ(readText(target), "earlier picture");
  EXPECT_EQ(entries(dir.path()), before);
}

// The target is a regular file when the writer is opened and a FIFO at commit, so a check made
// only at the start would miss the change.
TEST_P(OutputFileTest, ATargetThatTurnsIntoAFifoWhileWritingIsNotReplaced) {
  const fs::path target = dir / "out.exr";
  writeText(target, "old");
  OutputFile out(target, "the merged file", options());
  out.write("new", 3);
  fs::remove(target);
  ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0);
  const std::string message = refusal([&] { out.commit(); });
  EXPECT_NE(message.find("a FIFO"), std::string::npos) << message;
  EXPECT_TRUE(fs::is_fifo(target));
  // The writer is still alive here, so a refused commit must itself have removed the temporary
  // file rather than left it to the destructor.
  EXPECT_EQ(entries(dir.path()), std::set<std::string>{"out.exr"});
}

INSTANTIATE_TEST_SUITE_P(Temporary, OutputFileTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Unnamed" : "Named";
                         });

TEST(OutputPlace, NamesThatAreNoFileInAFolderThatExistsAreRefused) {
  TempDir dir;
  // This test has no fixture to begin the run for it.
  runFiles().begin("test");
  const std::pair<fs::path, std::string> cases[] = {
      {dir / "no" / "such" / "out.exr", "the folder " + (dir / "no" / "such").string() + " does not exist"},
      {dir / "file" / "out.exr", "does not exist"},  // a file in place of the folder
      {dir.path() / "", "names a folder"},
      {dir / "..", "names a folder"},
      {"", "the output file name is empty"},
  };
  // Needed before the loop: the second case uses this regular file as if it were a folder.
  writeText(dir / "file", "x");
  for (const auto& [target, mentions] : cases) {
    SCOPED_TRACE(target.string());
    const std::string message = refusal([&] { writeOutputFile(target, "new", "the file"); });
    EXPECT_NE(message.find(mentions), std::string::npos) << message;
  }
  // Also shows that the missing folders were not created on the way to the refusal.
  EXPECT_EQ(entries(dir.path()), std::set<std::string>{"file"});
}

TEST(InputFile, OnlyARegularFileWithinTheLimitIsRead) {
  TempDir dir;
  writeText(dir / "setup.json", "0123456789");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);  // with no writer: reading it would wait
  fs::create_directory(dir / "folder");
  {
    // Sparse: the size says 1 GiB, the disk holds nothing.
    writeText(dir / "huge.json", "");
    // Extending the file sets its size without writing data, so the limit can be tested against a
    // large size at little cost.
    fs::resize_file(dir / "huge.json", 1ull << 30);
  }
  // The limit is inclusive: 10 bytes pass with a limit of 10, and the first refused case below
  // fails the same file with 9.
  EXPECT_EQ(readInputFile(dir / "setup.json", "setup file", 10), "0123456789");
  EXPECT_EQ(readInputFile(dir / "setup.json", "setup file", kMaxSetupFileBytes), "0123456789");
  const std::pair<fs::path, const char*> refused[] = {
      {dir / "setup.json", "the setup file is 10 bytes, more than the 9 bytes it may hold"},
      {dir / "pipe", "is a FIFO, not a setup file"},
      {"/dev/zero", "is a character device, not a setup file"},
      {dir / "folder", "is a directory, not a setup file"},
      {dir / "none.json", "setup file not found"},
      {dir / "huge.json", "the setup file is 1 GiB, more than the 64 MiB it may hold"},
  };
  for (const auto& [file, mentions] : refused) {
    SCOPED_TRACE(file.string());
    // Only setup.json gets the small limit. The others run with the real one, so the FIFO, the
    // device and the folder are refused for what they are and not for their size.
    const std::string message = refusal(
        [&] { readInputFile(file, "setup file", file == dir / "setup.json" ? 9 : kMaxSetupFileBytes); });
    // The whole message is compared, not a part of it, so a change of wording in readInputFile has
    // to be made here as well.
    EXPECT_EQ(message, file.string() + ": " + mentions);
  }
}

}  // namespace
}  // namespace quorvane::cli
