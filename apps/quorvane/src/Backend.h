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

namespace quorvane::max {
class Application;
}

namespace quorvane::cli {

/// Puts the elements into the application's render-element list the way a user does: each
/// is created through its class descriptor, named, switched on or off, its filter set, and
/// then given its settings through its rollouts. Returns their indices in the list. Throws
/// CommandError naming the element and the key for a setting the element does not take.
std::vector<int> addElements(max::Application& app, const std::vector<ElementRequest>& elements);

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
  /// A saved scene file (.qscene) whose elements are rendered instead of `elements`.
  std::optional<std::filesystem::path> sceneFile;
  RendererKind renderer = RendererKind::MentalRay;
  std::optional<int> width, height;
  int samples = 1;
  int threads = 0;
  std::optional<double> frame;
  std::optional<CameraRequest> camera;
  std::function<void(double)> progress;
};

struct RenderOutcome {
  int width = 0, height = 0, samplesPerPixel = 1;
  int layers = 0;
  double seconds = 0;         ///< the render itself
  std::uint64_t samples = 0;  ///< primary samples taken; 0 when the renderer does not count them
};

/// Opens the element's rollouts as the panel shows them, with its settings, and draws them
/// into `png`. Throws CommandError naming the element or the file.
void drawRollouts(const std::filesystem::path& plugin, const ElementRequest& element,
                  const std::filesystem::path& png);

/// Renders the job and writes the output file. Everything is rendered before the file is
/// written, and the file is written beside the target and then moved over it, so a failure
/// leaves an existing file as it was. Throws CommandError naming the file, element or option.
RenderOutcome render(const RenderJob& job);

/// Creates the elements the way render does and saves them as a scene file (.qscene), which
/// replaces `output` only once it is complete. Throws CommandError naming the file.
void saveSceneFile(const std::filesystem::path& plugin, const std::vector<ElementRequest>& elements,
                   const std::filesystem::path& output);

/// One element of a scene file, as the plug-in reads it back.
struct SavedElement {
  std::uint32_t classIdA = 0, classIdB = 0;
  std::string name;
  bool enabled = true, filter = false;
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

/// Loads a scene file's elements through the plug-in. Throws CommandError naming the file.
SceneFileContents readSceneFile(const std::filesystem::path& plugin, const std::filesystem::path& file);

}  // namespace quorvane::cli
