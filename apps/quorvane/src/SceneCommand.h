// `quorvane scene SCENE [--json]`: what a scene file holds, read as a render reads it, before
// anything is rendered: its format, cameras, animations and frame rate, units, objects with
// their triangles and UV sets, bounds, and what the import put right.
#pragma once

#include "Subcommand.h"

#include <quorvane/scene/Scene.h>

#include <filesystem>
#include <string>

namespace quorvane::cli {

/// The format a scene file is read as, by its extension: "glTF 2.0", "glTF 2.0 binary", "FBX",
/// "OBJ", "3DS", or the extension itself for anything else the importer reads.
std::string sceneFormatName(const std::filesystem::path& file);

/// The scene as aligned text, a heading and its value per line, one line per camera, animation,
/// object and warning; names in quotes, with control characters escaped.
std::string describeSceneText(const std::filesystem::path& file, const scene::Scene& scene);
/// The same as one JSON object (names escaped, bytes that are not UTF-8 replaced).
std::string describeSceneJson(const std::filesystem::path& file, const scene::Scene& scene);

Subcommand addSceneCommand(CLI::App& app);

}  // namespace quorvane::cli
