// What each layer of an output file holds, written into the file's header so that a compositor
// need not guess: the element's class and kind, every setting as the element applied it, and
// what the channels mean (space, units, raw or mapped and how, velocity's direction, curvature's
// channel assignment, thickness in scene units or as a fraction of maxDepth).
#pragma once

#include <quorvane/max/ElementSettings.h>
#include <quorvane/mentalray/Renderer.h>

#include <optional>
#include <string>
#include <vector>

namespace quorvane::max {

/// An element's parameter bag as the shader receives it: index k + 1 of each array holds the
/// k-th typed setting (integers first, then floats, then booleans); index 0 is never used.
struct LayerBag {
  std::vector<int> ints;
  std::vector<float> floats;
  std::vector<bool> bools;

  int integer(int index) const;
  float number(int index) const;
  bool boolean(int index) const;
};

/// The bag of a translated shader instance: its `i_data`, `f_data` and `b_data` arrays.
LayerBag bagOf(const mentalray::ShaderInstance& instance);

struct LayerContext {
  bool scanline = false;  ///< rendered by the scanline path, whose elements write values of their own
  double framesPerSecond = 30;
  std::optional<double> metresPerUnit;  ///< when the scene file says how long its unit is
  bool orthographic = false;            ///< the render's camera casts parallel rays
};

/// The attributes of one layer ("class", "kind", "settings/<name>", "space", "units",
/// "encoding", "R", "G", "B", "A", ...), named without the "quorvane/<layer>/" prefix that the
/// EXR writer puts in front. `className` is the element's display class name.
std::vector<mentalray::ExrAttribute> describeLayer(const ElementSettingsInfo& kind,
                                                   const std::string& className, const LayerBag& bag,
                                                   const LayerContext& context);

/// The attributes of a layer whose settings could not be read: class and kind only.
std::vector<mentalray::ExrAttribute> describeLayerClass(const ElementSettingsInfo& kind,
                                                        const std::string& className,
                                                        const LayerContext& context);

}  // namespace quorvane::max
