/*
 * Saves a render setup as a scene file through the application host, and prints a scene file as
 * setup JSON. The constructor binds the options to members, parsing fills them, and run then takes
 * one of two branches: saving gathers elements and render settings and writes them through a new
 * Application, showing reads the file once for its elements and once for its render settings.
 * readSceneFileSetup and sceneFileSettings are open to other commands too, and they pair elements
 * by their place in the file, so that order has to be kept.
 */
#include "SetupCommand.h"

#include "Backend.h"
#include "Errors.h"
#include "Locate.h"
#include "OutputFile.h"
#include "OutputNames.h"

#include <quorvane/max/Application.h>
#include <quorvane/max/ElementSettings.h>

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <cstdio>

namespace quorvane::cli {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

/// The float as the shortest decimal that reads back as the same float: 0.3, not 0.30000001192092896.
double shortest(float v) {
  // NaN and infinity have no decimal digits to shorten, so they pass through unchanged.
  if (!std::isfinite(v)) return static_cast<double>(v);
  char text[32];
  // Without a precision, to_chars writes the fewest digits that still give the same float. Reading
  // those digits as a double turns 0.3f into the double nearest 0.3, which prints as 0.3.
  const auto end = std::to_chars(text, text + sizeof text, v).ptr;
  double d = static_cast<double>(v);
  std::from_chars(text, end, d);
  return d;
}

/// One setting as the element's own groups hold it, in the form a render setup names it.
Json settingValue(const max::SettingInfo& s, const SavedElement& e) {
  // Looks up one entry of any of the three groups and gives nothing for an index outside it. The
  // cases below use it as their bounds test before they index the group themselves.
  auto at = [](const auto& group, int i) -> std::optional<double> {
    if (i < 0 || static_cast<std::size_t>(i) >= group.size()) return std::nullopt;
    return static_cast<double>(group[static_cast<std::size_t>(i)]);
  };
  Json values = Json::array();
  // Components lie next to each other in their group: offset 4 with 3 components reads entries 4,
  // 5 and 6. If one of them is missing, the whole setting becomes null, so no shortened vector is
  // ever returned.
  for (int c = 0; c < s.components; ++c) {
    const int i = s.offset + c;
    switch (s.group) {
      case max::SettingGroup::Int: {
        if (!at(e.ints, i)) return nullptr;
        const std::int32_t v = e.ints[static_cast<std::size_t>(i)];
        // A list names its entries; a code outside the list stays a number.
        if (s.type == max::SettingType::List && v >= 0 && static_cast<std::size_t>(v) < s.listValues.size())
          values.push_back(std::string(s.listValues[static_cast<std::size_t>(v)]));
        else
          values.push_back(v);
        break;
      }
      case max::SettingGroup::Float:
        if (!at(e.floats, i)) return nullptr;
        values.push_back(shortest(e.floats[static_cast<std::size_t>(i)]));
        break;
      case max::SettingGroup::Bool:
        if (!at(e.bools, i)) return nullptr;
        // Stored as a number; anything but zero counts as true.
        values.push_back(e.bools[static_cast<std::size_t>(i)] != 0);
        break;
    }
  }
  // A single component is written as a bare value, several as an array, so a vector reads as [0,
  // 0, 1] and a plain number is not wrapped.
  return s.components == 1 ? values[0] : values;
}

// A class without a short name is written as its formatted class ID, so the "class" key is filled
// in either case.
Json elementJson(const SavedElement& e) {
  Json element;
  const std::string shortName = shortNameOf(e.classIdA, e.classIdB);
  element["class"] = shortName.empty() ? formatClassId(e.classIdA, e.classIdB) : shortName;
  element["name"] = e.name;
  element["enabled"] = e.enabled;
  element["filter"] = e.filter;
  if (!e.bitmap.empty()) element["bitmap"] = e.bitmap;
  Json settings = Json::object();
  // A class with no settings table skips the loop and still gets an empty "settings" object.
  if (const max::ElementSettingsInfo* kind = max::elementSettingsOf(e.classIdA, e.classIdB))
    for (const max::SettingInfo& s : kind->settings) {
      Json value = settingValue(s, e);
      // Null means the saved groups are too short for this setting. It is left out instead of
      // being written as null.
      if (!value.is_null()) settings[std::string(s.name)] = std::move(value);
    }
  element["settings"] = std::move(settings);
  return element;
}

/// A scene file's render settings as a setup's options, each held to the range the command line
/// takes, so that an edited or damaged file is refused by name before anything renders.
SetupOptions optionsOf(const max::SceneRenderSettings& settings, const std::string& source) {
  // A value that is absent stays absent, so a default can still apply later. Both ends of the
  // range are allowed: 0 is refused, 1 and hi pass.
  const auto number = [&](const std::optional<std::int32_t>& v, const char* key,
                          int hi) -> std::optional<int> {
    if (!v) return std::nullopt;
    if (*v < 1 || *v > hi) {
      std::string message = source;
      message.append(": the render setting '").append(key).append("' is ").append(std::to_string(*v));
      message.append(" (expected 1 to ").append(std::to_string(hi)).append(")");
      throw CommandError(message);
    }
    return *v;
  };
  SetupOptions options;
  options.width = number(settings.width, "width", kMaxImageSide);
  options.height = number(settings.height, "height", kMaxImageSide);
  options.samples = number(settings.samples, "samples", kMaxSamplesPerPixel);
  if (settings.renderer) {
    try {
      // The same parser as for the command line, which reports a bad word as a UsageError. Here
      // the word comes from the file and not from what the user typed, so it is turned into a
      // CommandError.
      options.renderer = parseRenderer(*settings.renderer, source + ": the render setting 'renderer'");
    } catch (const UsageError&) {
      throw CommandError(source + ": the render setting 'renderer' is " + quotedName(*settings.renderer) +
                         " (expected mentalray or scanline)");
    }
  }
  return options;
}

/// The scene file is written by the application host, which replaces only a regular file; the
/// run's own files (the setup, the plug-in) are refused here, before anything is made.
void requireSceneFileOutput(const std::string& output) {
  // Has to run after the inputs were recorded in runFiles(), because the target is checked against
  // them.
  if (output.empty()) throw UsageError("-o: the output file name is empty");
  checkOutputTarget(output);
}

}  // namespace

