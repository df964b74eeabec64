// The first stages of a render, shared by every render path of the hosts: the check of the
// options, the camera and image size they give for a scene, and where the samples of a pixel lie.
#pragma once

#include <quorvane/mentalray/Renderer.h>

#include <array>
#include <vector>

namespace quorvane::mentalray {

/// Throws RenderError naming the first option out of range: width and an explicit height
/// 1 to kMaxImageSide, samples per pixel 1 to kMaxSamplesPerPixel, threads and tile size.
QUORVANE_MRHOST_API void checkRenderOptions(const RenderOptions& options);

/// The largest number of samples per pixel a render takes.
inline constexpr int kMaxSamplesPerPixel = 4096;

/// What a scene and the options make of the image: the camera at the image's aspect, the full
/// frame's size and the part of it that is rendered.
struct RenderView {
  scene::Camera camera;
  int width = 0, height = 0;
  PixelRegion region;  ///< the whole frame unless the options name a part of it
};

/// Moves the scene to the options' frame, takes its camera with the override, derives the height
/// from the camera's aspect when none is given (imageHeight, bounded by kMaxImageSide), gives the
/// camera the image's aspect and checks the region against the frame. Throws RenderError.
QUORVANE_MRHOST_API RenderView renderView(scene::Scene& scene, const RenderOptions& options);

/// Where the samples of a pixel lie: a grid of `columns` by `rows` strata, each sampled at its
/// centre, `columns` the largest divisor of the count not above its square root. A sample at the
/// pixel centre serves the passes that take one true sample per pixel; a grid with an even side
/// has no stratum there, and then, when such a pass is rendered, one more ray is cast at the
/// centre for it alone.
struct SamplePlan {
  int samples = 1;  ///< the strata, all averaged
  int columns = 1, rows = 1;
  /// Offsets within the pixel (x right, y down, 0..1): the strata row by row, then the centre.
  std::vector<std::array<float, 2>> offsets;
  int nearest = 0;         ///< the offset at the pixel centre: a stratum's, or the last
  bool centreRay = false;  ///< the centre is an extra ray
  int raysPerPixel = 1;    ///< samples, plus one for the extra centre ray
};

/// The plan for `samplesPerPixel` strata (1 or more); `centreWanted`: a pass takes the sample at
/// the pixel centre.
QUORVANE_MRHOST_API SamplePlan samplePlan(int samplesPerPixel, bool centreWanted);

}  // namespace quorvane::mentalray
