// Scene files of the application host with the real plug-in: every element's settings and
// block values survive a save and a load, elements of unknown classes pass through unchanged,
// damaged files give one clear error, and a failed save leaves the old file as it was.
#include <gtest/gtest.h>
#include <max.h>
#include <quorvane/max/Application.h>
#include <quorvane/max/Chunks.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "TestScenes.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using quorvane::max::Application;
using quorvane::max::ChunkReader;
using quorvane::max::ChunkWriter;
using quorvane::max::HostError;

// The order matters: addEditedElements puts kClasses[i] at list index i, and the unknown-class
// test relies on Curvature being at index 4 with one element after it.
const char* const kClasses[] = {"QuorvaneWPP",      "QuorvaneNormal",    "QuorvaneUVW",
                                "QuorvaneVelocity", "QuorvaneCurvature", "QuorvaneThickness"};

// Owns one directory for the length of a test. The process id keeps parallel test processes apart
// and the counter keeps directories within one process apart; the destructor deletes the directory
// with whatever is still in it.
class TempDir {
 public:
  TempDir()
      : path_(fs::temp_directory_path() /
              ("qscene_" + std::to_string(::getpid()) + "_" + std::to_string(counter++))) {
    fs::create_directories(path_);
  }
  ~TempDir() { fs::remove_all(path_); }
  fs::path operator/(const std::string& name) const { return path_ / name; }
  const fs::path& path() const { return path_; }

 private:
  static inline int counter = 0;
  fs::path path_;
};

