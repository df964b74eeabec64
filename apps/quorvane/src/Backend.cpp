/*
 * Runs a render job against the plug-in's application host and the scene loader. LoadedRender's
 * constructor does the costly work once: it makes the application and its elements, checks their
 * names, loads the scene and settles the camera and image width, all kept in Impl. renderFrame
 * then reuses that state for each frame, and sceneSummary reads it to describe the scene. The
 * remaining entry points create a short-lived application of their own, to list classes, draw
 * rollouts or read back a saved scene file. Failures travel as exceptions, and several are
 * rethrown as CommandError so that the message names the file or option.
 */
#include "Backend.h"

#include "Errors.h"
#include "OutputNames.h"
#include "RolloutPicture.h"

#include <quorvane/max/Application.h>
#include <quorvane/mentalray/Renderer.h>
#include <quorvane/scene/Scene.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace quorvane::cli {

namespace {

namespace fs = std::filesystem;

// The job holds doubles and the scene takes floats; the explicit casts are needed because brace
// initialisation refuses an implicit narrowing.
scene::Vec3 toVec3(const std::array<double, 3>& v) {
  return {static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2])};
}

// The renderer's and the shader's messages: warnings and worse reach the user, the rest is
// the renderer's chatter.
void routeRendererMessages() {
  // The handler captures nothing, so it does not depend on the lifetime of a job or a
  // LoadedRender. The comparison relies on LogLevel's values rising with severity.
  mentalray::setLogHandler([](mentalray::LogLevel level, std::string_view text) {
    if (level < mentalray::LogLevel::Warning) return;
    // A string_view need not end in a null character, so its length is passed as the precision.
    std::fprintf(stderr, "quorvane: renderer %s: %.*s\n", mentalray::logLevelName(level),
                 static_cast<int>(text.size()), text.data());
  });
}

/// Selects the camera the job names (any camera of the file) and returns what the job replaces
/// of it. Throws CommandError naming the scene file and listing its cameras for a name it lacks.
scene::CameraOverride cameraOverride(const RenderJob& job, scene::Scene& scene) {
  // Fields left unset here keep what the scene's camera has. Choosing a camera by name goes
  // through the scene itself instead of the override, which is why the scene is taken as
  // non-const.
  scene::CameraOverride override;
  if (job.camera) {
    const CameraRequest& camera = *job.camera;
    if (camera.sceneCameraName) {
      try {
        scene.selectCamera(*camera.sceneCameraName);
      } catch (const scene::SceneError& e) {
        throw CommandError(job.scene.string() + ": " + e.what());
      }
    } else {
      // A request without a scene camera name must carry both position and target, since neither
      // is tested before it is dereferenced. The field of view stays optional.
      override.position = toVec3(*camera.position);
      override.target = toVec3(*camera.target);
      if (camera.yfovDegrees) override.yfovDegrees = *camera.yfovDegrees;
      // A camera of the command line stands upright in the world unless it says otherwise.
      override.up = camera.up ? toVec3(*camera.up) : scene::Vec3{0, 1, 0};
    }
  }
  // An image of both sizes given keeps its pixels square.
  if (job.width && job.height) override.aspect = static_cast<double>(*job.width) / *job.height;
  return override;
}

/// The camera the render will use, and the image size it gives, before anything is rendered.
/// Returns the image width: the job's, else the one its height gives at the camera's aspect.
int checkCameraAndSize(const RenderJob& job, const scene::Scene& scene,
                       const scene::CameraOverride& override) {
  scene::Camera camera;
  try {
    // The override is resolved against the selected camera, so cameraOverride must have run first.
    // Both calls sit in the try because either may report a SceneError.
    camera = scene.camera(override);
    camera.check();
  } catch (const scene::SceneError& e) {
    // A camera given by coordinates is blamed on the option and the text typed; any other camera
    // is blamed on the scene file.
    const std::string origin = job.camera && job.camera->position
                                   ? job.cameraOrigin + " '" + job.camera->text + "': "
                                   : job.scene.string() + ": ";
    throw CommandError(origin + e.what());
  }
  // Without a height the renderer derives one from the width. That result is discarded: the call
  // is made for its exception, so that an impossible height is refused before rendering.
  if (!job.height) {
    try {
      (void)mentalray::imageHeight(job.width.value_or(640), camera.aspect, kMaxImageSide);
    } catch (const mentalray::RenderError& e) {
      throw CommandError(job.scene.string() + ": " + e.what() + " with --height");
    }
  }
  // A given width wins, and 640 serves when neither size is given. Only a height without a width
  // goes on to the computation below.
  if (job.width || !job.height) return job.width.value_or(640);
  // A height of 1080 at an aspect of 1.5 gives a width of 1620.
  const double width = std::round(*job.height * camera.aspect);
  // The condition is written as a negated range so that a NaN width, for which both comparisons
  // are false, is refused too. It must precede the cast, because converting an out-of-range double
  // to int is undefined.
  if (!(width >= 1 && width <= kMaxImageSide)) {
    char text[160];
    std::snprintf(text, sizeof text,
                  ": %d pixels high at the camera's aspect %g make a width outside 1 to %d", *job.height,
                  camera.aspect, kMaxImageSide);
    throw CommandError(job.scene.string().append(text).append("; give --width too"));
  }
  return static_cast<int>(width);
}

