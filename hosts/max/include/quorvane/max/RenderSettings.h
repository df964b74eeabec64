// The render settings a scene file keeps beside its element list, as the application host
// reads and writes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace quorvane::max {

/// The size, samples and renderer a scene was set up to render with; each is absent when the
/// scene does not set it. The host keeps them as read: their ranges are the renderer's to check.
struct SceneRenderSettings {
  std::optional<std::int32_t> width, height;  ///< pixels
  std::optional<std::int32_t> samples;        ///< per pixel
  std::optional<std::string> renderer;        ///< the renderer's name, "mentalray", "scanline"
  bool empty() const { return !width && !height && !samples && !renderer; }
  bool operator==(const SceneRenderSettings&) const = default;
};

/// The longest renderer name a scene file may hold.
inline constexpr std::size_t kMaxRendererNameBytes = 64;

}  // namespace quorvane::max
