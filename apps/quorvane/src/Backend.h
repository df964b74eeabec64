// The command line's way into the system: the application host, which loads
// the plug-in, creates and names the elements through their class
// descriptors, and renders them through the renderer host.
#pragma once

#include "ElementCatalog.h"
#include "RenderSetup.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace quorvane::cli {

struct RuntimePaths {
  std::filesystem::path plugin, shaderLibrary, declaration;
};

/// The element classes of the plug-in, in the order of its class descriptors.
/// Throws CommandError naming the plug-in when it cannot be loaded.
std::vector<ElementClass> loadElementClasses(const std::filesystem::path& plugin);

struct RenderJob {
  std::filesystem::path scene;
  std::filesystem::path output;
  RuntimePaths paths;
  std::vector<ElementRequest> elements;  ///< classes from the catalog of `paths.plugin`
  RendererKind renderer = RendererKind::MentalRay;
  std::optional<int> width, height;
  int samples = 1;
  int threads = 0;
  std::optional<double> frame;
  std::optional<double> framesPerSecond;  ///< none: the scene file's own rate, else 30
  std::optional<CameraRequest> camera;
  std::string cameraOrigin;  ///< where the camera was asked for, for messages ("--camera")
  std::function<void(double)> progress;
};

/// The largest image side the command line renders, given or derived from the camera.
constexpr int kMaxImageSide = 16384;

struct RenderOutcome {
  int width = 0, height = 0, samplesPerPixel = 1;
  int layers = 0;
  double seconds = 0;         ///< the render itself
  std::uint64_t samples = 0;  ///< primary samples taken; 0 when the renderer does not count them
};

/// Renders the job and writes the output file. Everything is rendered before the file is
/// written, and the file is written beside the target and then moved over it, so a failure
/// leaves an existing file as it was. Throws CommandError naming the file, element or option.
RenderOutcome render(const RenderJob& job);

}  // namespace quorvane::cli