/// The layers the naming writes for the enabled elements, checked before the scene loads: a name
/// the naming cannot hold, or two elements on one layer, is refused naming both.
void checkLayerNaming(const std::vector<ElementOutput>& elements, mentalray::ExrLayerNaming naming) {
  if (naming == mentalray::ExrLayerNaming::Element) return;  // the application checks its own naming
  // Element naming has already returned, so whatever is not Nuke is reported as the blender
  // option.
  const char* const option =
      naming == mentalray::ExrLayerNaming::Nuke ? "--layer-names nuke" : "--layer-names blender";
  // Each name is first checked by itself, then its layer is compared with those of the elements
  // before it. Two different names can therefore still clash once the naming has turned them into
  // layers.
  for (std::size_t i = 0; i < elements.size(); ++i) {
    try {
      mentalray::checkExrLayerName(elements[i].name, naming);
    } catch (const mentalray::RenderError& e) {
      throw CommandError(std::string(option).append(": ").append(e.what()));
    }
    const std::string layer = mentalray::exrLayerName(elements[i].name, naming);
    for (std::size_t j = 0; j < i; ++j)
      if (mentalray::exrLayerName(elements[j].name, naming) == layer)
        throw CommandError(std::string(option)
                               .append(": elements ")
                               .append(quotedName(elements[j].name))
                               .append(" and ")
                               .append(quotedName(elements[i].name))
                               .append(" both write layer ")
                               .append(quotedName(layer)));
  }
}

}  // namespace

// Each request must have its class resolved, as cls is dereferenced untested. The returned indices
// stand in the order of the requests.
std::vector<int> addElements(max::Application& app, const std::vector<ElementRequest>& elements) {
  std::vector<int> indices;
  for (const ElementRequest& request : elements) {
    const int index = app.addElement(request.cls->index);
    // An unset name, filter or bitmap makes no call and leaves the element as addElement made it.
    // The enabled flag has no unset state, so it is passed for every request.
    if (request.name) app.setElementName(index, *request.name);
    app.setElementEnabled(index, request.enabled);
    if (request.filter) app.setElementFilter(index, *request.filter);
    if (request.bitmap) app.setElementBitmap(index, *request.bitmap);
    std::vector<max::SettingAssignment> settings;
    for (const SettingRequest& s : request.settings) settings.push_back({s.key, s.value, s.source});
    app.applySettings(index, settings);
    indices.push_back(index);
  }
  return indices;
}

// The application lasts only for this call; the result holds its own strings and stays valid
// afterwards. The short name is left empty here for ElementCatalog to fill in.
std::vector<ElementClass> loadElementClasses(const fs::path& plugin) {
  max::Application app(plugin);
  std::vector<ElementClass> classes;
  for (const auto& info : app.classes()) {
    ElementClass c;
    c.index = info.index;
    c.classIdA = info.classIdA;
    c.classIdB = info.classIdB;
    c.displayName = info.className;
    c.internalName = info.internalName;
    classes.push_back(std::move(c));
  }
  if (classes.empty()) throw CommandError(plugin.string() + ": the plug-in offers no element classes");
  return classes;
}

