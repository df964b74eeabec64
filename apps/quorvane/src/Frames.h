// Frame ranges, frame-numbered and per-element output names, regions and codecs as the command
// line takes them.
#pragma once

#include <quorvane/mentalray/Renderer.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::cli {

/// A range of frames: FIRST to LAST in steps of STEP, LAST not before FIRST, STEP 1 or more.
struct FrameRange {
  int first = 0, last = 0, step = 1;
  /// How many frames it holds (at least 1).
  std::size_t count() const;
};

/// The most frames one range may hold.
inline constexpr std::size_t kMaxFramesInRange = 1000000;

/// One range: "FIRST..LAST[:STEP]", "FIRST-LAST[:STEP]" or a single frame "F": whole frames from
/// -2147483648 to 2147483647, LAST not before FIRST, STEP 1 or more, at most kMaxFramesInRange
/// frames. Throws UsageError naming `what` for anything else (an empty or reversed range, a
/// number out of range included). A list (as parseFrameList takes it) is taken when its frames
/// are one rising range at one step ("1,3,5" is 1..5:2), and refused otherwise.
FrameRange parseFrameSpan(const std::string& text, const std::string& what);
/// A list of frames and ranges, comma-separated ("1,3,5-10,20..40:5"), each item as
/// parseFrameSpan takes it, in the order given. A frame listed twice, an empty item, or more
/// than kMaxFramesInRange frames in all is refused with UsageError naming `what`.
std::vector<FrameRange> parseFrameList(const std::string& text, const std::string& what);
/// The frames of parseFrameList's list, in order.
std::vector<int> parseFrameRange(const std::string& text, const std::string& what);

/// Refuses (UsageError naming `what` and the name) an output name that does not end in ".exr",
/// in any case: what is written there is an OpenEXR file whatever it is called.
void requireExrName(const std::string& name, const std::string& what);

/// The frame number zero-padded to at least `width` digits, the sign of a negative frame before
/// the digits (7 and 4 -> "0007", -7 and 4 -> "-0007", 12345 and 2 -> "12345").
std::string frameDigits(int frame, std::size_t width);

/// Whether a file name holds '#' frame padding.
bool hasFramePadding(const std::filesystem::path& file);
/// The name with its last run of '#' replaced by the frame number, zero-padded to the run's
/// length, however long the run ("passes.####.exr", 7 -> "passes.0007.exr"; negative frames keep
/// their sign; a number with more digits than the run keeps them all).
std::filesystem::path expandFramePadding(const std::filesystem::path& file, int frame);

/// The file of one frame: its '#' padding expanded, or, for a name without padding, the frame
/// number in four digits before the extension, as 3ds Max numbers an element's frames
/// ("uvw.exr", 7 -> "uvw0007.exr").
std::filesystem::path frameFile(const std::filesystem::path& file, int frame);

/// Whether the file of a frame is finished: a regular file that OpenEXR opens, whose header
/// reads and whose chunk table is complete (OpenEXR's isComplete), and every chunk of which is
/// there whole, its leader and all its bytes inside the file. An empty, truncated or half-written
/// file, or anything but a scan-line OpenEXR file (which is what renders write), is not.
bool isFinishedFrame(const std::filesystem::path& file);

/// The file of one element beside an output, as 3ds Max names render element files: the
/// output's name, '_', the element's name made safe for a file name, then the frame number and the
/// extension ("passes.####.exr" and "World Position" -> "passes_WorldPosition.####.exr").
std::filesystem::path elementFile(const std::filesystem::path& output, const std::string& elementName);

/// "x0,y0,x1,y1": columns x0 to x1 - 1 and rows y0 to y1 - 1 from the top. Throws UsageError
/// naming `what` when it does not parse or is empty.
mentalray::PixelRegion parseRegion(const std::string& text, const std::string& what);

/// zips (default), zip, piz, rle, none. The lossy codecs are refused with the reason.
mentalray::ExrCompression parseCompression(const std::string& text, const std::string& what);
const char* compressionName(mentalray::ExrCompression c);

}  // namespace quorvane::cli
