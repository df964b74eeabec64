/*
 * Describes a scene file on standard output, as aligned text or as one JSON object.
 * addSceneCommand registers the command with its options and returns it with a callback; the
 * callback checks the options and the file, loads the scene once and passes it to one of the two
 * describing functions, whose whole string is then printed. Both describing functions query the
 * loaded scene for the same facts and share the helpers for the format name, the finite test and
 * the rendering camera, so a fact added to one has to be added to the other to keep them alike.
 */
#include "SceneCommand.h"

#include "Errors.h"
#include "OutputNames.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace quorvane::cli {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Six significant digits, for reading only: 29.97 stays 29.97, 1234567 becomes 1.23457e+06. The
// JSON output does not go through here.
std::string number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

// Lower case and without the dot, so "A.GLTF" gives "gltf" and a name without an extension gives
// an empty string. The lambda takes an unsigned char because tolower is undefined for negative
// values other than EOF.
std::string extensionOf(const fs::path& file) {
  std::string ext = file.extension().string();
  if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext;
}

/// The float as the shortest decimal that reads back as it: 0.1, not 0.10000000149011612.
double shortest(float v) {
  // Nine significant digits are enough to tell any two floats apart, so this text is the fallback.
  // The loop returns before it for everything but a NaN, which never compares equal to itself.
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(v));
  // Tries the fewest digits first: 0.1f already reads back from "0.1", while 0.25f gives "0.2" at
  // one digit, fails the comparison and stops at "0.25". The comparison is made as a float, the
  // result is read as a double.
  for (int digits = 1; digits <= 9; ++digits) {
    char shorter[32];
    std::snprintf(shorter, sizeof shorter, "%.*g", digits, static_cast<double>(v));
    if (std::strtof(shorter, nullptr) == v) return std::strtod(shorter, nullptr);
  }
  return std::strtod(text, nullptr);
}

// Callers test the point with finite() first, because JSON has no number for NaN or infinity.
Json pointJson(const scene::Vec3& v) {
  return Json::array({shortest(v.x), shortest(v.y), shortest(v.z)});
}

