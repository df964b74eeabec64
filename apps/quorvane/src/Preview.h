// Previews of a render: one 8-bit PNG per layer, mapped for viewing, the mapping written into the
// PNG's text, and a labelled contact sheet of all layers.
#pragma once

#include <quorvane/mentalray/Renderer.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::cli {

/// How one layer is mapped onto 0..1 for viewing: per channel, v' = clamp(base + (v - offset) * scale).
struct PreviewMapping {
  float offset[3] = {0, 0, 0};
  float scale[3] = {1, 1, 1};
  float base[3] = {0, 0, 0};
  bool normalised = false;  ///< from the layer's own range over the frame
  std::string text;         ///< what the PNG's text says of the mapping
  std::string range;        ///< the values black and white stand for, one short line
};

/// The mapping of a layer, by its own encoding: data in 0..1 as it is (clamped); raw normals as
/// (n + 1) / 2; raw positions and velocities per channel from the 1st to the 99th percentile of the
/// pixels that show a surface, a channel constant there (within rounding) mid-grey; thickness from 0
/// to its 99th percentile, in its metric (scene units or a fraction of maxDepth).
PreviewMapping previewMapping(const mentalray::Image& image);

/// The code points of UTF-8 text, each byte that begins no well-formed sequence as U+FFFD.
std::u32string utf8CodePoints(std::string_view text);

/// The file name of a layer's preview: the layer with every character but letters, digits, '-'
/// and '_' made '_', the frame number of a range, ".png" ("Quorvane_Normal.0007.png").
std::string previewFileName(const std::string& layer, std::optional<double> frame);
/// The file name of the contact sheet: "contact_sheet[.<frame>].png".
std::string contactSheetFileName(std::optional<double> frame);

/// Writes "<dir>/<layer>[.<frame>].png" for every image and "<dir>/contact_sheet[.<frame>].png".
/// Creates the folder. Throws CommandError naming the file.
void writePreviews(const std::filesystem::path& dir, const std::vector<mentalray::Image>& images,
                   std::optional<double> frame);

}  // namespace quorvane::cli
