// Finding the files a render needs beside the installed command line: the
// plug-in (QuorvaneMax.dln), the shader library (libQuorvaneMR.so) and its
// declaration (QuorvaneShader.mi). The build and install layouts put
// executables in bin/ and libraries in lib/ under one prefix; an option or an
// environment variable names another file.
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

/// The file to use: the option's value when given, else the environment variable's, else the
/// first of exeDir/../lib/<name>, exeDir/<name>, exeDir/../share/quorvane/<name> that exists.
/// Throws CommandError naming the file (and where it was looked for) when it does not exist.
std::filesystem::path locate(const RuntimeFile& file, const std::optional<std::string>& optionValue,
                             const std::filesystem::path& exeDir);

}  // namespace quorvane::cli
