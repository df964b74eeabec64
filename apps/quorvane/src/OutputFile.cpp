#include "OutputFile.h"

#include "Errors.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace quorvane::cli {

namespace fs = std::filesystem;

namespace {

std::string errorText(int error) {
  return std::strerror(error);
}

/// What a non-regular file is, for messages.
const char* kindText(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISLNK(mode)) return "a symbolic link";
  return "not a regular file";
}

/// A descriptor closed with its owner.
struct Descriptor {
  int fd = -1;
  Descriptor() = default;
  explicit Descriptor(int f) : fd(f) {}
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int release() {
    const int f = fd;
    fd = -1;
    return f;
  }
};

/// The target's file name and its folder, opened. Throws CommandError for a name that names no
/// file or a folder that does not exist.
std::pair<std::string, int> openPlace(const fs::path& target) {
  const std::string shown = target.string();
  if (target.empty()) throw CommandError("the output file name is empty");
  const std::string name = target.filename().string();
  if (name.empty() || name == "." || name == "..")
    throw CommandError(shown + ": names a folder, not a file; name an output file");
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    if (errno == ENOENT || errno == ENOTDIR)
      throw CommandError(shown + ": the folder " + folder.string() + " does not exist");
    throw CommandError(shown + ": cannot open the folder " + folder.string() + ": " + errorText(errno));
  }
  return {name, dir};
}

/// 16 random hexadecimal digits.
std::string randomTag() {
  std::uint64_t bits = 0;
  if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
    static std::uint64_t counter = 0;
    bits = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
           (static_cast<std::uint64_t>(::getpid()) << 32) ^ (++counter * 0x9E3779B97F4A7C15ull);
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(bits));
  return text;
}

/// A hidden name beside the target that no earlier writer used: ".NAME.<random>.tmp", the name
/// cut so that the whole stays within a file name's limit.
std::string tempName(const std::string& name) {
  // Appended piece by piece: GCC 12 misreads the chain of + here as an overlapping copy.
  std::string out = ".";
  out.append(name, 0, 128);
  out += '.';
  out += randomTag();
  out += ".tmp";
  return out;
}

}  // namespace

// ---- the run's files ----

RunFiles& runFiles() {
  static RunFiles files;
  return files;
}

void RunFiles::begin(std::string command) {
  command_ = std::move(command);
  files_.clear();
}

void RunFiles::addInput(const fs::path& file, std::string role) {
  struct stat st {};
  if (file.empty() || ::stat(file.c_str(), &st) != 0) return;
  files_[{st.st_dev, st.st_ino}] = {std::move(role), file.string()};
}

void RunFiles::addOutput(const fs::path& file) {
  struct stat st {};
  if (file.empty() || ::stat(file.c_str(), &st) != 0) return;
  files_.try_emplace({st.st_dev, st.st_ino}, Entry{"", file.string()});
}

void RunFiles::refuseIdentity(const std::string& target, dev_t dev, ino_t ino) const {
  const auto it = files_.find({dev, ino});
  if (it == files_.end()) return;
  const Entry& e = it->second;
  if (e.role.empty())
    throw CommandError(target + ": is another output of the " + command_ + " (" + e.path +
                       "); name another output file");
  throw CommandError(target + ": is an input of the " + command_ + " (" + e.role + " " + e.path +
                     "); name another output file");
}

void RunFiles::refuseRecorded(const fs::path& target) const {
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) refuseIdentity(target.string(), st.st_dev, st.st_ino);
}

namespace {

/// Whether the name `name` in the folder `dir` may be replaced: nothing there, a regular file, or
/// a link (to nothing or to a regular file), and none of the run's files. Throws CommandError.
void checkAt(int dir, const std::string& name, const std::string& shown) {
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return;
    throw CommandError(shown + ": cannot look at the file: " + errorText(errno));
  }
  bool link = false;
  if (S_ISLNK(st.st_mode)) {
    // The link itself is replaced; what it leads to decides whether it may be.
    if (::fstatat(dir, name.c_str(), &st, 0) != 0) return;  // a dangling link
    link = true;
  }
  if (S_ISDIR(st.st_mode))
    throw CommandError(shown + (link ? ": is a link to a directory" : ": is a directory") +
                       "; name an output file");
  if (!S_ISREG(st.st_mode))
    throw CommandError(shown + ": exists and is not a regular file (" + (link ? "a link to " : "") +
                       kindText(st.st_mode) + "); name an output file");
  runFiles().refuseIdentity(shown, st.st_dev, st.st_ino);
}

}  // namespace

void checkOutputTarget(const fs::path& target) {
  auto [name, dir] = openPlace(target);
  const Descriptor folder(dir);
  checkAt(folder.fd, name, target.string());
}

// ---- the writer ----

OutputFile::OutputFile(const fs::path& target, std::string what)
    : OutputFile(target, std::move(what), Options{}) {}

