// The render command's output side: frame ranges, codecs, half layers, one file per element,
// regions, previews, and the loop that renders a range of frames from one loaded scene.
#pragma once

#include "Backend.h"

#include <CLI/CLI.hpp>

#include <optional>
#include <string>
#include <vector>

namespace quorvane::cli {

struct OutputRequest {
  std::optional<std::string> frames;       ///< -f FIRST..LAST[:STEP] or a list 1,3,5-10
  std::optional<std::string> compression;  ///< --compression
  std::optional<std::string> region;       ///< --region x0,y0,x1,y1
  std::optional<std::string> preview;      ///< --preview DIR
  std::optional<std::string> bitmapRoot;   ///< --bitmap-root DIR: the folder bitmaps resolve in
  bool allowAbsoluteBitmaps = false;       ///< --allow-absolute-bitmaps
  bool half = false;
  bool split = false;
  bool skipExisting = false;
  bool stats = false;  ///< --stats: where each frame's time went
};

void addOutputOptions(CLI::App& command, OutputRequest& request);

/// The frames to render, each with its output name.
struct FramePlan {
  bool range = false;             ///< from -f: the output name carries the frame number
  std::filesystem::path pattern;  ///< the output as given, '#' padding and all
  std::vector<std::optional<double>> frames;
  std::vector<std::filesystem::path> outputs;
};

/// Checks the request against the output name and the --frame option, before anything is loaded:
/// a frame range, its '#' padding, the codec and the region. Throws UsageError.
FramePlan planFrames(const std::string& output, const OutputRequest& request, std::optional<double> frame);

/// Fills the job's output fields from the request (after planFrames has checked it).
void applyOutputRequest(RenderJob& job, const OutputRequest& request);

/// Renders the plan's frames from one loaded scene: every frame is written on its own, a failed frame
/// (whatever failed it) is reported and the others still rendered. Returns the exit status; throws
/// the failure when nothing can be rendered at all (plug-in, scene) or the only frame fails.
int runFrames(RenderJob& job, const FramePlan& plan, const OutputRequest& request, bool quiet);

}  // namespace quorvane::cli