// One NaN or infinite coordinate is enough to fail. Both describing functions then report no
// bounds instead of a meaningless box.
bool finite(const scene::Vec3& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

std::string pointText(const scene::Vec3& v) {
  return "(" + number(v.x) + ", " + number(v.y) + ", " + number(v.z) + ")";
}

/// Where the frame rate comes from, in words.
std::string rateSource(const fs::path& file, const std::string& source) {
  if (source == "file") return "the file's";
  if (source == "format") return "the " + sceneFormatName(file) + " format's own; the file states none";
  if (source == "option") return "--fps";
  // Any other source word ends here, so a new one needs its own line above or it is described as
  // the default.
  return "the default; the file states none";
}

/// The name of the file camera that renders: the selected one, as the render would use it.
std::optional<std::string> renderingCamera(const scene::Scene& scene) {
  // Empty when the file's cameras play no part in the render, and then no camera in the list is
  // marked. Otherwise the callers compare this name with the names of the listed cameras.
  if (!scene.hasFileCamera()) return std::nullopt;
  return scene.camera().source;
}

// Only 1 takes the singular: "1 object", but "0 objects" and "2 objects".
std::string plural(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

std::string sceneFormatName(const fs::path& file) {
  const std::string ext = extensionOf(file);
  if (ext == "gltf") return "glTF 2.0";
  if (ext == "glb") return "glTF 2.0 binary";
  if (ext == "fbx" || ext == "obj" || ext == "3ds") {
    std::string upper = ext;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
  }
  return ext.empty() ? "unknown (no extension)" : "." + ext + " (through Assimp)";
}

// Collects all rows first and lays them out at the end, because the column width depends on the
// longest heading. A row with an empty heading belongs to the last row above it that has one, so
// the order of the calls is the order of the output.
std::string describeSceneText(const fs::path& file, const scene::Scene& scene) {
  // A heading and its value, or an indented line under the heading before it.
  std::vector<std::pair<std::string, std::string>> rows;
  const auto row = [&rows](std::string key, std::string value) {
    rows.emplace_back(std::move(key), std::move(value));
  };

  row("scene", quotedName(file.string()));
  row("format", sceneFormatName(file));
  const std::optional<double> metres = scene.metresPerUnit();
  // The singular is for exactly 1: "1 metre per unit", but "0.01 metres per unit".
  row("units", !metres ? "not stated by the file"
                       : number(*metres) + (*metres == 1 ? " metre per unit" : " metres per unit"));
  row("frame rate",
      number(scene.framesPerSecond()) + " fps (" + rateSource(file, scene.frameRateSource()) + ")");

  const std::vector<scene::CameraInfo> cameras = scene.cameras();
  const std::optional<std::string> renders = renderingCamera(scene);
  if (cameras.empty()) {
    row("cameras", "none in the file; a camera framing the scene renders");
  } else {
    row("cameras", std::to_string(cameras.size()));
    // Names need not be unique. Once a camera has matched, later ones of the same name stay
    // unmarked, so at most one line says that it renders.
    bool marked = false;
    for (const scene::CameraInfo& c : cameras) {
      const bool selected = !marked && renders && c.name == *renders;
      marked = marked || selected;
      row("", quotedName(c.name) + " " + (c.orthographic ? "orthographic" : "perspective") + ", " +
                  (c.animated ? "animated" : "still") + (selected ? ", renders" : ""));
    }
  }

  const std::vector<scene::AnimationInfo>& animations = scene.animations();
  row("animations", animations.empty() ? "none" : std::to_string(animations.size()));
  for (std::size_t i = 0; i < animations.size(); ++i) {
    const scene::AnimationInfo& a = animations[i];
    // The index counts from 0, as --animation takes it, so a number read here can be typed back.
    // The cast is there because the scene gives the playing index as a signed int.
    row("", std::to_string(i) + " " + quotedName(a.name) + " frames " + number(a.firstFrame) + " to " +
                number(a.lastFrame) + (static_cast<int>(i) == scene.animationIndex() ? ", plays" : ""));
  }

  const std::vector<scene::Object>& objects = scene.objects();
  row("triangles",
      std::to_string(scene.triangleCount()) + " in " + plural(objects.size(), "object", "objects"));
  row("UV sets", "up to " + std::to_string(scene.maxUvSets()) + " per object");
  const std::array<scene::Vec3, 2> bounds = scene.bounds();
  // A scene without objects has no box, and one bad corner makes the whole box unusable, so either
  // case prints "none".
  row("bounds", objects.empty() || !finite(bounds[0]) || !finite(bounds[1])
                    ? "none"
                    : pointText(bounds[0]) + " to " + pointText(bounds[1]));
  row("objects", objects.empty() ? "none" : std::to_string(objects.size()));
  for (const scene::Object& o : objects) {
    const scene::Geometry& g = o.geometry();
    row("", quotedName(o.name) + " " + plural(g.triangles.size(), "triangle", "triangles") + ", " +
                plural(g.uvSets.size(), "UV set", "UV sets") + (g.colors.empty() ? "" : ", vertex colours") +
                (o.shared ? ", mesh shared with other objects" : "") + (o.animated ? ", animated" : ""));
  }
  const std::vector<std::string>& warnings = scene.warnings();
  row("warnings", warnings.empty() ? "none" : std::to_string(warnings.size()));
  for (const std::string& w : warnings) {
    // The message's own text, kept on its line.
    std::string line = quotedName(w);
    // quotedName is used here for its escaping; the quotes it puts first and last are cut off
    // again. The cut relies on both being there, since substr(1) throws on an empty string.
    row("", line.substr(1, line.size() - 2));
  }

  // The width is the longest heading, so the padding below cannot go under zero. With "animations"
  // as the longest (10), values start after 12 characters: "units" gets 7 spaces, and a row
  // without a heading gets 12 plus 2 more as its indent.
  std::size_t width = 0;
  for (const auto& [key, value] : rows) width = std::max(width, key.size());
  std::string out;
  for (const auto& [key, value] : rows) {
    out.append(key).append(width + 2 - key.size(), ' ');
    if (key.empty()) out.append("  ");
    out.append(value).append("\n");
  }
  return out;
}

// The keys come out in the order they are assigned here, because ordered_json keeps insertion
// order. Values a scene may lack are written as null rather than left out, so a reader finds the
// same keys for every scene.
std::string describeSceneJson(const fs::path& file, const scene::Scene& scene) {
  Json doc;
  doc["scene"] = file.string();
  doc["format"] = sceneFormatName(file);
  const std::optional<double> metres = scene.metresPerUnit();
  doc["metresPerUnit"] = metres ? Json(*metres) : Json(nullptr);
  // A braced list whose items are all pairs starting with a string becomes a JSON object, not an
  // array of arrays.
  doc["frameRate"] = {{"fps", scene.framesPerSecond()}, {"source", scene.frameRateSource()}};

  const std::optional<std::string> renders = renderingCamera(scene);
  Json cameras = Json::array();
  // The same rule as in the text form: the first camera with the rendering name is marked and no
  // later one.
  bool marked = false;
  for (const scene::CameraInfo& c : scene.cameras()) {
    const bool selected = !marked && renders && c.name == *renders;
    marked = marked || selected;
    cameras.push_back({{"name", c.name},
                       {"projection", c.orthographic ? "orthographic" : "perspective"},
                       {"animated", c.animated},
                       {"renders", selected}});
  }
  doc["cameras"] = std::move(cameras);

  Json animations = Json::array();
  const std::vector<scene::AnimationInfo>& list = scene.animations();
  for (std::size_t i = 0; i < list.size(); ++i)
    animations.push_back({{"index", i},
                          {"name", list[i].name},
                          {"firstFrame", list[i].firstFrame},
                          {"lastFrame", list[i].lastFrame},
                          {"plays", static_cast<int>(i) == scene.animationIndex()}});
  doc["animations"] = std::move(animations);

  doc["triangles"] = scene.triangleCount();
  doc["maxUvSets"] = scene.maxUvSets();
  const std::array<scene::Vec3, 2> bounds = scene.bounds();
  // The same test as in the text form, which prints "none" where this writes null.
  if (scene.objects().empty() || !finite(bounds[0]) || !finite(bounds[1])) {
    doc["bounds"] = nullptr;
  } else {
    doc["bounds"] = {{"min", pointJson(bounds[0])}, {"max", pointJson(bounds[1])}};
  }
  Json objects = Json::array();
  for (const scene::Object& o : scene.objects()) {
    const scene::Geometry& g = o.geometry();
    objects.push_back({{"name", o.name},
                       {"triangles", g.triangles.size()},
                       {"uvSets", g.uvSets.size()},
                       {"vertexColors", !g.colors.empty()},
                       {"sharedMesh", o.shared != nullptr},
                       {"animated", o.animated}});
  }
  doc["objects"] = std::move(objects);
  doc["warnings"] = scene.warnings();
  // Names are the file's bytes: whatever is not UTF-8 becomes U+FFFD rather than failing.
  return doc.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

// CLI11 keeps references to the option fields and fills them while parsing, after this function
// has returned. The callback therefore shares ownership of them, and the returned Subcommand has
// to live until the command line is parsed and the command has run.
Subcommand addSceneCommand(CLI::App& app) {
  struct Options {
    std::string scene;
    bool json = false;
    std::optional<double> fps;
    std::optional<std::string> animation;
  };
  auto options = std::make_shared<Options>();
  CLI::App* command = app.add_subcommand(
      "scene", "Print what a scene file holds: cameras, animations and frame rate, units, objects, bounds");
  command->add_option("scene", options->scene, "The scene file (glTF, FBX, OBJ, 3DS, ...)")->required();
  command->add_flag("--json", options->json, "Print one JSON object instead of text");
  command->add_option(
      "--fps", options->fps,
      "Frames per second that turn the file's time into frames (default: the file's own rate, "
      "else 30), as render takes it");
  command->add_option("--animation", options->animation,
                      "The animation that plays, by name or by index from 0 (default: the file's first)");
  return {command, [options](const fs::path&) {
            const Options& o = *options;
            // A NaN fails the comparison with 0 and an infinity fails isfinite, so both are
            // refused along with zero and negative rates. Without --fps nothing is checked and the
            // loader gets no rate.
            if (o.fps && !(*o.fps > 0 && std::isfinite(*o.fps)))
              throw UsageError("--fps: expected a positive number of frames per second");
            if (o.animation && o.animation->empty())
              throw UsageError(
                  "--animation: expected the name or the index (from 0) of an animation of the scene");
            if (o.scene.empty()) throw UsageError("scene: the file name is empty");
            // With an error code the file queries answer false instead of throwing, so a path that
            // cannot be examined is reported by name in the messages below.
            std::error_code ec;
            if (!fs::exists(o.scene, ec)) throw CommandError(quotedName(o.scene) + ": scene file not found");
            // A FIFO or a device would be waited on or read without end.
            if (!fs::is_regular_file(o.scene, ec))
              throw CommandError(quotedName(o.scene) + ": not a regular file");
            // Options that were not given are passed on as empty optionals, which leaves the rate
            // and the animation to the loader.
            scene::LoadOptions load;
            load.framesPerSecond = o.fps;
            load.animation = o.animation;
            const scene::Scene loaded = scene::Scene::load(o.scene, load);
            const std::string text =
                o.json ? describeSceneJson(o.scene, loaded) : describeSceneText(o.scene, loaded);
            // The text holds names from the file, so it is written as it is and not used as a
            // format string, where a percent sign would be read as a conversion.
            std::fputs(text.c_str(), stdout);
            return 0;
          }};
}

}  // namespace quorvane::cli
