// The render command's options as `quorvane render` reads them. The farm checks the command
// line of its tasks with the same parser before it writes a job script.
#pragma once

#include "FrameRun.h"

#include <CLI/CLI.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::cli {

/// The runtime files of the commands that load the plug-in (and the renderer).
struct CommonOptions {
  std::optional<std::string> plugin, shaderLibrary, declaration;
};

struct RenderOptions {
  std::string scene;
  std::string output;
  std::optional<std::string> elements;
  std::optional<std::string> setup;
  std::optional<std::string> sceneFile;
  std::optional<std::string> renderer;
  std::optional<int> width, height, samples;
  int threads = 0;
  std::optional<double> frame;
  std::optional<double> fps;
  std::optional<std::string> camera;
  std::optional<std::string> animation;
  std::vector<std::string> sets;
  mentalray::ExrLayerNaming layerNames = mentalray::ExrLayerNaming::Element;  ///< --layer-names
  bool quiet = false;
  OutputRequest out;
};

/// --plugin, and with `renderFiles` --shader-library and --declaration.
void addRuntimeOptions(CLI::App& command, CommonOptions& options, bool renderFiles);

/// Adds the `render` subcommand with all its arguments and options to `app`.
CLI::App* addRenderCommand(CLI::App& app, RenderOptions& render, CommonOptions& common);

/// What the parser leaves to check of a parsed render command line: a finite --frame, a
/// non-empty --animation, a positive --fps. Throws UsageError.
void checkRenderOptions(const RenderOptions& render);

/// A render command line (the words after `quorvane render`) read by the same parser, then
/// checked by checkRenderOptions and for an output name that ends in .exr. Throws UsageError with
/// the parser's message. `inspect`, when
/// given, sees the parsed command (how often each option came) before any error of the parser is
/// reported, and may throw one of its own instead.
RenderOptions parseRenderCommandLine(const std::vector<std::string>& words,
                                     const std::function<void(const CLI::App&)>& inspect = {});

}  // namespace quorvane::cli
