/*
 * Declares the arguments and options of the render subcommand on a CLI11 app and checks what those
 * declarations leave open. addRenderCommand ties each option to a field of the caller's structs,
 * which the parser then fills. parseRenderCommandLine puts the same declarations on a private app,
 * parses a list of words with it, then runs checkRenderOptions and the test of the output name,
 * and turns the parser's errors into UsageError.
 */
#include "RenderCommand.h"

#include "Errors.h"
#include "Frames.h"

#include <cmath>

namespace quorvane::cli {

// CLI11 writes into `options` during the parse, so the struct must live until then. An option that
// was not given leaves its std::optional empty, which tells a default apart from a given path.
void addRuntimeOptions(CLI::App& command, CommonOptions& options, bool renderFiles) {
  command.add_option("--plugin", options.plugin,
                     "The plug-in library (default: QuorvaneMax.dln in ../lib/quorvane or beside the "
                     "program)");
  if (!renderFiles) return;
  command.add_option("--shader-library", options.shaderLibrary,
                     "The shader library (default: libQuorvaneMR.so in ../lib/quorvane or beside the "
                     "program)");
  command.add_option("--declaration", options.declaration,
                     "The shader declaration (default: QuorvaneShader.mi in ../share/quorvane or beside "
                     "the program)");
}

// Both structs are held by reference until `app` has parsed, so they must outlive the parse; the
// returned pointer belongs to `app`. What required(), excludes() and check() refuse comes out of
// the parse as CLI::ParseError, before checkRenderOptions can run.
CLI::App* addRenderCommand(CLI::App& app, RenderOptions& render, CommonOptions& common) {
  CLI::App* renderCmd = app.add_subcommand("render", "Render a scene file (glTF, FBX, OBJ, ...) into an EXR");
  renderCmd->add_option("scene", render.scene, "The scene file")->required();
  renderCmd
      ->add_option("-o,--output", render.output,
                   "The OpenEXR file to write, its name ending in .exr; with -f, '#' numbers the frames")
      ->required();
  auto* elementsOpt =
      renderCmd->add_option("--elements", render.elements,
                            "Elements to render, comma-separated: "
                            "wpp,normal,uvw,velocity,curvature,thickness or the names the plug-in "
                            "reports (default: all six)");
  // An exclusion in CLI11 holds in both directions, so naming the earlier options here and at
  // --scene-file is enough: at most one of --elements, --setup and --scene-file can be given.
  auto* setupOpt = renderCmd
                       ->add_option("--setup", render.setup,
                                    "A render setup (JSON): elements, their names and enabled flags")
                       ->excludes(elementsOpt);
  renderCmd
      ->add_option(
          "--scene-file", render.sceneFile,
          "A scene file (.qscene, from quorvane setup save): render its elements with their settings")
      ->excludes(elementsOpt)
      ->excludes(setupOpt);
  renderCmd->add_option("--renderer", render.renderer, "mentalray (default) or scanline");
  renderCmd->add_option("--width", render.width, "Image width in pixels (default 640)")
      ->check(CLI::Range(1, kMaxImageSide));
  renderCmd
      ->add_option("--height", render.height, "Image height in pixels (default: from the camera's aspect)")
      ->check(CLI::Range(1, kMaxImageSide));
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
      ->check(CLI::Range(1, kMaxSamplesPerPixel));
  renderCmd->add_option("--threads", render.threads, "Render threads (default 0: all cores)")
      ->check(CLI::Range(0, 1024));
  renderCmd->add_option("--set", render.sets,
                        "Set an element's setting, ELEMENT.KEY=VALUE (repeatable): ELEMENT a short name "
                        "(thickness) or a layer name, e.g. thickness.maxDepth=2.5 or wpp.center=1,2,3");
  // This option needs a function because its word is turned into an enum value. The validator's
  // own description is blanked, so the help lists the three words from type_name alone.
  renderCmd
      ->add_option_function<std::string>(
          "--layer-names",
          [&render](const std::string& naming) {
            // The membership check runs before this function, so the last branch is reached with
            // "element" only. A new naming needs a branch here, a word in the check and one in
            // type_name.
            render.layerNames = naming == "nuke"      ? mentalray::ExrLayerNaming::Nuke
                                : naming == "blender" ? mentalray::ExrLayerNaming::Blender
                                                      : mentalray::ExrLayerNaming::Element;
          },
          "How the file names its layers: element (default: the element's name, '.' made '_'), nuke "
          "(letters, digits and '_': QuorvaneUVWPass.R) or blender (ViewLayer.Pass.Channel; a '.' in an "
          "element's name parts view layer and pass)")
      ->check(CLI::IsMember({"element", "nuke", "blender"}).description(""))
      ->type_name("element|nuke|blender");
  renderCmd->add_flag("-q,--quiet", render.quiet, "No progress bar and no summary");
  addOutputOptions(*renderCmd, render.out);
  renderCmd->add_flag("--stats", render.out.stats,
                      "Print where the time went (read, convert, BVH, render, write) and the peak memory, "
                      "and on standard error the scene's cameras, animations and frame rate");
  addRuntimeOptions(*renderCmd, common, true);
  return renderCmd;
}

// An option that was not given passes. The fps test is written as a negation because a NaN fails
// every comparison: "> 0" is false for it and the value is refused, while isfinite stops infinity.
void checkRenderOptions(const RenderOptions& render) {
  if (render.frame && !std::isfinite(*render.frame)) throw UsageError("--frame: expected a finite number");
  if (render.animation && render.animation->empty())
    throw UsageError("--animation: expected the name or the index (from 0) of an animation of the scene");
  if (render.fps && !(*render.fps > 0 && std::isfinite(*render.fps)))
    throw UsageError("--fps: expected a positive number of frames per second");
}

RenderOptions parseRenderCommandLine(const std::vector<std::string>& words,
                                     const std::function<void(const CLI::App&)>& inspect) {
  CLI::App app{"", "quorvane"};
  RenderOptions render;
  CommonOptions common;
  const CLI::App* command = addRenderCommand(app, render, common);
  // CLI11 takes the words last first.
  std::vector<std::string> args(words.rbegin(), words.rend());
  // Appended at the end, the subcommand's name is the first word the parser sees: "a.obj -o b.exr"
  // becomes the list b.exr, -o, a.obj, render.
  args.emplace_back("render");
  try {
    app.parse(args);
  } catch (const CLI::ParseError& e) {
    if (inspect) inspect(*command);
    // CLI11 reports a request for help by throwing a kind of ParseError. It is told apart here
    // because its message would not explain why a render's command line was refused.
    if (dynamic_cast<const CLI::CallForHelp*>(&e) || dynamic_cast<const CLI::CallForAllHelp*>(&e))
      throw UsageError("--help: asks for the help text; it is not an option of a render");
    throw UsageError("render: " + std::string(e.what()) + " (see quorvane render --help)");
  }
  // This is the path without a parser error; the call in the handler covers the other, so
  // `inspect` runs once either way, and here it comes before the checks of the values.
  if (inspect) inspect(*command);
  checkRenderOptions(render);
  requireExrName(render.output, "-o/--output");
  return render;
}

}  // namespace quorvane::cli
