// A subcommand that a source file of its own adds to the command line: its CLI11 command and
// what runs when the user chose it.
#pragma once

#include <CLI/CLI.hpp>

#include <filesystem>
#include <functional>

namespace quorvane::cli {

struct Subcommand {
  CLI::App* command = nullptr;
  /// Runs the command; gets the folder of the program. Returns the exit status.
  std::function<int(const std::filesystem::path& exeDir)> run;
};

}  // namespace quorvane::cli
