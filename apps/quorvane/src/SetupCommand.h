// `quorvane setup`: saving a render setup as a scene file of the application host, and
// showing what a scene file holds as a render setup.
//
//   quorvane setup save (--setup SETUP.json | --elements wpp,...) -o FILE.qscene
//   quorvane setup show FILE.qscene
#pragma once

#include <CLI/CLI.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::cli {

class SetupCommand {
 public:
  /// Registers `setup` and its two subcommands with `app`.
  explicit SetupCommand(CLI::App& app);
  /// Whether the command line asked for `setup`.
  bool chosen() const;
  int run(const std::filesystem::path& exeDir);

 private:
  CLI::App* setup_ = nullptr;
  CLI::App* save_ = nullptr;
  CLI::App* show_ = nullptr;
  std::optional<std::string> plugin_;
  std::optional<std::string> setupFile_;
  std::optional<std::string> elements_;
  std::vector<std::string> sets_;
  std::string output_;
  std::string sceneFile_;
};

}  // namespace quorvane::cli
