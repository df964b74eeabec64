// Finding the files a render needs beside the command line: the plug-in
// (QuorvaneMax.dln), the shader library (libQuorvaneMR.so) and its declaration
// (QuorvaneShader.mi). An installed prefix holds the program in bin/, the
// libraries in lib/quorvane/ and the declaration in share/quorvane/; the build
// folder holds it in bin/ and all three in lib/. Both are found from the
// program's own folder, so that a prefix moved or copied whole keeps working;
// an option or an environment variable names another file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::cli {

/// The folder of the running executable (from /proc/self/exe, or argv[0] when that fails).
std::filesystem::path executableDir(const char* argv0);

struct RuntimeFile {
  const char* what;         ///< "plug-in", "shader library", "shader declaration"
  const char* fileName;     ///< e.g. "QuorvaneMax.dln"
  const char* option;       ///< e.g. "--plugin"
  const char* environment;  ///< e.g. "QUORVANE_PLUGIN"
};

extern const RuntimeFile kPluginFile;
extern const RuntimeFile kShaderLibraryFile;
extern const RuntimeFile kDeclarationFile;

/// The folders the runtime files are looked for in, first to last: exeDir/../lib/quorvane (an
/// installed prefix), exeDir/../lib (the build folder), exeDir itself, exeDir/../share/quorvane.
std::vector<std::filesystem::path> searchFolders(const std::filesystem::path& exeDir);

/// The file to use: the option's value when given, else the environment variable's, else the
/// first of the search folders that holds it. Throws CommandError naming the file (and where it
/// was looked for) when it does not exist.
std::filesystem::path locate(const RuntimeFile& file, const std::optional<std::string>& optionValue,
                             const std::filesystem::path& exeDir);

}  // namespace quorvane::cli