// Loads the file into an Application of its own, which ends with this call; what is returned is
// gathered in setup. A setting out of range throws from optionsOf, so the caller gets a complete
// result or none.
SceneFileSetup readSceneFileSetup(const fs::path& plugin, const fs::path& file) {
  SceneFileSetup setup;
  max::SceneRenderSettings settings;
  max::Application app(plugin);
  app.loadScene(file);
  // Keeps the host's element order, which is what sceneFileSettings and its callers use to match
  // settings to elements.
  for (int i = 0; i < app.elementCount(); ++i)
    setup.elements.push_back({app.elementClass(i).index, app.elementName(i)});
  settings = app.renderSettings();
  setup.options = optionsOf(settings, file.string());
  return setup;
}

// The result has one list per element of the file, in the same order. An element that no option
// names gets an empty list, so places never shift.
std::vector<std::vector<SettingRequest>> sceneFileSettings(const SceneFileSetup& file,
                                                           const ElementCatalog& catalog,
                                                           const std::vector<SetOption>& sets) {
  // The file's elements as a setup's, so that --set finds them as it finds those of a setup.
  std::vector<ElementRequest> elements;
  for (const SceneFileSetup::Element& e : file.elements) {
    ElementRequest request;
    // Compares the class's own index and not its position in the catalogue. The request keeps a
    // pointer into the catalogue, which therefore has to outlive the requests.
    for (const ElementClass& c : catalog.classes())
      if (c.index == e.classIndex) request.cls = &c;
    if (request.cls == nullptr)
      throw CommandError("the plug-in has no class of index " + std::to_string(e.classIndex));
    request.name = e.name;
    elements.push_back(std::move(request));
  }
  if (!sets.empty()) applySetOptions(elements, sets);
  std::vector<std::vector<SettingRequest>> settings;
  for (ElementRequest& e : elements) settings.push_back(std::move(e.settings));
  return settings;
}

// CLI11 keeps references to the members bound here, so the object must stay where it is until
// parsing is done. Both subcommands bind --plugin to the same member, which works because exactly
// one of them can be chosen.
SetupCommand::SetupCommand(CLI::App& app) {
  setup_ = app.add_subcommand("setup", "Save a render setup as a scene file (.qscene), or show one");
  setup_->require_subcommand(1);

  save_ =
      setup_->add_subcommand("save", "Create the elements of a render setup and save them as a scene file");
  auto* setupOpt = save_->add_option("--setup", setupFile_, "A render setup (JSON)");
  // excludes refuses --elements together with --setup. That at least one of the two is given is
  // checked in run, as neither is marked required.
  save_
      ->add_option("--elements", elements_,
                   "Elements, comma-separated: wpp,normal,uvw,velocity,curvature,thickness or the names "
                   "the plug-in reports")
      ->excludes(setupOpt);
  save_->add_option("--set", sets_, "Set one of an element's settings, as ELEMENT.KEY=VALUE (repeatable)");
  save_->add_option("--renderer", renderer_, "The renderer the scene renders with: mentalray or scanline");
  save_->add_option("--width", width_, "Image width in pixels; a size given here replaces the setup's")
      ->check(CLI::Range(1, kMaxImageSide));
  save_
      ->add_option("--height", height_,
                   "Image height in pixels; a side left out follows from the camera's aspect")
      ->check(CLI::Range(1, kMaxImageSide));
  save_->add_option("--samples", samples_, "Samples per pixel")->check(CLI::Range(1, kMaxSamplesPerPixel));
  save_->add_option("-o,--output", output_, "The scene file to write (.qscene)")->required();
  save_->add_option("--plugin", plugin_, "The plug-in library (default: QuorvaneMax.dln beside the program)");

  show_ = setup_->add_subcommand(
      "show", "Print the elements and render settings of a scene file as a render setup (JSON)");
  show_->add_option("scene-file", sceneFile_, "The scene file (.qscene)")->required();
  show_->add_option("--plugin", plugin_, "The plug-in library (default: QuorvaneMax.dln beside the program)");
}

