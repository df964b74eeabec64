// What one render asks for: the elements (class, name, enabled) and the
// render options, gathered from a setup file and the command line, and the
// reader of setup files.
//
// A setup file is one JSON object:
//
//   {
//     "renderer": "mentalray",            optional: "mentalray" or "scanline"
//     "width": 640, "height": 360,        optional image size (a side left out follows from the
//                                         camera's aspect)
//     "samples": 4, "frame": 0,           optional samples per pixel and frame
//     "camera": "0,2,8:0,0,0:40",         optional camera, as the --camera option takes it
//     "elements": [                       required, one entry per element, in layer order
//       "normal",                          a class name alone: default name, enabled
//       { "class": "wpp", "name": "Beauty.Position", "enabled": true, "filter": false,
//         "settings": { "coordinateSpace": "camera", "radius": 2.5, "center": [0, 1, 0] } }
//       { "class": "uvw", "bitmap": "maps/uvw.exr" }   the element's own file for --split
//     ]
//   }
//
// An element's settings are named as in its settings rollout; their values are numbers,
// true or false, a list entry's name or its number, or three numbers for `center`. They are
// checked against the element's kind when the element is made.
//
// Options given on the command line win over the file's; a size given there replaces the file's
// size as a whole.
#pragma once

#include "ElementCatalog.h"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quorvane::cli {

/// One setting of an element, as given: the element's rollout decides what it accepts.
struct SettingRequest {
  std::string key;
  std::variant<double, bool, std::string, std::array<double, 3>> value;
  std::string source;  ///< where it was given, for messages
};

/// One element of the render setup.
struct ElementRequest {
  const ElementClass* cls = nullptr;
  std::optional<std::string> name;  ///< none: the element keeps the name the plug-in gives it
  bool enabled = true;
  std::optional<bool> filter;  ///< none: the element keeps the plug-in's default
  std::vector<SettingRequest> settings;
  std::optional<std::string> bitmap;  ///< the element's own output file (used by --split)
};

/// The name an element will have: the one asked for, else its class's display name.
std::string elementNameOf(const ElementRequest& request);

/// One `--set ELEMENT.KEY=VALUE`.
struct SetOption {
  std::string text;     ///< as given
  std::string element;  ///< a short name or a layer (or element) name
  SettingRequest setting;
};

/// Reads `ELEMENT.KEY=VALUE`: VALUE is true or false, a number, three numbers "x,y,z", or a
/// name. Throws UsageError naming the option when it has no '=' or no element.
SetOption parseSetOption(const std::string& text);

/// Adds each --set to the elements it names: every element of that short name's class, or
/// the element of that name or layer. Throws UsageError naming the option when it names none.
void applySetOptions(std::vector<ElementRequest>& elements, const std::vector<SetOption>& options);

/// The camera the user asked for: either coordinates or the name of a camera in the scene.
struct CameraRequest {
  std::string text;  ///< as given, for messages
  std::optional<std::string> sceneCameraName;
  std::optional<std::array<double, 3>> position;
  std::optional<std::array<double, 3>> target;
  std::optional<double> yfovDegrees;
  std::optional<std::array<double, 3>> up;  ///< none: the world's +y
};

/// Reads "px,py,pz:tx,ty,tz[:fovDegrees[:ux,uy,uz]]" (coordinates; the field of view may be left
/// empty before an up vector) or any other text as the name of a
/// camera in the scene. Throws UsageError naming `what` when coordinates do not parse.
CameraRequest parseCamera(const std::string& text, const std::string& what);

enum class RendererKind { MentalRay, Scanline };
RendererKind parseRenderer(const std::string& text, const std::string& what);
const char* rendererName(RendererKind kind);

/// The render options a setup file may carry; unset fields leave the command line's defaults.
struct SetupOptions {
  std::optional<RendererKind> renderer;
  std::optional<int> width, height, samples;
  std::optional<double> frame;
  std::optional<CameraRequest> camera;
};

struct RenderSetup {
  std::vector<ElementRequest> elements;
  SetupOptions options;
};

/// The image size of a render: the command line's when it gives either side (a side it leaves
/// out then follows from the camera's aspect), else the file's, which may give one side too.
struct ImageSize {
  std::optional<int> width, height;
};
ImageSize chooseImageSize(std::optional<int> width, std::optional<int> height, const SetupOptions& file);

/// Reads a setup file. Throws CommandError naming the file and the key for a missing or
/// unreadable file, text that is not JSON, an unknown key, a value of the wrong type or range,
/// an unknown element class, or two elements that would write the same layer.
RenderSetup readSetupFile(const std::filesystem::path& file, const ElementCatalog& catalog);
/// The same for text already read; `source` names it in messages.
RenderSetup parseSetup(const std::string& text, const std::string& source, const ElementCatalog& catalog);

/// Checks that no two enabled elements write one layer (mentalray::exrLayerName names an element's
/// layer) and that no name is empty.
/// Throws CommandError naming `source`.
void checkLayerNames(const std::vector<std::string>& enabledNames, const std::string& source);

}  // namespace quorvane::cli
