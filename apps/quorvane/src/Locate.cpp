/*
 * Settles which file on disk serves as the plug-in, the shader library or the declaration. The
 * folder from executableDir goes to locate, which tries the option, then the environment variable,
 * then the list from searchFolders, and stops at the first source that is set. A failure is a
 * CommandError that says where the name came from or which folders were searched.
 */
#include "Locate.h"

#include "Errors.h"

#include <cstdlib>

namespace quorvane::cli {

namespace fs = std::filesystem;

const RuntimeFile kPluginFile{"plug-in", "QuorvaneMax.dln", "--plugin", "QUORVANE_PLUGIN"};
const RuntimeFile kShaderLibraryFile{"shader library", "libQuorvaneMR.so", "--shader-library",
                                     "QUORVANE_SHADER_LIBRARY"};
const RuntimeFile kDeclarationFile{"shader declaration", "QuorvaneShader.mi", "--declaration",
                                   "QUORVANE_DECLARATION"};

std::vector<fs::path> searchFolders(const fs::path& exeDir) {
  // The ".." is resolved as text, without touching the disk: /opt/q/bin gives /opt/q/lib/quorvane
  // first.
  const fs::path up = exeDir / "..";
  return {(up / "lib" / "quorvane").lexically_normal(), (up / "lib").lexically_normal(),
          exeDir.lexically_normal(), (up / "share" / "quorvane").lexically_normal()};
}

fs::path executableDir(const char* argv0) {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  // A null argv0 becomes ".", whose absolute form has the current folder as its parent.
  if (ec || self.empty()) self = fs::absolute(argv0 ? argv0 : ".", ec);
  return self.parent_path();
}

namespace {

void requireFile(const fs::path& path, const RuntimeFile& file, const std::string& from) {
  std::error_code ec;
  if (!fs::exists(path, ec))
    throw CommandError(path.string() + ": " + file.what + " not found (" + from + ")");
  if (fs::is_directory(path, ec))
    throw CommandError(path.string() + ": is a directory, not the " + file.what + " (" + from + ")");
}

}  // namespace

fs::path locate(const RuntimeFile& file, const std::optional<std::string>& optionValue,
                const fs::path& exeDir) {
  // A named file that is missing is an error and does not fall back to the search, so a mistyped
  // path cannot silently pick another copy.
  if (optionValue) {
    const fs::path path(*optionValue);
    requireFile(path, file, std::string("given by ") + file.option);
    return path;
  }
  // A variable set to nothing counts as unset.
  if (const char* env = std::getenv(file.environment); env && *env) {
    const fs::path path(env);
    requireFile(path, file, std::string("given by ") + file.environment);
    return path;
  }
  const std::vector<fs::path> folders = searchFolders(exeDir);
  std::error_code ec;
  // A folder of that name is passed over, while a link to a regular file is accepted.
  for (const auto& folder : folders)
    if (fs::is_regular_file(folder / file.fileName, ec)) return (folder / file.fileName).lexically_normal();
  std::string looked;
  for (std::size_t i = 0; i < folders.size(); ++i)
    looked.append(i == 0 ? "" : i + 1 == folders.size() ? " and " : ", ").append(folders[i].string());
  std::string message = file.fileName;
  message.append(": ").append(file.what).append(" not found beside the program (looked in ").append(looked);
  message.append("); name it with ").append(file.option).append(" or ").append(file.environment);
  throw CommandError(message);
}

}  // namespace quorvane::cli
