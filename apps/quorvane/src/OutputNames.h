// Where the files of a render go, decided for the whole render before anything renders: the
// output, the --split files named after the elements, the elements' own files (their bitmaps,
// from a setup or a scene file) and the previews with their contact sheet.
//
// A bitmap is a name that came with a file, not from the command line, so it is placed the way
// the command line allows:
//
//   - a relative bitmap is resolved against the output's folder (or --bitmap-root DIR) and must
//     stay under it once '..' and every symbolic link of its folders are resolved;
//   - an absolute bitmap is taken where it lies under that folder too, anywhere else only with
//     --allow-absolute-bitmaps;
//   - a bitmap holding a control character, naming a folder, or with a file name longer than the
//     file system holds is refused.
//
// Two files of the render that are one file (the same name in the same folder, as the file
// system resolves it, at any frame of the range) are refused, naming both.
#pragma once

#include "Backend.h"
#include "FrameRun.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::cli {

/// A name or path for a message, in single quotes: control characters and bytes that are not
/// UTF-8 are written as escapes ("\n", "\x8f"), so the message stays one readable line.
std::string quotedName(std::string_view text);

/// Where bitmaps are resolved: the output's folder or --bitmap-root, as the file system resolves
/// it, and whether an absolute bitmap may lie outside it.
struct BitmapPolicy {
  std::filesystem::path root;
  bool fromOption = false;  ///< the root is --bitmap-root's
  bool allowAbsolute = false;
};

/// Checks --bitmap-root and --allow-absolute-bitmaps before anything is loaded: both only with
/// --split, the root a folder that exists. Throws UsageError or CommandError.
void checkBitmapOptions(const OutputRequest& request);

/// The policy of a render writing `output`. Throws CommandError for a root that does not resolve.
BitmapPolicy bitmapPolicy(const std::filesystem::path& output, const OutputRequest& request);

/// The file an element's bitmap names: its folder resolved, the file name as given. Throws
/// CommandError naming the element and the bitmap when the policy does not allow it.
std::filesystem::path resolveBitmap(const std::string& bitmap, const std::string& element,
                                    const BitmapPolicy& policy);

/// The files of one render, frame by frame, checked together.
class OutputNames {
 public:
  /// Resolves and checks the files of the plan's frames for the enabled elements. Throws
  /// CommandError naming the element, its bitmap and the other element for any name refused.
  OutputNames(const FramePlan& plan, const OutputRequest& request,
              const std::vector<ElementOutput>& elements);

  /// The --split files of frame `index` of the plan, one per element in order: the element's
  /// bitmap (resolved, its frame numbered as 3ds Max numbers it) or the name beside the output.
  std::vector<std::filesystem::path> elementFiles(std::size_t index) const;

 private:
  std::filesystem::path elementFile(std::size_t element, std::size_t index) const;

  const FramePlan& plan_;
  std::vector<std::string> layers_;
  std::vector<std::filesystem::path> bitmaps_;  ///< resolved; empty where the element has none
};

}  // namespace quorvane::cli
