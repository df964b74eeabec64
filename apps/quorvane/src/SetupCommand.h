// `quorvane setup`: saving a render setup as a scene file of the application host, and
// showing what a scene file holds as a render setup. A scene file keeps the elements with
// their settings and the render settings (size, samples, renderer) that `render --scene-file`
// starts from.
//
//   quorvane setup save (--setup SETUP.json | --elements wpp,...) [--width W] ... -o FILE.qscene
//   quorvane setup show FILE.qscene
#pragma once

#include "RenderSetup.h"

#include <CLI/CLI.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::cli {

/// What a scene file gives a render besides the elements the application host loads: its render
/// settings, checked as a setup file's are, and each element's class (its index among the
/// plug-in's classes) and name, in the file's order.
struct SceneFileSetup {
  SetupOptions options;
  struct Element {
    int classIndex = 0;
    std::string name;
  };
  std::vector<Element> elements;
};

/// Reads a scene file through the plug-in. Throws HostError naming the file, and CommandError
/// naming the setting that is out of range.
SceneFileSetup readSceneFileSetup(const std::filesystem::path& plugin, const std::filesystem::path& file);

/// The settings each element of the scene file gets from --set, by its place in the file's list:
/// an option names elements as it does for the elements of a setup. Throws UsageError naming the
/// option when it names none.
std::vector<std::vector<SettingRequest>> sceneFileSettings(const SceneFileSetup& file,
                                                           const ElementCatalog& catalog,
                                                           const std::vector<SetOption>& sets);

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
  std::optional<int> width_, height_, samples_;
  std::optional<std::string> renderer_;
  std::string output_;
  std::string sceneFile_;
};

}  // namespace quorvane::cli
