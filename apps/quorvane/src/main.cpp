// quorvane: renders the six geometric render elements of a scene into one
// multi-layer OpenEXR file, and lists the element classes of the plug-in.
//
//   quorvane render SCENE -o OUT.exr [--elements wpp,normal] [--setup setup.json] ...
//   quorvane elements
#include "Backend.h"
#include "Errors.h"
#include "Locate.h"
#include "Progress.h"
#include "RenderSetup.h"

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

struct CommonOptions {
  std::optional<std::string> plugin, shaderLibrary, declaration;
};

struct RenderOptions {
  std::string scene;
  std::string output;
  std::optional<std::string> elements;
  std::optional<std::string> setup;
  std::optional<std::string> renderer;
  std::optional<int> width, height, samples;
  int threads = 0;
  std::optional<double> frame;
  std::optional<double> fps;
  std::optional<std::string> camera;
  bool quiet = false;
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

int runElements(const CommonOptions& options, const fs::path& exeDir) {
  fs::path plugin;
  const ElementCatalog catalog = loadCatalog(options, exeDir, &plugin);
  std::printf("%-10s %-24s %-26s %s\n", "short", "class id", "display name", "internal name");
  for (const auto& c : catalog.classes())
    std::printf("%-10s %-24s %-26s %s\n", c.shortName.empty() ? "-" : c.shortName.c_str(),
                formatClassId(c.classIdA, c.classIdB).c_str(), c.displayName.c_str(), c.internalName.c_str());
  std::printf("%zu element classes in %s\n", catalog.classes().size(), plugin.string().c_str());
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
  std::vector<std::string> inputs = {options.scene};
  if (options.setup) inputs.push_back(*options.setup);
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
  if (options.setup) {
    RenderSetup setup = readSetupFile(*options.setup, catalog);
    job.elements = std::move(setup.elements);
    fromFile = setup.options;
  } else {
    const auto classes = options.elements ? catalog.findList(*options.elements, "--elements")
                                          : std::vector<const ElementClass*>{};
    if (options.elements)
      for (const ElementClass* c : classes) job.elements.push_back({c, std::nullopt, true});
    else
      for (const auto& c : catalog.classes()) job.elements.push_back({&c, std::nullopt, true});
  }
  int enabled = 0;
  for (const auto& e : job.elements) enabled += e.enabled ? 1 : 0;
  if (enabled == 0)
    throw CommandError((options.setup ? *options.setup + ": " : std::string()) +
                       "no enabled element to render");

  job.renderer = renderer.value_or(fromFile.renderer.value_or(RendererKind::MentalRay));
  job.width = options.width ? options.width : fromFile.width;
  job.height = options.height ? options.height : fromFile.height;
  job.samples = options.samples.value_or(fromFile.samples.value_or(1));
  job.threads = options.threads;
  job.frame = options.frame ? options.frame : fromFile.frame;
  job.framesPerSecond = options.fps;
  job.camera = camera ? camera : fromFile.camera;
  job.cameraOrigin = camera ? "--camera" : (options.setup ? *options.setup + ": 'camera'" : "");

  ProgressBar bar(stderr, !options.quiet && isTerminal(stderr), "rendering");
  if (bar.active()) job.progress = [&bar](double fraction) { bar.update(fraction); };

  const auto start = std::chrono::steady_clock::now();
  RenderOutcome outcome;
  try {
    outcome = render(job);
  } catch (...) {
    bar.finish();
    throw;
  }
  bar.finish();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  if (!options.quiet) {
    RenderSummary summary;
    summary.elements = outcome.layers;
    summary.width = outcome.width;
    summary.height = outcome.height;
    summary.samplesPerPixel = outcome.samplesPerPixel;
    summary.seconds = outcome.seconds > 0 ? outcome.seconds : seconds;
    summary.totalSeconds = seconds;
    summary.samples = outcome.samples;
    summary.renderer = rendererName(job.renderer);
    summary.output = options.output;
    std::printf("%s\n", formatSummary(summary).c_str());
  }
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
  renderCmd
      ->add_option("--setup", render.setup, "A render setup (JSON): elements, their names and enabled flags")
      ->excludes(elementsOpt);
  renderCmd->add_option("--renderer", render.renderer, "mentalray (default) or scanline");
  renderCmd->add_option("--width", render.width, "Image width in pixels (default 640)")
      ->check(CLI::Range(1, 16384));
  renderCmd
      ->add_option("--height", render.height, "Image height in pixels (default: from the camera's aspect)")
      ->check(CLI::Range(1, 16384));
  renderCmd->add_option(
      "--camera", render.camera,
      "The camera: px,py,pz:tx,ty,tz[:vertical fov in degrees], or the name of the scene's camera");
  renderCmd->add_option("--frame", render.frame,
                        "The frame to render (default: where the scene's animation starts)");
  renderCmd->add_option("--fps", render.fps,
                        "Frames per second that turn frames into the file's time (default: the file's "
                        "own rate, else 30)");
  renderCmd->add_option("--samples", render.samples, "Samples per pixel (default 1)")
      ->check(CLI::Range(1, 4096));
  renderCmd->add_option("--threads", render.threads, "Render threads (default 0: all cores)")
      ->check(CLI::Range(0, 1024));
  renderCmd->add_flag("-q,--quiet", render.quiet, "No progress bar and no summary");
  addRuntimeOptions(*renderCmd, common, true);

  CLI::App* elementsCmd = app.add_subcommand("elements", "List the element classes of the plug-in");
  addRuntimeOptions(*elementsCmd, common, false);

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
  if (render.fps && !(*render.fps > 0 && std::isfinite(*render.fps)))
    throw UsageError("--fps: expected a positive number of frames per second");
  const fs::path exeDir = executableDir(argc > 0 ? argv[0] : nullptr);
  if (*renderCmd) return runRender(render, common, exeDir);
  return runElements(common, exeDir);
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
