// The application host's scene file (.qscene): a header with a magic and a format version,
// then the render-element list as chunks. Each element holds its class identifier, its
// references (the targets' classes and their own chunks, as the host saves them) and then the
// element's own chunks through its Save. An element of a class that no loaded plug-in offers
// is kept as the bytes it was read from and written back as they were.
//
// After the list may come the scene's render settings (image size, samples, renderer), one
// chunk of small chunks, each written only when the scene sets it. A reader skips top-level
// chunks it does not know, so files with the settings load in readers that predate them.
#pragma once

#include <max.h>
#include <quorvane/Error.h>
#include <quorvane/max/RenderSettings.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvane::max {

/// What identifies the file: eight bytes, then a 32-bit format version.
inline constexpr char kSceneMagic[8] = {'Q', 'V', 'S', 'C', 'E', 'N', 'E', '\x1a'};
inline constexpr std::uint32_t kSceneFormatVersion = 1;

/// A scene file that cannot be read or written; the message names the file and what was wrong.
class SceneFileError : public quorvane::Error {
 public:
  using quorvane::Error::Error;
};

/// One entry of the render-element list in a scene file.
struct SceneElement {
  std::uint32_t superClassId = 0, classIdA = 0, classIdB = 0;
  /// The element, when its class was found; the caller owns it (DeleteThis).
  IRenderElement* element = nullptr;
  /// The chunks of an element of an unknown class, exactly as read.
  std::vector<std::uint8_t> kept;
};

/// Finds the class descriptor of a class; null when no plug-in offers it.
using ClassLookup = std::function<ClassDesc*(SClass_ID superClassId, Class_ID classId)>;

/// Reads the render-element list of a scene file's bytes: creates each known element through
/// its class descriptor (Create with loading set), restores its references, then calls its
/// Load. `source` names the file in messages. On any failure every element made so far is
/// deleted and SceneFileError says which element and what was wrong. The render settings go
/// into `settings` when it is given (all absent when the file holds none).
std::vector<SceneElement> readScene(std::span<const std::uint8_t> bytes, const ClassLookup& lookup,
                                    const std::string& source, SceneRenderSettings* settings = nullptr);

/// Reads a whole file (refusing anything but a regular file, and one larger than 64 MiB) and
/// then readScene.
std::vector<SceneElement> loadSceneFile(const std::filesystem::path& file, const ClassLookup& lookup,
                                        SceneRenderSettings* settings = nullptr);

/// Writes the list into `writer` (the header included), then the render settings unless they
/// are all absent. False on the first failed write, with `what` saying which element was being
/// written.
bool writeScene(ISave& writer, std::span<const SceneElement> elements, std::string& what,
                const SceneRenderSettings& settings = {});

/// Writes the list to `file` through a temporary file beside it, flushed and then moved over
/// the old one; a failure removes the temporary file, leaves `file` as it was and throws
/// SceneFileError naming the file and the reason. Only a regular file is replaced: a FIFO, a
/// device or a directory at `file` is refused; a symbolic link there is replaced itself, never
/// what it leads to.
void saveSceneFile(const std::filesystem::path& file, std::span<const SceneElement> elements,
                   const SceneRenderSettings& settings = {});

}  // namespace quorvane::max