OutputFile::OutputFile(const fs::path& target, std::string what, Options options)
    : target_(target), what_(std::move(what)) {
  auto [name, dir] = openPlace(target);
  name_ = std::move(name);
  dir_ = dir;
  try {
    checkAt(dir_, name_, target_.string());
    if (options.unnamed) fd_ = ::openat(dir_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, options.mode);
    // Without unnamed files: a new file under a random name, never one that is there already
    // (O_EXCL refuses a link as well, dangling or not).
    for (int attempt = 0; fd_ < 0 && attempt < 64; ++attempt) {
      const std::string temp = tempName(name_);
      fd_ = ::openat(dir_, temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, options.mode);
      if (fd_ >= 0) {
        temp_ = temp;
      } else if (errno != EEXIST) {
        fail(errorText(errno));
      }
    }
    if (fd_ < 0) fail("no free temporary name beside it");
  } catch (...) {
    ::close(dir_);
    dir_ = -1;
    throw;
  }
}

OutputFile::~OutputFile() {
  if (!committed_) removeTemp();
  if (fd_ >= 0) ::close(fd_);
  if (dir_ >= 0) ::close(dir_);
}

void OutputFile::removeTemp() {
  if (!temp_.empty() && dir_ >= 0) ::unlinkat(dir_, temp_.c_str(), 0);
  temp_.clear();
}

void OutputFile::fail(const std::string& reason) const {
  throw CommandError(target_.string() + ": cannot write " + what_ + ": " + reason);
}

void OutputFile::write(const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t k = ::write(fd_, p, size);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) {
      const int error = k < 0 ? errno : ENOSPC;
      removeTemp();
      fail(errorText(error));
    }
    p += k;
    size -= static_cast<std::size_t>(k);
  }
}

void OutputFile::commit() {
  if (committed_) return;
  try {
    place();
  } catch (...) {
    removeTemp();  // at once: a failed commit leaves no name behind
    throw;
  }
  committed_ = true;
  runFiles().addOutput(target_);
}

void OutputFile::place() {
  if (::fsync(fd_) != 0) fail(errorText(errno));
  if (temp_.empty()) {
    // Linked under a random hidden name first (a link cannot replace a file), then renamed.
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    for (int attempt = 0; temp_.empty() && attempt < 64; ++attempt) {
      const std::string temp = tempName(name_);
      if (::linkat(fd_, "", dir_, temp.c_str(), AT_EMPTY_PATH) == 0 ||
          ::linkat(AT_FDCWD, self.c_str(), dir_, temp.c_str(), AT_SYMLINK_FOLLOW) == 0)
        temp_ = temp;
      else if (errno != EEXIST)
        fail("cannot link the finished file: " + errorText(errno));
    }
    if (temp_.empty()) fail("no free temporary name beside it");
  }
  // What is at the target now, not what was there when the writing began.
  checkAt(dir_, name_, target_.string());
  if (::renameat(dir_, temp_.c_str(), dir_, name_.c_str()) != 0) fail(errorText(errno));
  temp_.clear();
}

void writeOutputFile(const fs::path& target, std::string_view bytes, const std::string& what,
                     OutputFile::Options options) {
  OutputFile out(target, what, options);
  out.write(bytes.data(), bytes.size());
  out.commit();
}

// ---- reading ----

std::string sizeText(std::uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  double v = static_cast<double>(bytes) / 1024;
  int unit = 0;
  while (v >= 1024 && unit < 5) v /= 1024, ++unit;
  char text[32];
  std::snprintf(text, sizeof text,
                v == static_cast<double>(static_cast<std::uint64_t>(v)) ? "%.0f %s" : "%.1f %s", v,
                kUnits[unit]);
  return text;
}

std::string readInputFile(const fs::path& file, const std::string& what, std::uint64_t limit) {
  const std::string shown = file.string();
  const std::string tooLarge = ": the " + what + " is larger than the " + sizeText(limit) + " it may hold";
  auto kind = [&](const struct stat& st) {
    if (S_ISDIR(st.st_mode)) throw CommandError(shown + ": is a directory, not a " + what);
    if (!S_ISREG(st.st_mode)) throw CommandError(shown + ": is " + kindText(st.st_mode) + ", not a " + what);
    if (static_cast<std::uint64_t>(st.st_size) > limit)
      throw CommandError(shown + ": the " + what + " is " + sizeText(static_cast<std::uint64_t>(st.st_size)) +
                         ", more than the " + sizeText(limit) + " it may hold");
  };
  // Looked at before it is opened: opening a device or a FIFO can itself do something.
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) throw CommandError(shown + ": " + what + " not found");
    throw CommandError(shown + ": cannot read the " + what + ": " + errorText(errno));
  }
  kind(st);
  const Descriptor fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.fd < 0) throw CommandError(shown + ": cannot read the " + what + ": " + errorText(errno));
  if (::fstat(fd.fd, &st) != 0)
    throw CommandError(shown + ": cannot read the " + what + ": " + errorText(errno));
  kind(st);  // the file opened, in case the name changed in between
  std::string text(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  for (;;) {
    if (got == text.size()) {
      // A file that grows while it is read is read on, up to the limit.
      if (got > limit) throw CommandError(shown + tooLarge);
      text.resize(std::min<std::uint64_t>(limit + 1, std::max<std::uint64_t>(got * 2, 4096)));
    }
    const ssize_t n = ::read(fd.fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw CommandError(shown + ": cannot read the " + what + ": " + errorText(errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > limit) throw CommandError(shown + tooLarge);
  text.resize(got);
  return text;
}

}  // namespace quorvane::cli
