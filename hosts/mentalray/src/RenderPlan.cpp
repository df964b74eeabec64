// The option check, the view and the sample plan of a render: what both render paths derive
// the same way from a scene and the options before anything is traced.
#include <quorvane/mentalray/RenderPlan.h>

#include <cmath>
#include <string>

namespace quorvane::mentalray {

namespace {

/// "<what> <value> must be 1 to <most><tail>".
std::string outOfRange(const char* what, int value, int most, const char* tail = "") {
  return std::string(what)
      .append(" ")
      .append(std::to_string(value))
      .append(" must be 1 to ")
      .append(std::to_string(most))
      .append(tail);
}

/// The camera, checked, a fault of it as a RenderError.
scene::Camera checked(scene::Camera camera) {
  try {
    camera.check();
  } catch (const scene::SceneError& e) {
    throw RenderError(e.what());
  }
  return camera;
}

}  // namespace

// Stops at the first option out of range, so one RenderError names one fault even when several are
// wrong.
void checkRenderOptions(const RenderOptions& options) {
  if (options.width <= 0 || options.width > kMaxImageSide)
    throw RenderError(outOfRange("width", options.width, kMaxImageSide));
  // Zero passes here, unlike for the width, because renderView then derives the height from the
  // camera's aspect.
  if (options.height < 0 || options.height > kMaxImageSide)
    throw RenderError(outOfRange("height", options.height, kMaxImageSide, " (0: from the camera)"));
  if (options.samplesPerPixel < 1 || options.samplesPerPixel > kMaxSamplesPerPixel)
    throw RenderError(outOfRange("samples per pixel", options.samplesPerPixel, kMaxSamplesPerPixel));
  if (options.threads < 0)
    throw RenderError("threads " + std::to_string(options.threads) + " must be 0 or more");
  if (options.tileSize < 1) throw RenderError("tile size must be 1 or more");
}

// Changes the scene it is given: a requested frame stays set after the return. The width is used
// as it comes, so checkRenderOptions has to run first.
RenderView renderView(scene::Scene& scene, const RenderOptions& options) {
  RenderView view;
  try {
    if (options.frame) scene.setFrame(*options.frame);
  } catch (const scene::SceneError& e) {
    throw RenderError(e.what());
  }
  try {
    view.camera = scene.camera(options.camera);
  } catch (const scene::SceneError& e) {
    throw RenderError(e.what());
  }
  // Checked before its aspect is used to derive a height.
  view.camera = checked(view.camera);
  view.width = options.width;
  view.height =
      options.height > 0 ? options.height : imageHeight(view.width, view.camera.aspect, kMaxImageSide);
  // The aspect now follows the whole-pixel size, so an explicit height overrides the camera's own:
  // 1200 by 500 gives 2.4. The changed camera is then checked again.
  view.camera.aspect = static_cast<double>(view.width) / view.height;
  view.camera = checked(view.camera);

  view.region = {0, 0, view.width, view.height};
  if (options.region) {
    const PixelRegion& r = *options.region;
    // x1 and y1 are exclusive ends: on a 640x480 image, 640 and 480 are still accepted.
    if (r.x0 < 0 || r.y0 < 0 || r.x1 > view.width || r.y1 > view.height || r.width() <= 0 || r.height() <= 0)
      throw RenderError("region " + std::to_string(r.x0) + "," + std::to_string(r.y0) + "," +
                        std::to_string(r.x1) + "," + std::to_string(r.y1) + " is not a part of the " +
                        std::to_string(view.width) + "x" + std::to_string(view.height) + " image");
    view.region = r;
  }
  return view;
}

SamplePlan samplePlan(int samplesPerPixel, bool centreWanted) {
  if (samplesPerPixel < 1)
    throw RenderError("samples per pixel " + std::to_string(samplesPerPixel) + " must be 1 or more");
  SamplePlan plan;
  const int spp = samplesPerPixel;
  // Finds the largest divisor not above the square root, for the squarest full grid: 12 starts at
  // 3 and gives 3 columns by 4 rows, while 7 falls to 1 by 7. The loop ends at 1 at the latest.
  int nx = static_cast<int>(std::sqrt(static_cast<double>(spp)));
  while (spp % nx != 0) --nx;
  const int ny = spp / nx;
  plan.samples = spp;
  plan.columns = nx;
  plan.rows = ny;
  // One slot beyond the grid holds the pixel centre.
  plan.offsets.resize(static_cast<std::size_t>(spp) + 1);
  int nearest = -1;
  for (int s = 0; s < spp; ++s) {
    plan.offsets[s] = {(static_cast<float>(s % nx) + 0.5f) / nx, (static_cast<float>(s / nx) + 0.5f) / ny};
    // Exact comparison works because the middle cell of an odd count gives exactly one half, as
    // 1.5 / 3 does. Only a grid odd both ways has such a sample: with 9, it is s = 4.
    if (plan.offsets[s][0] == 0.5f && plan.offsets[s][1] == 0.5f) nearest = s;
  }
  plan.offsets[spp] = {0.5f, 0.5f};
  plan.centreRay = nearest < 0 && centreWanted;
  // With 4 samples nearest is 4, the extra slot, even if centreWanted is false; raysPerPixel then
  // stays 4 and does not count that slot.
  plan.nearest = nearest < 0 ? spp : nearest;
  plan.raysPerPixel = plan.centreRay ? spp + 1 : spp;
  return plan;
}

}  // namespace quorvane::mentalray
