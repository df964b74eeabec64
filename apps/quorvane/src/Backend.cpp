#include "Backend.h"

#include "Errors.h"

#include <quorvane/max/Application.h>
#include <quorvane/mentalray/Renderer.h>
#include <quorvane/scene/Scene.h>

#include <cstdio>

namespace quorvane::cli {

namespace {

namespace fs = std::filesystem;

scene::Vec3 toVec3(const std::array<double, 3>& v) {
  return {static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2])};
}

// The renderer's and the shader's messages: warnings and worse reach the user, the rest is
// the renderer's chatter.
void routeRendererMessages() {
  mentalray::setLogHandler([](mentalray::LogLevel level, std::string_view text) {
    if (level < mentalray::LogLevel::Warning) return;
    std::fprintf(stderr, "quorvane: renderer %s: %.*s\n", mentalray::logLevelName(level),
                 static_cast<int>(text.size()), text.data());
  });
}

scene::CameraOverride cameraOverride(const RenderJob& job, const scene::Scene& scene) {
  scene::CameraOverride override;
  if (job.camera) {
    const CameraRequest& camera = *job.camera;
    if (camera.sceneCameraName) {
      const std::string& name = *camera.sceneCameraName;
      if (!scene.hasFileCamera())
        throw CommandError(job.scene.string() + ": no camera named '" + name + "' (the scene has no camera)");
      if (scene.camera().source != name)
        throw CommandError(job.scene.string() + ": no camera named '" + name + "' (the scene's camera is '" +
                           scene.camera().source + "')");
    } else {
      override.position = toVec3(*camera.position);
      override.target = toVec3(*camera.target);
      if (camera.yfovDegrees) override.yfovDegrees = *camera.yfovDegrees;
    }
  }
  // An image of both sizes given keeps its pixels square.
  if (job.width && job.height) override.aspect = static_cast<double>(*job.width) / *job.height;
  return override;
}

/// The camera the render will use, and the image size it gives, before anything is rendered.
void checkCameraAndSize(const RenderJob& job, const scene::Scene& scene, const scene::CameraOverride& override) {
  scene::Camera camera;
  try {
    camera = scene.camera(override);
    camera.check();
  } catch (const scene::SceneError& e) {
    const std::string origin = job.camera && job.camera->position ? job.cameraOrigin + " '" + job.camera->text + "': "
                                                                   : job.scene.string() + ": ";
    throw CommandError(origin + e.what());
  }
  if (!job.height) {
    try {
      (void)mentalray::imageHeight(job.width.value_or(640), camera.aspect, kMaxImageSide);
    } catch (const mentalray::RenderError& e) {
      throw CommandError(job.scene.string() + ": " + e.what() + " with --height");
    }
  }
}

}  // namespace

std::vector<ElementClass> loadElementClasses(const fs::path& plugin) {
  try {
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
  } catch (const max::HostError& e) {
    throw CommandError(e.what());
  }
}

RenderOutcome render(const RenderJob& job) {
  routeRendererMessages();
  try {
    max::Application app(job.paths.plugin);

    scene::LoadOptions load;
    if (job.frame) load.frame = *job.frame;
    load.framesPerSecond = job.framesPerSecond;
    scene::Scene scene = scene::Scene::load(job.scene, load);
    const scene::CameraOverride camera = cameraOverride(job, scene);
    checkCameraAndSize(job, scene, camera);

    // The elements go into the render setup the way a user adds them: created through their
    // class descriptors, then renamed and switched on or off.
    for (const ElementRequest& request : job.elements) {
      const int index = app.addElement(request.cls->index);
      if (request.name) app.setElementName(index, *request.name);
      app.setElementEnabled(index, request.enabled);
    }

    max::RenderResult result;
    if (job.renderer == RendererKind::MentalRay) {
      max::MentalRayOptions options;
      options.shaderLibrary = job.paths.shaderLibrary;
      options.declarationFile = job.paths.declaration;
      options.render.width = job.width.value_or(640);
      options.render.height = job.height.value_or(0);
      options.render.samplesPerPixel = job.samples;
      options.render.threads = job.threads;
      options.render.frame = job.frame;
      options.render.camera = camera;
      options.render.progress = job.progress;
      result = app.renderMentalRay(scene, options, job.output);
    } else {
      max::ScanlineOptions options;
      options.width = job.width.value_or(640);
      options.height = job.height.value_or(0);
      options.samplesPerPixel = job.samples;
      options.threads = job.threads;
      options.frame = job.frame;
      options.camera = camera;
      result = app.renderScanline(scene, options, job.output);
    }

    for (const auto& cell : result.stats.leakedCells)
      std::fprintf(stderr, "quorvane: warning: the shader left memory allocated: %s\n", cell.c_str());

    RenderOutcome outcome;
    outcome.layers = static_cast<int>(result.images.size());
    if (!result.images.empty()) {
      outcome.width = result.images.front().width;
      outcome.height = result.images.front().height;
    }
    outcome.samplesPerPixel = job.samples;
    outcome.samples = result.stats.primaryRays;
    outcome.seconds = result.stats.seconds;
    return outcome;
  } catch (const max::HostError& e) {
    throw CommandError(e.what());
  } catch (const mentalray::RenderError& e) {
    throw CommandError(e.what());
  } catch (const scene::SceneError& e) {
    throw CommandError(e.what());
  }
}

}  // namespace quorvane::cli
