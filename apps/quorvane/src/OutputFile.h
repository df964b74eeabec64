// How the command line writes and reads its files. Every output (EXR, PNG, job script) goes
// through OutputFile, and every name it is given is treated as hostile:
//
//   - the target must be absent, a regular file, or a symbolic link to one: a FIFO, a device,
//     a socket or a directory there is refused and left as it is;
//   - a symbolic link at the target is replaced by the new file; what it points at is never
//     written (and a link that leads to anything but a regular file is refused);
//   - the bytes go into a file without a name (O_TMPFILE) that is linked under a random hidden
//     name only once complete, or, where the file system has no unnamed files, into a new file
//     of a random hidden name made with O_CREAT | O_EXCL | O_NOFOLLOW: a link planted at a
//     temporary name is never followed;
//   - the finished file is flushed and renamed over the target in one step, so a failure leaves
//     the earlier file whole and no temporary file behind;
//   - a target that is one of the run's inputs (scene, setup, scene file, plug-in, parts of a
//     merge...) or a file the run has already written is refused, by file identity (device and
//     inode), whatever name or link leads to it.
//
// Inputs are read through readInputFile: regular files only, up to a size limit.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>

namespace quorvane::cli {

/// The files one run of the command line reads and has written, by identity. A command
/// records its inputs before it writes anything; OutputFile records each file it finishes.
class RunFiles {
 public:
  /// Forgets what an earlier run recorded; `command` names the run in messages ("render").
  void begin(std::string command);
  /// Records `file` (followed through links) as an input; `role` says what it is ("the scene").
  /// A name that does not exist records nothing: there is nothing to protect.
  void addInput(const std::filesystem::path& file, std::string role);
  /// Records a file the run wrote, so that a later output of the same run cannot replace it.
  void addOutput(const std::filesystem::path& file);
  /// Throws CommandError naming `target` when it (followed through links) is a recorded file.
  void refuseRecorded(const std::filesystem::path& target) const;
  /// The same for the file of identity (dev, ino) that the name `target` leads to.
  void refuseIdentity(const std::string& target, dev_t dev, ino_t ino) const;

 private:
  struct Entry {
    std::string role;  ///< empty for an output
    std::string path;
  };

  std::string command_ = "run";
  std::map<std::pair<dev_t, ino_t>, Entry> files_;
};

/// The registry of the running command.
RunFiles& runFiles();

/// Checks that `target` may be written, as OutputFile does before it opens anything: a name of a
/// file in a folder that exists, where nothing but a regular file (or a link to one) is, that
/// is none of the run's files. Throws CommandError with one line naming the path.
void checkOutputTarget(const std::filesystem::path& target);

/// One output being written. The constructor checks the target and opens the temporary file;
/// write() appends; commit() puts the file in place. Destroyed without commit(), it leaves
/// nothing behind and the target as it was. Every failure is a CommandError naming the target
/// and `what` ("the merged file").
class OutputFile {
 public:
  struct Options {
    mode_t mode = 0666;  ///< before the umask; 0777 for a script
    /// False: always a named temporary file, never an unnamed one.
    bool unnamed = true;
  };

  OutputFile(const std::filesystem::path& target, std::string what);
  OutputFile(const std::filesystem::path& target, std::string what, Options options);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  /// The open file, for writers that seek (positional writes); it is at least writable.
  int descriptor() const { return fd_; }
  void write(const void* data, std::size_t size);
  /// Flushes the file, checks the target again and renames the file over it; records it as an
  /// output of the run.
  void commit();
  /// Throws CommandError "<target>: cannot write <what>: <reason>; <the target> is unchanged".
  [[noreturn]] void fail(const std::string& reason) const;

  const std::filesystem::path& target() const { return target_; }

 private:
  void place();
  void removeTemp();

  std::filesystem::path target_;
  std::string what_;
  std::string name_;  ///< the target's file name in its folder
  int dir_ = -1;      ///< the target's folder
  int fd_ = -1;
  std::string temp_;  ///< the temporary name in the folder; empty while the file has none
  bool committed_ = false;
};

/// Writes `bytes` to `target` through OutputFile.
void writeOutputFile(const std::filesystem::path& target, std::string_view bytes, const std::string& what,
                     OutputFile::Options options = {});

/// The size limit of a setup file and of a scene file (.qscene): far above any real one.
inline constexpr std::uint64_t kMaxSetupFileBytes = 64ull << 20;

/// Reads a whole input file: a regular file (a FIFO, device or folder is refused without being
/// read) of at most `limit` bytes. `what` names the kind in messages ("setup file"). Throws
/// CommandError with one line naming the path.
std::string readInputFile(const std::filesystem::path& file, const std::string& what, std::uint64_t limit);

/// "64 MiB", "1.5 GiB": a size in messages.
std::string sizeText(std::uint64_t bytes);

}  // namespace quorvane::cli