// Meaningful only after the command line has been parsed.
bool SetupCommand::chosen() const {
  return setup_->parsed();
}

int SetupCommand::run(const fs::path& exeDir) {
  const fs::path plugin = locate(kPluginFile, plugin_, exeDir);
  if (save_->parsed()) {
    if (!setupFile_ && !elements_)
      throw UsageError("setup save: give --setup or --elements (see quorvane setup save --help)");
    std::optional<RendererKind> renderer;
    // Parsed before the plug-in is loaded, so that a mistyped renderer is reported at once.
    if (renderer_) renderer = parseRenderer(*renderer_, "--renderer");
    // The order matters: begin starts the record of this run, the inputs go into it, and only then
    // is the output checked against them. An input added after the check would not be protected
    // from being overwritten.
    runFiles().begin("setup save");
    if (setupFile_) runFiles().addInput(*setupFile_, "the setup file");
    runFiles().addInput(plugin, "the plug-in");
    requireSceneFileOutput(output_);
    const ElementCatalog catalog(loadElementClasses(plugin));
    std::vector<ElementRequest> elements;
    SetupOptions options;
    if (setupFile_) {
      RenderSetup setup = readSetupFile(*setupFile_, catalog);
      elements = std::move(setup.elements);
      options = setup.options;
    } else {
      // These elements bring nothing but their class; names and settings come from a setup or from
      // --set.
      for (const ElementClass* c : catalog.findList(*elements_, "--elements"))
        elements.push_back({c, std::nullopt, true, std::nullopt, {}, std::nullopt});
    }
    std::vector<SetOption> sets;
    for (const std::string& text : sets_) sets.push_back(parseSetOption(text));
    // All option texts are parsed before any is applied, and they are applied after the setup was
    // read, so they act on the elements the setup already filled in.
    applySetOptions(elements, sets);
    // The scene keeps what the render would take from the setup, the command line winning.
    max::SceneRenderSettings settings;
    // Width and height are chosen together rather than one by one, so a size from the command line
    // is not mixed with a side from the setup.
    const ImageSize size = chooseImageSize(width_, height_, options);
    settings.width = size.width;
    settings.height = size.height;
    settings.samples = samples_ ? samples_ : options.samples;
    // --renderer wins over the setup's renderer. With neither, the setting stays empty and the
    // scene file names none.
    if (!renderer) renderer = options.renderer;
    if (renderer) settings.renderer = rendererName(*renderer);
    // The host is created once every option and the setup have been accepted. The elements go in
    // before the save, which is the last step, so a failure up to there leaves no new scene file.
    max::Application app(plugin);
    addElements(app, elements);
    app.setRenderSettings(settings);
    app.saveScene(output_);
    return 0;
  }

  // Elements of classes the plug-in lacks are reported on standard error, so that standard output
  // holds nothing but the JSON and can be redirected into a setup file.
  const SceneFileContents contents = readSceneFile(plugin, sceneFile_);
  for (const auto& [a, b] : contents.kept)
    std::fprintf(
        stderr,
        "quorvane: warning: %s: an element of class %s, which the plug-in does not offer, is kept in the "
        "file but not shown\n",
        sceneFile_.c_str(), formatClassId(a, b).c_str());
  // The render settings under a setup's own keys, so that what is shown reads back as a setup.
  const SetupOptions options = readSceneFileSetup(plugin, sceneFile_).options;
  Json doc;
  // A setting the file does not hold gets no key at all, unlike a null, so a setup made from this
  // output leaves it open as well.
  if (options.renderer) doc["renderer"] = rendererName(*options.renderer);
  if (options.width) doc["width"] = *options.width;
  if (options.height) doc["height"] = *options.height;
  if (options.samples) doc["samples"] = *options.samples;
  doc["elements"] = Json::array();
  for (const SavedElement& e : contents.elements) doc["elements"].push_back(elementJson(e));
  std::printf("%s\n", doc.dump(2).c_str());
  return 0;
}

}  // namespace quorvane::cli
