// Frame ranges, frame-numbered and per-element output names, regions and codecs as the command
// line takes them.
#pragma once

#include <quorvane/mentalray/Renderer.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::cli {

/// "FIRST..LAST[:STEP]" or a single frame "F": whole frames, LAST not before FIRST, STEP 1 or more.
/// Throws UsageError naming `what` for anything else (an empty or reversed range included).
std::vector<int> parseFrameRange(const std::string& text, const std::string& what);

/// Whether a file name holds '#' frame padding.
bool hasFramePadding(const std::filesystem::path& file);
/// The name with its run of '#' replaced by the frame number, zero-padded to the run's length
/// ("passes.####.exr", 7 -> "passes.0007.exr"; negative frames keep their sign).
std::filesystem::path expandFramePadding(const std::filesystem::path& file, int frame);

/// The file of one frame: its '#' padding expanded, or, for a name without padding, the frame
/// number in four digits before the extension, as 3ds Max numbers an element's frames
/// ("uvw.exr", 7 -> "uvw0007.exr").
std::filesystem::path frameFile(const std::filesystem::path& file, int frame);

/// The file of one element beside an output, as 3ds Max names render element files: the
/// output's name, '_', the element's name made safe for a file name, then the frame number and the
/// extension ("passes.####.exr" and "World Position" -> "passes_WorldPosition.####.exr").
std::filesystem::path elementFile(const std::filesystem::path& output, const std::string& elementName);

/// "x0,y0,x1,y1": columns x0 to x1 - 1 and rows y0 to y1 - 1 from the top. Throws UsageError
/// naming `what` when it does not parse or is empty.
mentalray::PixelRegion parseRegion(const std::string& text, const std::string& what);

/// zip (default), zips, piz, rle, none. The lossy codecs are refused with the reason.
mentalray::ExrCompression parseCompression(const std::string& text, const std::string& what);
const char* compressionName(mentalray::ExrCompression c);

}  // namespace quorvane::cli
