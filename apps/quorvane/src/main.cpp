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
//   quorvane scene SCENE [--json]
#include "Backend.h"
#include "Errors.h"
#include "ExrTools.h"
#include "Farm.h"
#include "FrameRun.h"
#include "Frames.h"
#include "Locate.h"
#include "OutputFile.h"
#include "Progress.h"
#include "QuorvaneVersion.h"
#include "RenderCommand.h"
#include "RenderSetup.h"
#include "SceneCommand.h"
#include "SetupCommand.h"

#include <quorvane/max/ElementSettings.h>
#include <CLI/CLI.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

namespace quorvane::cli {
namespace {

namespace fs = std::filesystem;

// The path is handed back for callers that also print where the classes came from; the others
// leave the pointer null.
ElementCatalog loadCatalog(const CommonOptions& options, const fs::path& exeDir,
                           fs::path* pluginPath = nullptr) {
  const fs::path plugin = locate(kPluginFile, options.plugin, exeDir);
  if (pluginPath) *pluginPath = plugin;
  return ElementCatalog(loadElementClasses(plugin));
}

// Defaults are held as doubles whatever their type, so the type decides how one is read. A list
// value is an index: 1 gives the second name, and an index past the end is printed as a number.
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

// The component count is tested before the type, so a vector is labelled "3 numbers" whatever its
// components are.
const char* typeLabel(const max::SettingInfo& s) {
  if (s.components == 3) return "3 numbers";
  switch (s.type) {
    case max::SettingType::Int:
      return "integer";
    case max::SettingType::Float:
      return "number";
    case max::SettingType::Bool:
      return "boolean";
    case max::SettingType::List:
      return "list";
  }
  // Reached only by a value that is none of the cases above.
  return "";
}

/// Every setting of every class: its key, type, default and allowed values.
void printSettings(const ElementCatalog& catalog) {
  // The heading falls back to the display name when a class has no short name, and a class without
  // a settings table gets a line saying so.
  for (const auto& c : catalog.classes()) {
    const max::ElementSettingsInfo* kind = max::elementSettingsOf(c.classIdA, c.classIdB);
    std::printf("\n%s (%s)\n", c.shortName.empty() ? c.displayName.c_str() : c.shortName.c_str(),
                c.displayName.c_str());
    if (kind == nullptr) {
      std::printf("  no settings\n");
      continue;
    }
    // The widths have to match those of the rows printed below, or the columns no longer line up.
    std::printf("  %-16s %-10s %-14s %s\n", "key", "type", "default", "values");
    for (const max::SettingInfo& s : kind->settings) {
      std::string def;
      for (int i = 0; i < s.components; ++i) {
        // Joined without spaces, in the x,y,z form that the values column shows: 0,0,1.
        if (i > 0) def += ",";
        def += formatValue(s, s.defaults[static_cast<std::size_t>(i)]);
      }
      std::string values;
      if (s.type == max::SettingType::List) {
        for (std::size_t i = 0; i < s.listValues.size(); ++i) {
          if (i > 0) values += ", ";
          // Each name is followed by its index in brackets, as in "first (0), second (1)".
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

// Lists the classes one per line, with "-" for a missing short name so that the columns stay
// readable, then the count and the library they came from. The settings tables follow only on
// request.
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

// An empty name is a mistake in the command line and throws UsageError; a missing file or a
// directory throws CommandError.
void requireSceneFile(const std::string& scene) {
  if (scene.empty()) throw UsageError("scene: the file name is empty");
  // With an error code a path that cannot be examined counts as not found, instead of ending in a
  // filesystem exception with a message of its own.
  std::error_code ec;
  if (!fs::exists(scene, ec)) throw CommandError(scene + ": scene file not found");
  if (fs::is_directory(scene, ec)) throw CommandError(scene + ": is a directory, not a scene file");
}

/// The output against the run's files (recorded in runFiles()) and what is at its name now.
void requireOutputPlace(const std::string& output) {
  // Called twice by both runRender and runRollout: once with the inputs known from the command
  // line, and again when the located plug-in files have been recorded.
  if (output.empty()) throw UsageError("-o: the output file name is empty");
  checkOutputTarget(output);
}

/// The plug-in, shader library and declaration of a run are among its inputs too.
void addRuntimeInputs(const RuntimePaths& paths) {
  runFiles().addInput(paths.plugin, "the plug-in");
  // An empty path means the run does not use that file; runRollout passes nothing but the plug-in.
  if (!paths.shaderLibrary.empty()) runFiles().addInput(paths.shaderLibrary, "the shader library");
  if (!paths.declaration.empty()) runFiles().addInput(paths.declaration, "the shader declaration");
}

// Settings are settled in one order throughout: the command line first, then the scene file or
// setup, then a default. Option texts are parsed and paths checked before the plug-in is loaded,
// and the job is handed to runFrames only when it is complete.
int runRender(const RenderOptions& options, const CommonOptions& common, const fs::path& exeDir) {
  // Cheap checks first, so that a typo costs no plug-in load.
  requireSceneFile(options.scene);
  FramePlan plan = planFrames(options.output, options.out, options.frame);
  // begin comes before the addInput calls, and these before the output check, which compares
  // against what has been recorded by then.
  runFiles().begin("render");
  runFiles().addInput(options.scene, "the scene");
  if (options.setup) runFiles().addInput(*options.setup, "the setup file");
  if (options.sceneFile) runFiles().addInput(*options.sceneFile, "the scene file");
  requireOutputPlace(options.output);
  std::optional<CameraRequest> camera;
  // Parsed here and kept aside, because whether the setup has a camera or renderer of its own is
  // known only further down.
  if (options.camera) camera = parseCamera(*options.camera, "--camera");
  std::optional<RendererKind> renderer;
  if (options.renderer) renderer = parseRenderer(*options.renderer, "--renderer");

  RenderJob job;
  job.scene = options.scene;
  job.output = options.output;
  job.paths.plugin = locate(kPluginFile, common.plugin, exeDir);
  job.paths.shaderLibrary = locate(kShaderLibraryFile, common.shaderLibrary, exeDir);
  job.paths.declaration = locate(kDeclarationFile, common.declaration, exeDir);
  addRuntimeInputs(job.paths);
  requireOutputPlace(options.output);
  // What is at the name is looked at first: an input or a device there is the graver mistake.
  requireExrName(options.output, "-o/--output");
  // The job's elements hold pointers to classes in this catalogue, so it has to live until
  // runFrames returns.
  const ElementCatalog catalog(loadElementClasses(job.paths.plugin));

  std::vector<SetOption> sets;
  for (const std::string& text : options.sets) sets.push_back(parseSetOption(text));
  SetupOptions fromFile;
  // The elements come from one source: the scene file, else the setup, else --elements or, without
  // that, every class of the plug-in. With a scene file job.elements stays empty, because the host
  // loads the elements itself.
  if (options.sceneFile) {
    job.sceneFile = *options.sceneFile;  // the file's elements; checked as the file is read
    const SceneFileSetup file = readSceneFileSetup(job.paths.plugin, *options.sceneFile);
    fromFile = file.options;
    // One list of settings per element of the file, matched by place. This is where --set takes
    // effect for a scene file, which is why applySetOptions is skipped for it below.
    job.sceneFileSettings = sceneFileSettings(file, catalog, sets);
  } else if (options.setup) {
    RenderSetup setup = readSetupFile(*options.setup, catalog);
    job.elements = std::move(setup.elements);
    fromFile = setup.options;
  } else {
    const auto classes = options.elements ? catalog.findList(*options.elements, "--elements")
                                          : std::vector<const ElementClass*>{};
    if (options.elements)
      for (const ElementClass* c : classes)
        job.elements.push_back({c, std::nullopt, true, std::nullopt, {}, std::nullopt});
    else
      for (const auto& c : catalog.classes())
        job.elements.push_back({&c, std::nullopt, true, std::nullopt, {}, std::nullopt});
  }
  if (!job.sceneFile) applySetOptions(job.elements, sets);
  int enabled = 0;
  // Elements may be switched off in a setup, and a run with all of them off would render nothing.
  // A scene file is exempt from the test, since its elements are not in this list and the count is
  // 0.
  for (const auto& e : job.elements) enabled += e.enabled ? 1 : 0;
  if (enabled == 0 && !job.sceneFile)
    throw CommandError((options.setup ? *options.setup + ": " : std::string()) +
                       "no enabled element to render");

  // For example, --renderer scanline wins over a setup that says mentalray, and with neither the
  // run uses mental ray.
  job.renderer = renderer.value_or(fromFile.renderer.value_or(RendererKind::MentalRay));
  // Both sides are settled in one call, because a size from the command line replaces the file's
  // size as a whole.
  const ImageSize size = chooseImageSize(options.width, options.height, fromFile);
  job.width = size.width;
  job.height = size.height;
  // --samples 4 over a file's 16 gives 4; without the option the file's 16 counts, and with
  // neither it is 1.
  job.samples = options.samples.value_or(fromFile.samples.value_or(1));
  job.threads = options.threads;
  job.frame = options.frame ? options.frame : fromFile.frame;
  job.framesPerSecond = options.fps;
  job.animation = options.animation;
  job.layerNaming = options.layerNames;
  job.camera = camera ? camera : fromFile.camera;
  // Kept beside the camera to say where it was asked for: the option's name, or the setup file and
  // its key.
  job.cameraOrigin = camera ? "--camera" : (options.setup ? *options.setup + ": 'camera'" : "");

  // The plan was made before the setup was read, so its single frame may lack the number the setup
  // gives. A range from the command line is left as it is.
  if (!plan.range) plan.frames.front() = job.frame;  // a setup file's frame counts too
  applyOutputRequest(job, options.out);
  return runFrames(job, plan, options.out, options.quiet);
}

// CLI11 fills these fields by reference during parsing, so the object in run has to outlive the
// parse.
struct RolloutOptions {
  std::string element;
  std::string output;
  std::optional<std::string> setup;
  std::vector<std::string> sets;
};

/// The element a rollout picture shows: one of the setup's (by element, layer or short name),
/// or a new element of a class.
int runRollout(const RolloutOptions& options, const CommonOptions& common, const fs::path& exeDir) {
  runFiles().begin("rollout");
  if (options.setup) runFiles().addInput(*options.setup, "the setup file");
  requireOutputPlace(options.output);
  const fs::path plugin = locate(kPluginFile, common.plugin, exeDir);
  // The plug-in's path is known only now, so it is recorded here and the output is checked a
  // second time, before anything is loaded.
  addRuntimeInputs({plugin, {}, {}});
  requireOutputPlace(options.output);
  const ElementCatalog catalog(loadElementClasses(plugin));
  std::vector<ElementRequest> elements;
  if (options.setup) {
    RenderSetup setup = readSetupFile(*options.setup, catalog);
    for (const ElementRequest& e : setup.elements) {
      // An element matches by its exact name, by its exact layer name, or by its class's short
      // name in any case, so "WPP" finds "wpp".
      const std::string name = elementNameOf(e);
      if (name == options.element || mentalray::exrLayerName(name) == options.element ||
          toLower(e.cls->shortName) == toLower(options.element))
        elements.push_back(e);
    }
    if (elements.empty())
      throw UsageError(*options.setup + ": no element '" + options.element + "' in the setup");
    // Several elements may match, for instance two of one class; the first in the setup's order is
    // drawn. The list is not empty here, so this only ever shortens it.
    elements.resize(1);
  } else {
    elements.push_back({&catalog.find(options.element), std::nullopt, true, std::nullopt, {}, std::nullopt});
  }
  std::vector<SetOption> sets;
  for (const std::string& text : options.sets) sets.push_back(parseSetOption(text));
  // Applied after the list was cut down to one element, so a --set option can address only the
  // element that is drawn.
  applySetOptions(elements, sets);
  drawRollouts(plugin, elements.front(), options.output);
  return 0;
}

// Declares every command first, parses once and then runs the one that was chosen. The option
// objects are locals that CLI11 refers to, so they are declared before the parse and stay alive
// until the command has returned.
int run(int argc, char** argv) {
  CLI::App app{
      "Renders the World Position, Normal, UVW Pass, Velocity, Curvature and Thickness elements of a "
      "scene into one multi-layer OpenEXR file.",
      "quorvane"};
  // Exactly one subcommand is required, which is what lets the last line of this function run the
  // elements command without testing for it.
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string("quorvane ").append(kQuorvaneVersionText));

  // Shared by render, elements and rollout. One subcommand runs per call, so their values cannot
  // mix.
  CommonOptions common;
  RenderOptions render;

  CLI::App* renderCmd = addRenderCommand(app, render, common);

  CLI::App* elementsCmd = app.add_subcommand("elements", "List the element classes of the plug-in");
  bool listSettings = false;
  elementsCmd->add_flag("--settings", listSettings,
                        "Also list each element's settings: key, type, default and allowed values");
  addRuntimeOptions(*elementsCmd, common, false);

  // Its constructor binds options to its own members, so this object must not be moved before the
  // parse.
  SetupCommand setupCmd(app);
  RolloutOptions rollout;
  CLI::App* rolloutCmd =
      app.add_subcommand("rollout", "Draw an element's rollouts as the render-elements panel shows them");
  rolloutCmd
      ->add_option("element", rollout.element,
                   "The element: a class (wpp, normal, ...) or, with --setup, an element of the setup")
      ->required();
  rolloutCmd->add_option("-o,--output", rollout.output, "The PNG picture to write")->required();
  rolloutCmd->add_option("--setup", rollout.setup, "A render setup whose element (and its settings) to show");
  rolloutCmd->add_option("--set", rollout.sets,
                         "Set one of the element's settings first, KEY as ELEMENT.KEY=VALUE");
  addRuntimeOptions(*rolloutCmd, common, false);

  // Commands that live in source files of their own.
  const Subcommand tools[] = {addInfoCommand(app), addMergeCommand(app), addFarmCommand(app),
                              addSceneCommand(app)};

  try {
    // CLI11 reports requests for help and version as exceptions too. They derive from ParseError,
    // so their handlers have to come first; app.exit prints the text and gives the exit status.
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // Rethrown as a UsageError, so that a bad command line ends in the same one-line message in
    // main as every other failure.
    throw UsageError(std::string(e.what()) + " (see quorvane --help)");
  }

  // Runs whichever command was chosen; for the others the render options still hold their initial
  // values.
  checkRenderOptions(render);
  // argc may be 0, in which case there is no program name to start from.
  const fs::path exeDir = executableDir(argc > 0 ? argv[0] : nullptr);
  if (*renderCmd) return runRender(render, common, exeDir);
  if (setupCmd.chosen()) return setupCmd.run(exeDir);
  if (*rolloutCmd) return runRollout(rollout, common, exeDir);
  // A CLI11 command converts to true when it was parsed, so at most one of these runs.
  for (const Subcommand& tool : tools)
    if (*tool.command) return tool.run(exeDir);
  return runElements(common, exeDir, listSettings);
}

}  // namespace
}  // namespace quorvane::cli

// The one place where a run's failure ends it: whatever was thrown, by the command line or by a
// host, becomes one line on the standard error stream and the exit code.
int main(int argc, char** argv) {
  using namespace quorvane::cli;
  try {
    return run(argc, argv);
  } catch (...) {
    // currentFailure takes no argument and so has to be called inside the handler, while the
    // exception is still the current one.
    const Failure failure = currentFailure();
    // Standard output is buffered and standard error usually is not. Flushing first keeps the
    // error line after the output already produced when both go to the same place.
    std::fflush(stdout);
    std::fprintf(stderr, "quorvane: error: %s\n", failure.message);
    return failure.exitCode;
  }
}
