// Draws an element's rollouts as the render-elements panel shows them, into a PNG picture.
#pragma once

#include <quorvane/max/Application.h>

#include <filesystem>
#include <vector>

namespace quorvane::cli {

/// The rollouts one under the other, each under a title bar, on the panel's face: what each
/// rollout painted itself (the banner, pixel for pixel), with its controls drawn as boxes and
/// their texts in a font found through fontconfig. Written beside `png` and moved over it.
/// Throws CommandError naming the file or the font on failure.
void writeRolloutPicture(const std::vector<max::RolloutView>& rollouts, const std::filesystem::path& png);

}  // namespace quorvane::cli
