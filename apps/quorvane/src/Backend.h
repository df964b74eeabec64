// The command line's way into the system: the application host, which loads
// the plug-in, creates and names the elements through their class
// descriptors, and renders them through the renderer host.
#pragma once

#include "ElementCatalog.h"
#include "RenderSetup.h"

#include <quorvane/mentalray/RenderPlan.h>
#include <quorvane/mentalray/Renderer.h>
#include <quorvane/scene/Scene.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::max {
class Application;
}

namespace quorvane::cli {

/// Puts the elements into the application's render-element list the way a user does: each
/// is created through its class descriptor, named, switched on or off, its filter set, and
/// then given its settings through its rollouts. Returns their indices in the list. Throws the
/// application's HostError naming the element and the key for a setting the element does not take.
std::vector<int> addElements(max::Application& app, const std::vector<ElementRequest>& elements);

struct RuntimePaths {
  std::filesystem::path plugin, shaderLibrary, declaration;
};

/// The element classes of the plug-in, in the order of its class descriptors.
/// Throws HostError naming the plug-in when it cannot be loaded, CommandError when it offers none.
std::vector<ElementClass> loadElementClasses(const std::filesystem::path& plugin);

/// An enabled element as its files are named: its name, the layer it writes and its own output
/// file (its bitmap, as the setup or the scene file gives it; empty when it has none).
struct ElementOutput {
  std::string name, layer, bitmap;
};

struct RenderJob {
  std::filesystem::path scene;
  std::filesystem::path output;
  RuntimePaths paths;
  std::vector<ElementRequest> elements;  ///< classes from the catalog of `paths.plugin`
  /// A saved scene file (.qscene) whose elements are rendered instead of `elements`.
  std::optional<std::filesystem::path> sceneFile;
  /// Settings the scene file's elements get once loaded (--set), by their place in its list.
  std::vector<std::vector<SettingRequest>> sceneFileSettings;
  RendererKind renderer = RendererKind::MentalRay;
  /// The image size; without a width, the height and the camera's aspect give it (640 without either).
  std::optional<int> width, height;
  int samples = 1;
  int threads = 0;
  std::optional<double> frame;
  std::optional<double> framesPerSecond;  ///< none: the scene file's own rate, else 30
  std::optional<std::string> animation;   ///< the animation that plays, by name or index; none: the first
  std::optional<CameraRequest> camera;
  std::string cameraOrigin;  ///< where the camera was asked for, for messages ("--camera")
  std::function<void(double)> progress;

  // How the files are written.
  mentalray::ExrCompression compression = mentalray::ExrCompression::Zips;
  bool halfData = false;  ///< Normal and Curvature as half floats
  bool split = false;     ///< one file per element beside the output, named after both
  /// How the layers are named (--layer-names); the split files hold plain R, G, B, A.
  mentalray::ExrLayerNaming layerNaming = mentalray::ExrLayerNaming::Element;
  std::optional<mentalray::PixelRegion> region;
  bool keepImages = false;  ///< hand the rendered images back (previews)
  /// Sees the enabled elements once they are made, before the scene loads, so that the names of
  /// their files are checked before anything else is done. Throws CommandError.
  std::function<void(const std::vector<ElementOutput>&)> checkElements;
};

/// The largest image side the command line renders, given or derived from the camera: the
/// renderer's.
using mentalray::kMaxImageSide;
using mentalray::kMaxSamplesPerPixel;

struct RenderOutcome {
  int width = 0, height = 0, samplesPerPixel = 1;
  int layers = 0;
  double seconds = 0;         ///< the render itself
  int threads = 0;            ///< render threads the render ran on; 0 when the renderer does not say
  std::uint64_t samples = 0;  ///< primary samples taken; 0 when the renderer does not count them
  double loadSeconds = 0;     ///< loading the plug-in and the scene (the first frame rendered only)
  std::vector<std::filesystem::path> files;  ///< the files written
  std::vector<mentalray::Image> images;      ///< when the job keeps them
  scene::LoadStats load;                     ///< the scene's read, conversion and BVH
  double writeSeconds = 0;                   ///< the output file
};

/// Opens the element's rollouts as the panel shows them, with its settings, and draws them
/// into `png`. Throws a quorvane::Error naming the element or the file.
void drawRollouts(const std::filesystem::path& plugin, const ElementRequest& element,
                  const std::filesystem::path& png);

/// A render job's plug-in, scene and elements, loaded once and rendered at one frame after another:
/// only the scene's animated transforms change between frames.
class LoadedRender {
 public:
  /// Loads the plug-in and the scene (at `firstFrame`, or the job's frame) and creates the elements.
  /// Throws a quorvane::Error (the command line's, the application's or the scene's) naming the
  /// file, element or option.
  explicit LoadedRender(const RenderJob& job, std::optional<double> firstFrame = std::nullopt);
  ~LoadedRender();
  LoadedRender(const LoadedRender&) = delete;
  LoadedRender& operator=(const LoadedRender&) = delete;

  /// The layers of the enabled elements, in list order.
  const std::vector<std::string>& layerNames() const;
  /// The enabled elements' own output files (their bitmaps), in the same order; empty where none.
  const std::vector<std::string>& elementBitmaps() const;
  /// What the scene offers, a line each: its cameras (projection, animated or still, the one that
  /// renders), its animations (index, name, first and last frame, the one that plays) and the
  /// frame rate with where it comes from.
  std::vector<std::string> sceneSummary() const;
  /// Renders one frame and writes `output`, or, when the job splits, `elementFiles` (one per
  /// layer). A failure leaves every file as it was and the scene ready for the next frame.
  /// Throws the application's HostError (or what it passes on from the renderer or the scene).
  RenderOutcome renderFrame(std::optional<double> frame, const std::filesystem::path& output,
                            const std::vector<std::filesystem::path>& elementFiles = {});

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// One element of a scene file, as the plug-in reads it back.
struct SavedElement {
  std::uint32_t classIdA = 0, classIdB = 0;
  std::string name;
  bool enabled = true, filter = false;
  std::string bitmap;  ///< the element's own output file; empty when it has none
  /// The typed settings as the element writes them: integers, floats, booleans.
  std::vector<std::int32_t> ints;
  std::vector<float> floats;
  std::vector<std::uint8_t> bools;
};

struct SceneFileContents {
  std::vector<SavedElement> elements;
  /// Elements of classes the plug-in does not offer, kept in the file: their class identifiers.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> kept;
};

/// Loads a scene file's elements through the plug-in. Throws HostError naming the file.
SceneFileContents readSceneFile(const std::filesystem::path& plugin, const std::filesystem::path& file);

}  // namespace quorvane::cli