// A file that can't be opened reads as empty bytes, not as an error.
Bytes readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Replaces any earlier content, so the loops below can reuse one file name. The temporary stream
// closes at the end of the statement, so the bytes are in the file before a load opens it.
void writeFile(const fs::path& p, const Bytes& bytes) {
  std::ofstream(p, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

/// The element's chunks with every typed setting moved off its default.
Bytes edited(const Bytes& chunks, int seed) {
  // The chunks are copied one by one in their old order, with the same ids and sizes. Ids 2, 3 and
  // 4 are treated as 32-bit integers, floats and one-byte flags; the content of other ids is
  // copied as it is.
  Bytes out;
  ChunkWriter w(out);
  ChunkReader r(chunks);
  while (r.OpenChunk() == IO_OK) {
    Bytes content(r.rest().begin(), r.rest().end());
    const USHORT id = r.CurChunkID();
    if (id == 2 || id == 3)
      for (std::size_t i = 0; i + 4 <= content.size(); i += 4) {
        if (id == 2) {
          // i is a byte offset, so neighbouring values differ by 4: seed 3 gives 3, 7, 11. Values
          // that trade places therefore show up in a comparison.
          const std::int32_t v = seed + static_cast<std::int32_t>(i);
          std::memcpy(&content[i], &v, 4);
        } else {
          float v = 0;
          std::memcpy(&v, &content[i], 4);
          // With seed 3 a stored 1.0 becomes 0.5 + 0.25 + 3 = 3.75. The quarter makes a float cut
          // to a whole number visible.
          v = v * 0.5f + 0.25f + static_cast<float>(seed);
          std::memcpy(&content[i], &v, 4);
        }
      }
    if (id == 4)
      for (auto& b : content) b = b ? 0 : 1;
    w.BeginChunk(id);
    ULONG n = 0;
    w.Write(content.data(), static_cast<ULONG>(content.size()), &n);
    w.EndChunk();
    r.CloseChunk();
  }
  return out;
}

/// All six kinds, each with its settings, name, enabled and filter flags changed.
void addEditedElements(Application& app) {
  for (int i = 0; i < 6; ++i) {
    // The returned index is used instead of i because the application may already hold elements,
    // as it does in the full-disk test.
    const int e = app.addElement(kClasses[i]);
    // Seeds 3 to 8 give each element its own values. A failed assertion leaves only this helper;
    // the calling test goes on.
    ASSERT_TRUE(app.loadElementChunks(e, edited(app.elementChunks(e), 3 + i)));
    app.setElementName(e, "Edited." + std::to_string(i));
    // Remainders by 2 and by 3 give all four flag pairs: element 0 has both on, 1 neither, 2 only
    // enabled, 3 only the filter.
    app.setElementEnabled(e, i % 2 == 0);
    app.element(e)->SetFilterEnabled(i % 3 == 0);
  }
}

TEST(SceneFile, SixEditedElementsSaveLoadAndSaveAgainByteForByte) {
  TempDir dir;
  Application first(QUORVANE_MAX_DLN);
  addEditedElements(first);
  first.saveScene(dir / "a.qscene");

  Application second(QUORVANE_MAX_DLN);
  second.addElement("QuorvaneNormal");  // replaced by the file's list
  second.loadScene(dir / "a.qscene");
  // Six and not seven: the element added before the load must be gone.
  ASSERT_EQ(second.elementCount(), 6);
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(second.elementClass(i).internalName, kClasses[i]);
    EXPECT_EQ(second.elementName(i), "Edited." + std::to_string(i));
    EXPECT_EQ(second.elementEnabled(i), i % 2 == 0);
    EXPECT_EQ(second.element(i)->IsFilterEnabled() != 0, i % 3 == 0);
    // Comparing the raw chunks covers the block values that the checks above don't ask for one by
    // one.
    EXPECT_EQ(second.elementChunks(i), first.elementChunks(i));
  }
  second.saveScene(dir / "b.qscene");
  // Equal bytes show that nothing the save writes depends on which application instance wrote it.
  EXPECT_EQ(readFile(dir / "a.qscene"), readFile(dir / "b.qscene"));
  // Both saves must also clean up after themselves: a helper file with another extension fails
  // here.
  for (const auto& entry : fs::directory_iterator(dir.path()))
    EXPECT_TRUE(entry.path().extension() == ".qscene") << "left behind: " << entry.path();
}

/// Offset of the first occurrence of `pattern` in `bytes`.
std::size_t find(const Bytes& bytes, const Bytes& pattern) {
  // Returns npos when the pattern is absent, so callers must check before they use the result as
  // an index.
  auto it = std::search(bytes.begin(), bytes.end(), pattern.begin(), pattern.end());
  return it == bytes.end() ? std::string::npos : static_cast<std::size_t>(it - bytes.begin());
}

TEST(SceneFile, AnElementOfAnUnknownClassSurvivesLoadAndSave) {
  TempDir dir;
  {
    Application app(QUORVANE_MAX_DLN);
    addEditedElements(app);
    app.saveScene(dir / "a.qscene");
  }
  // Give the Curvature element (0x3E4E2C75, 0x65C80FAA) a class that no plug-in here offers.
  Bytes file = readFile(dir / "a.qscene");
  // Both ids as they lie in the file, low byte first: 0x3E4E2C75 is stored as 75 2C 4E 3E.
  const Bytes curvature = {0x75, 0x2C, 0x4E, 0x3E, 0xAA, 0x0F, 0xC8, 0x65};
  const std::size_t at = find(file, curvature);
  ASSERT_NE(at, std::string::npos);
  // Only the low byte of the first id changes, 0x75 to 0x8A, so the file keeps its length and the
  // chunk sizes in it still hold.
  file[at] ^= 0xFF;
  writeFile(dir / "unknown.qscene", file);

  Application app(QUORVANE_MAX_DLN);
  app.loadScene(dir / "unknown.qscene");
  EXPECT_EQ(app.elementCount(), 5);
  ASSERT_EQ(app.keptElements().size(), 1u);
  // The kept element remembers its place in the file's list, while the loaded elements close the
  // gap: what was element 5 now answers at index 4.
  EXPECT_EQ(app.keptElements()[0].position, 4);
  EXPECT_EQ(app.keptElements()[0].classIdA, 0x3E4E2C75u ^ 0xFFu);
  EXPECT_EQ(app.elementName(4), "Edited.5");
  app.saveScene(dir / "again.qscene");
  // Equality needs the kept element written back at position 4 with its foreign id and its content
  // untouched.
  EXPECT_EQ(readFile(dir / "again.qscene"), file);
}

/// Loads a damaged file: either it loads, or the error names the file; the list stays as it was.
void expectLoadsOrNamesTheFile(Application& app, const fs::path& file, int& failures) {
  try {
    app.loadScene(file);
    app.removeElement(0);  // loaded: back to a list that tells a failed load from a good one
  } catch (const HostError& e) {
    ++failures;
    EXPECT_NE(std::string(e.what()).find(file.string()), std::string::npos) << e.what();
    EXPECT_EQ(app.elementCount(), 1) << "a failed load left the list changed";
  }
  while (app.elementCount() > 1) app.removeElement(app.elementCount() - 1);
  // A flipped class id can leave just one loaded element; removing it empties the list, so a fresh
  // one is added for the next call.
  if (app.elementCount() == 0) app.addElement("QuorvaneNormal");
}

TEST(SceneFile, AFileCutAnywhereOrWithAnyByteFlippedLoadsOrSaysWhy) {
  TempDir dir;
  Application app(QUORVANE_MAX_DLN);
  for (const char* c : {"QuorvaneWPP", "QuorvaneThickness"}) app.addElement(c);
  app.saveScene(dir / "good.qscene");
  const Bytes good = readFile(dir / "good.qscene");
  app.loadScene(dir / "good.qscene");  // what the host makes once (its core interface) is made now
  while (app.elementCount() > 1) app.removeElement(app.elementCount() - 1);
  // The baseline is taken with one element in the list, the same count that each helper call
  // leaves behind.
  const std::size_t heap = MAX_live_blocks();

  int cutFailures = 0;
  // Starts with the empty file and ends one byte short of the whole, so there are good.size() cuts
  // and each must fail.
  for (std::size_t cut = 0; cut < good.size(); ++cut) {
    writeFile(dir / "cut.qscene", Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut)));
    expectLoadsOrNamesTheFile(app, dir / "cut.qscene", cutFailures);
  }
  EXPECT_EQ(cutFailures, static_cast<int>(good.size())) << "every shorter file is damaged";

  int flipFailures = 0;
  for (std::size_t i = 0; i < good.size(); ++i) {
    // A fresh copy each time, so only one byte is wrong in any file.
    Bytes flipped = good;
    flipped[i] ^= 0xFF;
    writeFile(dir / "flip.qscene", flipped);
    expectLoadsOrNamesTheFile(app, dir / "flip.qscene", flipFailures);
  }
  // No exact number is expected, because a flipped byte can still form a readable value that
  // loads.
  EXPECT_GT(flipFailures, 0);
  EXPECT_EQ(MAX_live_blocks(), heap) << "a failed load left elements or blocks behind";
}