void drawRollouts(const fs::path& plugin, const ElementRequest& element, const fs::path& png) {
  max::Application app(plugin);
  // One request gives one index, so front() has an element to return.
  const int index = addElements(app, {element}).front();
  writeRolloutPicture(app.viewRollouts(index), png);
}

// The constructor fills this aggregate by position, so reordering or inserting a field means
// changing that initialiser as well.
struct LoadedRender::Impl {
  // Held by reference: the job must outlive the LoadedRender, and a temporary job would leave this
  // dangling.
  const RenderJob& job;
  std::unique_ptr<max::Application> app;
  scene::Scene scene;
  scene::CameraOverride camera;
  // Runs parallel to bitmaps, with one entry per enabled element.
  std::vector<std::string> layers;
  std::vector<std::string> bitmaps;
  double loadSeconds = 0;
  // True until a frame has rendered successfully; it makes the load time count once.
  bool first = true;
  int width = 640;  ///< the image width, the job's or derived from its height
};

// The order is deliberate: cheap checks on elements and names come before the scene load. The
// clock starts before the plug-in is loaded, so loadSeconds covers the whole constructor up to the
// last check.
LoadedRender::LoadedRender(const RenderJob& job, std::optional<double> firstFrame) {
  routeRendererMessages();
  const auto start = std::chrono::steady_clock::now();
  auto app = std::make_unique<max::Application>(job.paths.plugin);
  // The elements first: a setting they refuse costs no scene load.
  if (job.sceneFile) {
    // This file supplies the elements in place of job.elements; the scene to render is still
    // loaded from job.scene below.
    app->loadScene(*job.sceneFile);
    for (const auto& kept : app->keptElements())
      std::fprintf(stderr,
                   "quorvane: warning: %s: an element of class %s, which the plug-in does not offer, is not "
                   "rendered\n",
                   job.sceneFile->string().c_str(), formatClassId(kept.classIdA, kept.classIdB).c_str());
    // --set on the file's elements, as the user would change them after opening the scene.
    const auto count = static_cast<std::size_t>(app->elementCount());
    // Settings are matched to elements by position, and both bounds apply. With settings for one
    // place and three elements, only element 0 is changed and the other two keep what the file
    // gave them.
    for (std::size_t i = 0; i < job.sceneFileSettings.size() && i < count; ++i) {
      std::vector<max::SettingAssignment> settings;
      for (const SettingRequest& s : job.sceneFileSettings[i]) settings.push_back({s.key, s.value, s.source});
      if (!settings.empty()) app->applySettings(static_cast<int>(i), settings);
    }
  } else {
    addElements(*app, job.elements);
  }
  std::vector<std::string> layers, bitmaps;
  std::vector<ElementOutput> outputs;
  // Disabled elements are skipped, so a position in these lists is not an application index: if
  // element 1 of 0, 1 and 2 is off, layers[1] belongs to element 2.
  for (int i = 0; i < app->elementCount(); ++i) {
    if (!app->elementEnabled(i)) continue;
    const std::string name = app->elementName(i);
    // The layer is named without job.layerNaming, so layerNames() does not reflect that choice;
    // checkLayerNaming works out the chosen naming's layers from the element names.
    outputs.push_back({name, mentalray::exrLayerName(name), app->elementBitmap(i)});
    layers.push_back(outputs.back().layer);
    bitmaps.push_back(outputs.back().bitmap);
  }
  if (layers.empty() && job.sceneFile)
    throw CommandError(job.sceneFile->string() + ": no enabled element to render");
  checkLayerNaming(outputs, job.layerNaming);
  // The callback is optional, and calling an empty std::function would throw.
  if (job.checkElements) job.checkElements(outputs);

  scene::LoadOptions load;
  // An explicit first frame takes precedence over the job's frame; with neither, the default of
  // LoadOptions stands.
  if (firstFrame)
    load.frame = *firstFrame;
  else if (job.frame)
    load.frame = *job.frame;
  load.framesPerSecond = job.framesPerSecond;
  load.animation = job.animation;
  scene::Scene scene = scene::Scene::load(job.scene, load);
  for (const std::string& w : scene.warnings()) std::fprintf(stderr, "quorvane: warning: %s\n", w.c_str());
  // The camera starts empty and the width, left off the end, keeps its default of 640; both are
  // set just below.
  impl_.reset(
      new Impl{job, std::move(app), std::move(scene), {}, std::move(layers), std::move(bitmaps), 0, true});
  // Works on the stored scene, because selecting a camera changes it. The size check needs both
  // that selection and the returned override, so it follows. Should either throw, impl_ is
  // released as the constructor unwinds.
  impl_->camera = cameraOverride(job, impl_->scene);
  impl_->width = checkCameraAndSize(job, impl_->scene, impl_->camera);
  impl_->loadSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Defined here because unique_ptr needs the complete Impl to delete it, and the header only
// declares that type.
LoadedRender::~LoadedRender() = default;

namespace {

// %g drops trailing zeros and keeps six significant digits: 24.0 becomes "24" and 23.976 stays
// "23.976".
std::string frameNumber(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

}  // namespace

std::vector<std::string> LoadedRender::sceneSummary() const {
  const scene::Scene& s = impl_->scene;
  const RenderJob& job = impl_->job;
  std::vector<std::string> lines;

  // True when the command line places the camera by coordinates; no camera of the file is then
  // marked as rendering.
  const bool coordinates = job.camera && !job.camera->sceneCameraName;
  const std::vector<scene::CameraInfo> cameras = s.cameras();
  std::string line = "scene: cameras ";
  if (cameras.empty() || !s.hasFileCamera()) {
    line += coordinates ? "none in the file; the --camera coordinates render"
                        : "none in the file; a camera framing the scene renders";
  } else {
    // The rendering camera is recognised by name, and names may repeat. With two cameras called
    // 'Cam', only the first is marked.
    bool marked = false;
    for (std::size_t i = 0; i < cameras.size(); ++i) {
      const scene::CameraInfo& c = cameras[i];
      const bool renders = !coordinates && !marked && c.name == s.camera().source;
      marked = marked || renders;
      // Gives entries such as "'Cam' (perspective, still, renders)", separated by commas.
      line += (i > 0 ? ", '" : "'") + c.name + "' (" + (c.orthographic ? "orthographic" : "perspective") +
              ", " + (c.animated ? "animated" : "still") + (renders ? ", renders" : "") + ")";
    }
    if (coordinates) line += "; the --camera coordinates render";
  }
  lines.push_back(std::move(line));

  const std::vector<scene::AnimationInfo>& animations = s.animations();
  // The string was just moved from, so it is assigned afresh before anything is appended.
  line = "scene: animations ";
  if (animations.empty()) line += "none";
  for (std::size_t i = 0; i < animations.size(); ++i) {
    const scene::AnimationInfo& a = animations[i];
    line += (i > 0 ? ", " : "") + std::to_string(i) + " '" + a.name + "' (frames " +
            frameNumber(a.firstFrame) + " to " + frameNumber(a.lastFrame) +
            (static_cast<int>(i) == s.animationIndex() ? ", plays)" : ")");
  }
  lines.push_back(std::move(line));

  // Two source words are reworded for the user, "format" and "option"; any other text is printed
  // as the scene gives it.
  const std::string& source = s.frameRateSource();
  std::string from = source;
  if (source == "format") {
    // A scene called set.fbx gives "format: FBX".
    std::string format = job.scene.extension().string();
    if (!format.empty() && format.front() == '.') format.erase(0, 1);
    // toupper is undefined for negative values other than EOF, hence the cast to unsigned char
    // first.
    for (char& c : format) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    from = "format: " + format;
  } else if (source == "option") {
    from = "--fps";
  }
  lines.push_back("scene: frame rate " + frameNumber(s.framesPerSecond()) + " fps (" + from + ")");
  return lines;
}

// The reference points into impl_ and is valid only while this LoadedRender lives.
const std::vector<std::string>& LoadedRender::layerNames() const {
  return impl_->layers;
}
const std::vector<std::string>& LoadedRender::elementBitmaps() const {
  return impl_->bitmaps;
}

RenderOutcome LoadedRender::renderFrame(std::optional<double> frame, const fs::path& output,
                                        const std::vector<fs::path>& elementFiles) {
  Impl& d = *impl_;
  const RenderJob& job = d.job;
  max::OutputOptions out;
  out.compression = job.compression;
  out.halfNormalAndCurvature = job.halfData;
  // Without a split the elementFiles argument is ignored, and the outcome then lists the single
  // output.
  if (job.split) out.elementFiles = elementFiles;
  out.layerNaming = job.layerNaming;
  // Only the file name of the scene is recorded in the image, not its directory.
  out.attributes.push_back({"comments", "Quorvane render elements of " + job.scene.filename().string()});
  out.attributes.push_back({"quorvane/scene", job.scene.filename().string()});

  max::RenderResult result;
  // Both branches carry the same size, sampling, camera, region and output values into different
  // option types, so a new job setting has to be added to each. Only mental ray is given the
  // shader library and the progress callback.
  if (job.renderer == RendererKind::MentalRay) {
    max::MentalRayOptions options;
    options.shaderLibrary = job.paths.shaderLibrary;
    options.declarationFile = job.paths.declaration;
    options.render.width = d.width;
    // A height that was not given is passed as 0; checkCameraAndSize has already tried the one
    // that the width and aspect produce.
    options.render.height = job.height.value_or(0);
    options.render.samplesPerPixel = job.samples;
    options.render.threads = job.threads;
    options.render.frame = frame;
    options.render.camera = d.camera;
    options.render.progress = job.progress;
    options.render.region = job.region;
    options.output = out;
    result = d.app->renderMentalRay(d.scene, options, output);
  } else {
    max::ScanlineOptions options;
    options.width = d.width;
    options.height = job.height.value_or(0);
    options.samplesPerPixel = job.samples;
    options.threads = job.threads;
    options.frame = frame;
    options.camera = d.camera;
    options.region = job.region;
    options.declarationFile = job.paths.declaration;
    options.output = out;
    result = d.app->renderScanline(d.scene, options, output);
  }

  for (const auto& cell : result.stats.leakedCells)
    std::fprintf(stderr, "quorvane: warning: the shader left memory allocated: %s\n", cell.c_str());

  // A renderer that does not count its samples reports 0 rays, so the first test keeps it from
  // warning about an empty view.
  if (result.stats.primaryRays > 0 && result.stats.primaryHits == 0)
    std::fprintf(stderr, "quorvane: warning: nothing of the scene is in view of camera %s\n",
                 quotedName(result.stats.camera.source).c_str());

  RenderOutcome outcome;
  outcome.layers = static_cast<int>(result.images.size());
  // The size must be read before the images are moved into the outcome further down.
  if (!result.images.empty()) {
    outcome.width = result.images.front().width;
    outcome.height = result.images.front().height;
  }
  outcome.samplesPerPixel = job.samples;
  outcome.samples = result.stats.primaryRays;
  outcome.seconds = result.stats.seconds;
  outcome.threads = result.stats.threads;
  // If loading took 2.5 seconds, three successful frames report 2.5, 0 and 0, so adding them up
  // counts the load once.
  outcome.loadSeconds = d.first ? d.loadSeconds : 0;
  outcome.files = out.elementFiles.empty() ? std::vector<fs::path>{output} : out.elementFiles;
  if (job.keepImages) outcome.images = std::move(result.images);
  outcome.load = d.scene.loadStats();
  outcome.writeSeconds = result.timings.exrWrite;
  // Cleared only at the end: a frame that throws leaves the load time to be reported by the next
  // one that succeeds.
  d.first = false;
  return outcome;
}

SceneFileContents readSceneFile(const fs::path& plugin, const fs::path& file) {
  max::Application app(plugin);
  app.loadScene(file);
  SceneFileContents contents;
  // Disabled elements are included here, with their flag, unlike in the list LoadedRender makes
  // for rendering.
  for (int i = 0; i < app.elementCount(); ++i) {
    SavedElement e;
    const max::ClassInfo& cls = app.elementClass(i);
    e.classIdA = cls.classIdA;
    e.classIdB = cls.classIdB;
    e.name = app.elementName(i);
    e.enabled = app.elementEnabled(i);
    e.filter = app.elementFilter(i);
    e.bitmap = app.elementBitmap(i);
    // The groups are a local copy, so their vectors can be moved into the result.
    max::Application::SettingGroups groups = app.elementSettingGroups(i);
    e.ints = std::move(groups.ints);
    e.floats = std::move(groups.floats);
    e.bools = std::move(groups.bools);
    contents.elements.push_back(std::move(e));
  }
  for (const auto& k : app.keptElements()) contents.kept.emplace_back(k.classIdA, k.classIdB);
  return contents;
}

}  // namespace quorvane::cli
