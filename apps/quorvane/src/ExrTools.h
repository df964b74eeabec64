// Commands that read the files a render wrote: `quorvane info` prints a file's header readably,
// `quorvane merge` joins the region renders of one frame into one file.
#pragma once

#include "Subcommand.h"

#include <filesystem>
#include <string>
#include <vector>

namespace quorvane::cli {

/// The header of an EXR as text: size, windows, codec, standard attributes, then every layer with
/// its channels and its "quorvane/<layer>/..." description. Throws CommandError naming the file.
std::string describeExrFile(const std::filesystem::path& file);

/// Joins crops of one frame (same display window, channels and layer descriptions) into one file
/// whose data window is the whole frame. Refuses parts that overlap, leave a gap, or do not match.
/// Written beside `output` and renamed over it. Throws CommandError naming the part.
void mergeExrParts(const std::filesystem::path& output, const std::vector<std::filesystem::path>& parts);

/// `quorvane info FILE.exr` and `quorvane merge OUT.exr PART...`.
Subcommand addInfoCommand(CLI::App& app);
Subcommand addMergeCommand(CLI::App& app);

}  // namespace quorvane::cli
