// quorvane: renders the six geometric render elements of a scene into one
// multi-layer OpenEXR file, and lists the element classes of the plug-in.
//
//   quorvane render SCENE -o OUT.exr [--elements wpp,normal] [--setup setup.json] ...
//   quorvane render SCENE -o OUT.exr --scene-file FILE.qscene ...
//   quorvane setup save|show ...
//   quorvane elements [--settings]
//   quorvane rollout ELEMENT [--setup setup.json] -o panel.png
//   quorvane render SCENE -o OUT.####.exr -f 1..240 [--split] [--skip-existing] ...
//   quorvane info FILE.exr
//   quorvane merge OUT.exr PART.exr...
//   quorvane farm slurm SCENE -o OUT.####.exr -f 1..240 --chunk 10 [--submit] [render options]
#include "Backend.h"
#include "Errors.h"
#include "ExrTools.h"
#include "Farm.h"
#include "FrameRun.h"
#include "Locate.h"
#include "Progress.h"
#include "RenderSetup.h"
#include "SetupCommand.h"

#include <CLI/CLI.hpp>
#include <quorvane/max/ElementSettings.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

namespace quorvane::cli {
namespace {

namespace fs = std::filesystem;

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
  bool quiet = false;
  OutputRequest out;
};

void addRuntimeOptions(CLI::App& command, CommonOptions& options, bool renderFiles) {
  command.add_option("--plugin", options.plugin,
                     "The plug-in library (default: QuorvaneMax.dln beside the program)");
  if (!renderFiles) return;
  command.add_option("--shader-library", options.shaderLibrary,
                     "The shader library (default: libQuorvaneMR.so beside the program)");
  command.add_option("--declaration", options.declaration,
                     "The shader declaration (default: QuorvaneShader.mi beside the program)");
}

ElementCatalog loadCatalog(const CommonOptions& options, const fs::path& exeDir,
                           fs::path* pluginPath = nullptr) {
  const fs::path plugin = locate(kPluginFile, options.plugin, exeDir);
  if (pluginPath) *pluginPath = plugin;
  return ElementCatalog(loadElementClasses(plugin));
}

std::string formatValue(const max::SettingInfo& s, double v) {
  if (s.type == max::SettingType::Bool) return v != 0 ? "true" : "false";
  if (s.type == max::SettingType::List) {
    const auto i = static_cast<std::size_t>(v);
    return i < s.listValues.size() ? std::string(s.listValues[i]) : std::to_string(i);
  }
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

const char* typeLabel(const max::SettingInfo& s) {
  if (s.components == 3) return "3 numbers";
  switch (s.type) {
    case max::SettingType::Int: return "integer";
    case max::SettingType::Float: return "number";
    case max::SettingType::Bool: return "boolean";
    case max::SettingType::List: return "list";
  }
  return "";
}

/// Every setting of every class: its key, type, default and allowed values.
void printSettings(const ElementCatalog& catalog) {
  for (const auto& c : catalog.classes()) {
    const max::ElementSettingsInfo* kind = max::elementSettingsOf(c.classIdA, c.classIdB);
    std::printf("\n%s (%s)\n", c.shortName.empty() ? c.displayName.c_str() : c.shortName.c_str(),
                c.displayName.c_str());
    if (kind == nullptr) {
      std::printf("  no settings\n");
      continue;
    }
    std::printf("  %-16s %-10s %-14s %s\n", "key", "type", "default", "values");
    for (const max::SettingInfo& s : kind->settings) {
      std::string def;
      for (int i = 0; i < s.components; ++i) {
        if (i > 0) def += ",";
        def += formatValue(s, s.defaults[static_cast<std::size_t>(i)]);
      }
      std::string values;
      if (s.type == max::SettingType::List) {
        for (std::size_t i = 0; i < s.listValues.size(); ++i) {
          if (i > 0) values += ", ";
          values += std::string(s.listValues[i]) + " (" + std::to_string(i) + ")";
        }
      } else if (s.type == max::SettingType::Bool) {
        values = "true, false";
      } else if (s.type == max::SettingType::Int) {
        values = "whole numbers";
      } else {
        values = s.components == 3 ? "x,y,z" : "numbers";
      }
      std::printf("  %-16s %-10s %-14s %s\n", std::string(s.name).c_str(), typeLabel(s), def.c_str(),
                  values.c_str());
    }
  }
}

int runElements(const CommonOptions& options, const fs::path& exeDir, bool settings) {
  fs::path plugin;
  const ElementCatalog catalog = loadCatalog(options, exeDir, &plugin);
  std::printf("%-10s %-24s %-26s %s\n", "short", "class id", "display name", "internal name");
  for (const auto& c : catalog.classes())
    std::printf("%-10s %-24s %-26s %s\n", c.shortName.empty() ? "-" : c.shortName.c_str(),
                formatClassId(c.classIdA, c.classIdB).c_str(), c.displayName.c_str(), c.internalName.c_str());
  std::printf("%zu element classes in %s\n", catalog.classes().size(), plugin.string().c_str());
  if (settings) printSettings(catalog);
  return 0;
}

void requireSceneFile(const std::string& scene) {
  if (scene.empty()) throw UsageError("scene: the file name is empty");
  std::error_code ec;
  if (!fs::exists(scene, ec)) throw CommandError(scene + ": scene file not found");
  if (fs::is_directory(scene, ec)) throw CommandError(scene + ": is a directory, not a scene file");
}

void requireOutputPlace(const std::string& output, const std::vector<std::string>& inputs) {
  if (output.empty()) throw UsageError("-o: the output file name is empty");
  std::error_code ec;
  for (const auto& input : inputs)
    if (fs::equivalent(output, input, ec))
      throw CommandError(output + ": is an input of the render (" + input + "); name another output file");
  if (fs::is_directory(output, ec)) throw CommandError(output + ": is a directory; name an output file");
  // A device, a pipe or a socket is never replaced by an image.
  const fs::file_status status = fs::status(output, ec);
  if (fs::exists(status) && !fs::is_regular_file(status))
    throw CommandError(output + ": exists and is not a regular file; name an output file");
  const fs::path parent = fs::absolute(output, ec).parent_path();
  if (!fs::is_directory(parent, ec))
    throw CommandError(output + ": the folder " + parent.string() + " does not exist");
}

int runRender(const RenderOptions& options, const CommonOptions& common, const fs::path& exeDir) {
  // Cheap checks first, so that a typo costs no plug-in load.
  requireSceneFile(options.scene);
  FramePlan plan = planFrames(options.output, options.out, options.frame);
  std::vector<std::string> inputs = {options.scene};
  if (options.setup) inputs.push_back(*options.setup);
  if (options.sceneFile) inputs.push_back(*options.sceneFile);
  requireOutputPlace(options.output, inputs);
  std::optional<CameraRequest> camera;
  if (options.camera) camera = parseCamera(*options.camera, "--camera");
  std::optional<RendererKind> renderer;
  if (options.renderer) renderer = parseRenderer(*options.renderer, "--renderer");

  RenderJob job;
  job.scene = options.scene;
  job.output = options.output;
  job.paths.plugin = locate(kPluginFile, common.plugin, exeDir);
  job.paths.shaderLibrary = locate(kShaderLibraryFile, common.shaderLibrary, exeDir);
  job.paths.declaration = locate(kDeclarationFile, common.declaration, exeDir);
  const ElementCatalog catalog(loadElementClasses(job.paths.plugin));

  SetupOptions fromFile;
  if (options.sceneFile) {
    job.sceneFile = *options.sceneFile;  // the file's elements; checked as the file is read
  } else if (options.setup) {
    RenderSetup setup = readSetupFile(*options.setup, catalog);
    job.elements = std::move(setup.elements);
    fromFile = setup.options;
  } else {
    const auto classes = options.elements ? catalog.findList(*options.elements, "--elements")
                                          : std::vector<const ElementClass*>{};
    if (options.elements)
      for (const ElementClass* c : classes) job.elements.push_back({c, std::nullopt, true, std::nullopt, {}, std::nullopt});
    else
      for (const auto& c : catalog.classes()) job.elements.push_back({&c, std::nullopt, true, std::nullopt, {}, std::nullopt});
  }
  std::vector<SetOption> sets;
  for (const std::string& text : options.sets) sets.push_back(parseSetOption(text));
  applySetOptions(job.elements, sets);
  int enabled = 0;
  for (const auto& e : job.elements) enabled += e.enabled ? 1 : 0;
  if (enabled == 0 && !job.sceneFile)
    throw CommandError((options.setup ? *options.setup + ": " : std::string()) +
                       "no enabled element to render");

  job.renderer = renderer.value_or(fromFile.renderer.value_or(RendererKind::MentalRay));
  job.width = options.width ? options.width : fromFile.width;
  job.height = options.height ? options.height : fromFile.height;
  job.samples = options.samples.value_or(fromFile.samples.value_or(1));
  job.threads = options.threads;
  job.frame = options.frame ? options.frame : fromFile.frame;
  job.framesPerSecond = options.fps;
  job.animation = options.animation;
  job.camera = camera ? camera : fromFile.camera;
  job.cameraOrigin = camera ? "--camera" : (options.setup ? *options.setup + ": 'camera'" : "");

  if (!plan.range) plan.frames.front() = job.frame;  // a setup file's frame counts too
  applyOutputRequest(job, options.out);
  return runFrames(job, plan, options.out, options.quiet);
}

struct RolloutOptions {
  std::string element;
  std::string output;
  std::optional<std::string> setup;
  std::vector<std::string> sets;
};

/// The element a rollout picture shows: one of the setup's (by element, layer or short name),
/// or a new element of a class.
int runRollout(const RolloutOptions& options, const CommonOptions& common, const fs::path& exeDir) {
  requireOutputPlace(options.output, options.setup ? std::vector<std::string>{*options.setup}
                                                   : std::vector<std::string>{});
  const fs::path plugin = locate(kPluginFile, common.plugin, exeDir);
  const ElementCatalog catalog(loadElementClasses(plugin));
  std::vector<ElementRequest> elements;
  if (options.setup) {
    RenderSetup setup = readSetupFile(*options.setup, catalog);
    for (const ElementRequest& e : setup.elements) {
      const std::string name = elementNameOf(e);
      if (name == options.element || layerNameOf(name) == options.element ||
          toLower(e.cls->shortName) == toLower(options.element))
        elements.push_back(e);
    }
    if (elements.empty())
      throw UsageError(*options.setup + ": no element '" + options.element + "' in the setup");
    elements.resize(1);
  } else {
    elements.push_back({&catalog.find(options.element), std::nullopt, true, std::nullopt, {}, std::nullopt});
  }
  std::vector<SetOption> sets;
  for (const std::string& text : options.sets) sets.push_back(parseSetOption(text));
  applySetOptions(elements, sets);
  drawRollouts(plugin, elements.front(), options.output);
  return 0;
}

int run(int argc, char** argv) {
  CLI::App app{
      "Renders the World Position, Normal, UVW Pass, Velocity, Curvature and Thickness elements of a "
      "scene into one multi-layer OpenEXR file.",
      "quorvane"};
  app.require_subcommand(1);
  app.set_version_flag("--version", "quorvane 1.10.00");

  CommonOptions common;
  RenderOptions render;

  CLI::App* renderCmd = app.add_subcommand("render", "Render a scene file (glTF, FBX, OBJ, ...) into an EXR");
  renderCmd->add_option("scene", render.scene, "The scene file")->required();
  renderCmd->add_option("-o,--output", render.output, "The OpenEXR file to write")->required();
  auto* elementsOpt =
      renderCmd->add_option("--elements", render.elements,
                            "Elements to render, comma-separated: "
                            "wpp,normal,uvw,velocity,curvature,thickness or the names the plug-in "
                            "reports (default: all six)");
  auto* setupOpt =
      renderCmd
          ->add_option("--setup", render.setup, "A render setup (JSON): elements, their names and enabled flags")
          ->excludes(elementsOpt);
  renderCmd
      ->add_option("--scene-file", render.sceneFile,
                   "A scene file (.qscene, from quorvane setup save): render its elements with their settings")
      ->excludes(elementsOpt)
      ->excludes(setupOpt);
  renderCmd->add_option("--renderer", render.renderer, "mentalray (default) or scanline");
  renderCmd->add_option("--width", render.width, "Image width in pixels (default 640)")
      ->check(CLI::Range(1, 16384));
  renderCmd
      ->add_option("--height", render.height, "Image height in pixels (default: from the camera's aspect)")
      ->check(CLI::Range(1, 16384));
  renderCmd->add_option(
      "--camera", render.camera,
      "The camera: px,py,pz:tx,ty,tz[:vertical fov in degrees], or the name of any camera of the scene "
      "(default: its first)");
  renderCmd->add_option("--frame", render.frame,
                        "The frame to render (default: the first key of the animation that plays)");
  renderCmd->add_option("--animation", render.animation,
                        "The animation that plays, by name or by index from 0 (default: the file's first)");
  renderCmd->add_option("--fps", render.fps,
                        "Frames per second that turn frames into the file's time (default: the file's "
                        "own rate, else 30)");
  renderCmd->add_option("--samples", render.samples, "Samples per pixel (default 1)")
      ->check(CLI::Range(1, 4096));
  renderCmd->add_option("--threads", render.threads, "Render threads (default 0: all cores)")
      ->check(CLI::Range(0, 1024));
  renderCmd->add_option("--set", render.sets,
                        "Set an element's setting, ELEMENT.KEY=VALUE (repeatable): ELEMENT a short name "
                        "(thickness) or a layer name, e.g. thickness.maxDepth=2.5 or wpp.center=1,2,3");
  renderCmd->add_flag("-q,--quiet", render.quiet, "No progress bar and no summary");
  addOutputOptions(*renderCmd, render.out);
  renderCmd->add_flag("--stats", render.out.stats,
                      "Print where the time went (read, convert, BVH, render, write) and the peak memory, "
                      "and on standard error the scene's cameras, animations and frame rate");
  addRuntimeOptions(*renderCmd, common, true);

  CLI::App* elementsCmd = app.add_subcommand("elements", "List the element classes of the plug-in");
  bool listSettings = false;
  elementsCmd->add_flag("--settings", listSettings,
                        "Also list each element's settings: key, type, default and allowed values");
  addRuntimeOptions(*elementsCmd, common, false);

  SetupCommand setupCmd(app);
  RolloutOptions rollout;
  CLI::App* rolloutCmd =
      app.add_subcommand("rollout", "Draw an element's rollouts as the render-elements panel shows them");
  rolloutCmd->add_option("element", rollout.element,
                         "The element: a class (wpp, normal, ...) or, with --setup, an element of the setup")
      ->required();
  rolloutCmd->add_option("-o,--output", rollout.output, "The PNG picture to write")->required();
  rolloutCmd->add_option("--setup", rollout.setup, "A render setup whose element (and its settings) to show");
  rolloutCmd->add_option("--set", rollout.sets, "Set one of the element's settings first, KEY as ELEMENT.KEY=VALUE");
  addRuntimeOptions(*rolloutCmd, common, false);

  // Commands that live in source files of their own.
  const Subcommand tools[] = {addInfoCommand(app), addMergeCommand(app), addFarmCommand(app)};

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    throw UsageError(std::string(e.what()) + " (see quorvane --help)");
  }

  if (render.frame && !std::isfinite(*render.frame)) throw UsageError("--frame: expected a finite number");
  if (render.animation && render.animation->empty())
    throw UsageError("--animation: expected the name or the index (from 0) of an animation of the scene");
  if (render.fps && !(*render.fps > 0 && std::isfinite(*render.fps)))
    throw UsageError("--fps: expected a positive number of frames per second");
  const fs::path exeDir = executableDir(argc > 0 ? argv[0] : nullptr);
  if (*renderCmd) return runRender(render, common, exeDir);
  if (setupCmd.chosen()) return setupCmd.run(exeDir);
  if (*rolloutCmd) return runRollout(rollout, common, exeDir);
  for (const Subcommand& tool : tools)
    if (*tool.command) return tool.run(exeDir);
  return runElements(common, exeDir, listSettings);
}

}  // namespace
}  // namespace quorvane::cli

int main(int argc, char** argv) {
  using namespace quorvane::cli;
  try {
    return run(argc, argv);
  } catch (const UsageError& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "quorvane: error: %s\n", e.what());
    return kExitUsage;
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "quorvane: error: %s\n", e.what());
    return kExitFailure;
  } catch (...) {
    std::fprintf(stderr, "quorvane: error: unexpected failure\n");
    return kExitFailure;
  }
}