TEST(SceneFile, WhatIsNotASceneFileIsRefusedByName) {
  TempDir dir;
  Application app(QUORVANE_MAX_DLN);
  // A header is eight signature bytes and a 32-bit version, low byte first. The text case is also
  // twelve bytes long, so it's refused for its content and not its length; the last case is a
  // valid header with nothing after it.
  const struct {
    const char* name;
    Bytes bytes;
    const char* says;
  } cases[] = {
      {"empty.qscene", {}, "not a Quorvane scene file"},
      {"text.qscene",
       {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!'},
       "not a Quorvane scene file"},
      {"newer.qscene", {'Q', 'V', 'S', 'C', 'E', 'N', 'E', 0x1a, 2, 0, 0, 0}, "scene format version 2"},
      {"nolist.qscene",
       {'Q', 'V', 'S', 'C', 'E', 'N', 'E', 0x1a, 1, 0, 0, 0},
       "the file holds no render-element list"},
  };
  for (const auto& c : cases) {
    writeFile(dir / c.name, c.bytes);
    try {
      app.loadScene(dir / c.name);
      ADD_FAILURE() << c.name << " loaded";
    } catch (const HostError& e) {
      // The message has to read as the path, a colon and then the reason.
      EXPECT_NE(std::string(e.what()).find((dir / c.name).string() + ": " + c.says), std::string::npos)
          << e.what();
    }
  }
  EXPECT_THROW(app.loadScene(dir / "missing.qscene"), HostError);
  EXPECT_THROW(app.loadScene(dir.path()), HostError);
}

// A file-size limit plays the full disk, in a child process so that the limit stays there.
TEST(SceneFile, ASaveOntoAFullDiskFailsAndLeavesTheOldFileUntouched) {
  TempDir dir;
  const fs::path file = dir / "scene.qscene";
  Application app(QUORVANE_MAX_DLN);
  app.addElement("QuorvaneThickness");
  app.saveScene(file);
  const Bytes before = readFile(file);
  addEditedElements(app);  // the next save is larger than the limit lets through

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing the
    // child. The limit is the old file's size plus 64 bytes, enough for the old scene but not for
    // the seven elements now in the list.
    const rlimit limit{static_cast<rlim_t>(before.size() + 64), static_cast<rlim_t>(before.size() + 64)};
    // The child leaves through _exit on every path, so no destructor runs there; TempDir's would
    // delete the directory the parent is about to check.
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(10);
    try {
      app.saveScene(file);
    } catch (const HostError& e) {
      const std::string what = e.what();
      const bool named = what.find(file.string()) != std::string::npos;
      const bool why = what.find("File too large") != std::string::npos;
      ::_exit(named && why ? 0 : 12);
    }
    ::_exit(11);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // An exit status has meaning only after a normal exit, so a child ended by a signal stops the
  // test here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no limit, 11: the save succeeded, 12: the message";
  EXPECT_EQ(readFile(file), before);
  for (const auto& entry : fs::directory_iterator(dir.path()))
    EXPECT_EQ(entry.path(), file) << "left behind: " << entry.path();
}

}  // namespace
