// The header description of each layer, from the element's kind and its bag as translated.
#include <quorvane/max/LayerDescription.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace quorvane::max {

namespace mr = quorvane::mentalray;

// An index below 0 or past the end reads as 0, so a short or empty bag yields zeros instead of an
// invalid access. The two readers below keep the same rule.
int LayerBag::integer(int index) const {
  return index >= 0 && static_cast<std::size_t>(index) < ints.size() ? ints[static_cast<std::size_t>(index)]
                                                                     : 0;
}
float LayerBag::number(int index) const {
  return index >= 0 && static_cast<std::size_t>(index) < floats.size()
             ? floats[static_cast<std::size_t>(index)]
             : 0.0f;
}
bool LayerBag::boolean(int index) const {
  return index >= 0 && static_cast<std::size_t>(index) < bools.size() &&
         bools[static_cast<std::size_t>(index)];
}

// Each array is copied whole and in order, so an index into the instance's array is also the index
// into the bag's vector. The three counts are taken separately, and an array with a count of 0
// leaves its vector empty.
LayerBag bagOf(const mr::ShaderInstance& instance) {
  LayerBag bag;
  const int ni = instance.arrayCount("i_data"), nf = instance.arrayCount("f_data"),
            nb = instance.arrayCount("b_data");
  for (int i = 0; i < ni; ++i) bag.ints.push_back(instance.integer("i_data", i));
  for (int i = 0; i < nf; ++i) bag.floats.push_back(instance.scalar("f_data", i));
  for (int i = 0; i < nb; ++i) bag.bools.push_back(instance.boolean("b_data", i));
  return bag;
}

namespace {

std::string number(double v) {
  char text[32];
  // %g keeps six significant digits and drops trailing zeros: 0.0254 stays "0.0254" and 24.0
  // becomes "24". The longest result fits easily in the buffer.
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

/// Where setting `s` travels in the bag: its position among all typed settings, plus one.
int bagIndex(const ElementSettingsInfo& kind, const SettingInfo& s, int component = 0) {
  // The numbering runs through ints, then floats, then bools, and the same number indexes
  // whichever vector is read. With 4 ints and 2 floats, the bool at offset 1 is at 4 + 2 + 1 + 0 +
  // 1 = 8, so bools[8] is read, not bools[1].
  int base = 0;
  if (s.group == SettingGroup::Float) base = kind.intCount;
  if (s.group == SettingGroup::Bool) base = kind.intCount + kind.floatCount;
  return base + s.offset + component + 1;
}

/// The applied settings, read back from the bag by the kind's table.
struct Applied {
  // Both members are references, so an Applied must not outlive the kind and the bag it was made
  // from.
  const ElementSettingsInfo& kind;
  const LayerBag& bag;

  // A name the kind lacks gives 0, the same as an index outside the bag. Callers cannot tell
  // either from a stored 0, so a misspelt name fails silently.
  int integer(std::string_view name) const {
    const SettingInfo* s = kind.find(name);
    return s != nullptr ? bag.integer(bagIndex(kind, *s)) : 0;
  }
  // The components of a point sit in successive slots, so `component` simply moves the index on.
  float number(std::string_view name, int component = 0) const {
    const SettingInfo* s = kind.find(name);
    return s != nullptr ? bag.number(bagIndex(kind, *s, component)) : 0.0f;
  }
  bool boolean(std::string_view name) const {
    const SettingInfo* s = kind.find(name);
    return s != nullptr && bag.boolean(bagIndex(kind, *s));
  }
};

class Writer {
 public:
  // Attributes stay in the order of the calls. Nothing looks for an earlier attribute of the same
  // name, so each path has to write a name once.
  std::vector<mr::ExrAttribute> out;
  void text(std::string name, std::string value) { out.push_back({std::move(name), std::move(value)}); }
  void integer(std::string name, int value) { out.push_back({std::move(name), value}); }
  void real(std::string name, float value) { out.push_back({std::move(name), value}); }
  void vector(std::string name, scene::Vec3 value) { out.push_back({std::move(name), value}); }
};

std::string spaceName(int code) {
  // The shader converts to world for 0, object for 1 and camera for every other code.
  return code == 0 ? "world" : code == 1 ? "object" : "camera";
}

std::string sceneUnits(const LayerContext& c) {
  // With 0.0254 metres per unit this reads "scene units (1 unit = 0.0254 m)"; without a known
  // scale no figure is claimed.
  if (c.metresPerUnit) return "scene units (1 unit = " + number(*c.metresPerUnit) + " m)";
  return "scene units";
}

/// An axis-selected channel of the position, normal and velocity passes: codes 0..5 pick a
/// component or its negation (1 minus it when mapped); `other` is what any other code gives.
std::string axisChannel(int code, const char* const names[3], bool mapped, const std::string& other) {
  // This test must come before the lookup, because code / 2 indexes three names. Within the range,
  // code / 2 is the component and an odd code negates it: 3 gives names[1] negated, "-Y", or "1 -
  // Y" when mapped.
  if (code < 0 || code > 5) return other;
  const std::string c = names[code / 2];
  if (code % 2 == 0) return c;
  return mapped ? "1 - " + c : "-" + c;
}

void identity(Writer& w, const ElementSettingsInfo& kind, const std::string& className,
              const LayerContext& c) {
  char id[32];
  // Each half is padded to eight hex digits, so 0x1A is written as 0x0000001A and ids of different
  // sizes line up.
  std::snprintf(id, sizeof id, "0x%08X,0x%08X", static_cast<unsigned>(kind.classIdA),
                static_cast<unsigned>(kind.classIdB));
  w.text("class", className);
  w.text("classId", id);
  w.text("kind", std::string(kind.shortName));
  w.text("renderer", c.scanline ? "scanline" : "mentalray");
}

// Writes every setting in the table's order under "settings/", whether or not the kind's own
// description uses it. The setting's type decides which vector of the bag is read and what form
// the attribute takes.
void settings(Writer& w, const ElementSettingsInfo& kind, const LayerBag& bag) {
  for (const SettingInfo& s : kind.settings) {
    const std::string name = "settings/" + std::string(s.name);
    switch (s.type) {
      case SettingType::List: {
        const int v = bag.integer(bagIndex(kind, s));
        // A list setting is written as its entry's key. A position with no entry, such as 7 in a
        // list of three, is written as "code 7", so the header still shows what the bag held.
        if (v >= 0 && static_cast<std::size_t>(v) < s.listValues.size())
          w.text(name, std::string(s.listValues[static_cast<std::size_t>(v)]));
        else
          w.text(name, "code " + std::to_string(v));
        break;
      }
      case SettingType::Int:
        w.integer(name, bag.integer(bagIndex(kind, s)));
        break;
      case SettingType::Float:
        // A point becomes one vector attribute from three successive slots; any other float
        // setting is a single number.
        if (s.components == 3)
          w.vector(name, {bag.number(bagIndex(kind, s, 0)), bag.number(bagIndex(kind, s, 1)),
                          bag.number(bagIndex(kind, s, 2))});
        else
          w.real(name, bag.number(bagIndex(kind, s)));
        break;
      case SettingType::Bool:
        // Booleans are written as the integers 1 and 0.
        w.integer(name, bag.boolean(bagIndex(kind, s)) ? 1 : 0);
        break;
    }
  }
}

/// What a channel carries: a number for a channel that holds one value everywhere ("0", "0.5"),
/// else the text of its component or formula.
void channel(Writer& w, const char* name, const std::string& what) {
  char* end = nullptr;
  const float constant = std::strtof(what.c_str(), &end);
  // The text counts as a constant when strtof consumes all of it: "0.5" does, while "1 - X" stops
  // after the 1 and "-X" does not start a number. The empty string needs its own test, since there
  // the end pointer equals the end of the text without anything being parsed.
  if (!what.empty() && end == what.c_str() + what.size())
    w.real(name, constant);
  else
    w.text(name, what);
}

// Callers pass text for all four channels, constants included, and channel() sorts numbers from
// formulas. A constant therefore has to be spelt as a bare number, "0" or "0.5", to be stored as
// one.
void channels(Writer& w, const std::string& r, const std::string& g, const std::string& b,
              const std::string& a) {
  channel(w, "R", r);
  channel(w, "G", g);
  channel(w, "B", b);
  channel(w, "A", a);
}

/// The colour where no surface was hit; its alpha is 0, as "A" says.
void background(Writer& w, float r, float g, float b) {
  w.vector("background", {r, g, b});
}

// Starts with a digit but does not parse whole, so channel() keeps it as text.
const char* const kAlphaSurface = "1 on surfaces, 0 where no surface was hit";

void worldPosition(Writer& w, const Applied& s, const LayerContext& c) {
  const std::string space = spaceName(s.integer("coordinateSpace"));
  // This flag changes the units, encoding, channel formulas and background together; they must
  // agree for a reader to recover positions.
  const bool mapped = s.boolean("clampColorSpace");
  static const char* const names[3] = {"X", "Y", "Z"};
  w.text("space", space);
  // With the centre at 0 and a radius of 10, a coordinate of 5 maps to (5 + 10) / 20 = 0.75. Its
  // negated channel holds 1 - 0.75 = 0.25, which is where -5 would map.
  w.text("units", mapped ? "0..1 within the reference sphere's bounding cube" : sceneUnits(c));
  // The scale is left out when mapped, because the stored values are then fractions of the cube
  // and not lengths.
  if (c.metresPerUnit && !mapped) w.real("metresPerUnit", static_cast<float>(*c.metresPerUnit));
  if (mapped)
    w.text("encoding", "mapped: ((v - center) + radius) / (2 radius), clamped to 0..1, per component");
  else
    w.text("encoding", "raw " + space + "-space coordinates");
  // A code outside 0..5 falls back to the channel's own axis here, whereas the normal and uvw
  // descriptions give a constant for it.
  channels(w, axisChannel(s.integer("axisRed"), names, mapped, "X"),
           axisChannel(s.integer("axisGreen"), names, mapped, "Y"),
           axisChannel(s.integer("axisBlue"), names, mapped, "Z"), kAlphaSurface);
  // Mapped, the background is the reference sphere's centre.
  if (c.scanline || mapped)
    background(w, 0.5f, 0.5f, 0.5f);
  else
    background(w, 0, 0, 0);
  w.text("description", "the " + space + "-space position of the surface seen in each pixel");
}

void normal(Writer& w, const Applied& s, const LayerContext& c) {
  // The code is kept beside its name because the background test below compares the number. A
  // normal of (0, 0, 1) maps to (0.5, 0.5, 1), the colour written there.
  const int spaceCode = s.integer("coordinateSpace");
  const std::string space = spaceName(spaceCode);
  const bool mapped = s.boolean("clampColorSpace");
  static const char* const names[3] = {"X", "Y", "Z"};
  w.text("space", space);
  w.text("units", "unit normal components (-1..1)");
  w.text("encoding", mapped ? "mapped: (v + 1) / 2, not clamped" : "raw -1..1 components, not renormalised");
  // The fallback is a zero component: mapped, (0 + 1) / 2 = 0.5. As a bare number it reaches the
  // header as a number.
  const std::string other = mapped ? "0.5" : "0";
  // A mapped channel takes the mapped component; its negation is the mapped negative component.
  auto channel = [&](int code) {
    // This lambda hides the free channel() inside this function; channels() still calls the free
    // one. Code 5 gives "-Z" raw and "(-Z + 1) / 2" mapped.
    if (code < 0 || code > 5) return other;
    std::string comp = code % 2 == 0 ? "" : "-";
    comp.append(names[code / 2]);
    return mapped ? "(" + comp + " + 1) / 2" : comp;
  };
  channels(w, channel(s.integer("axisRed")), channel(s.integer("axisGreen")), channel(s.integer("axisBlue")),
           kAlphaSurface);
  // Mapped in camera space, the background is the normal facing the camera.
  if (c.scanline || (mapped && spaceCode == 2))
    background(w, 0.5f, 0.5f, 1.0f);
  else
    background(w, 0, 0, 0);
  w.text("description", "the " + space + "-space shading normal of the surface seen in each pixel");
}

// The map channel number goes into both the space and the description, so a reader can tell two
// uvw layers apart.
void uvw(Writer& w, const Applied& s) {
  const int channel = s.integer("mapChannel");
  static const char* const names[3] = {"u", "v", "w"};
  w.text("space", "texture coordinates of map channel " + std::to_string(channel));
  w.text("units", "texture coordinates (tiled values lie outside 0..1)");
  w.text("encoding", "raw; 1 - c where an axis says so");
  // `true` selects the "1 - c" form of negation although the values are raw: code 3 gives "1 - v",
  // not "-v". A code outside 0..5 becomes the number 0.
  channels(w, axisChannel(s.integer("axisRed"), names, true, "0"),
           axisChannel(s.integer("axisGreen"), names, true, "0"),
           axisChannel(s.integer("axisBlue"), names, true, "0"), kAlphaSurface);
  background(w, 0, 0, 0);
  w.text("description", "the (u, v, w) of 3ds Max map channel " + std::to_string(channel));
}

void velocity(Writer& w, const Applied& s, const LayerContext& c) {
  // Built before the renderers part ways, since both conventions end with it. At 24 frames per
  // second it says "1/24 s apart".
  const std::string perFrame =
      "forward over one frame: from this frame to the next, 1/" + number(c.framesPerSecond) +
      " s apart; relative to the camera: the point's move as the moving camera sees it, so that a "
      "still surface under a moving camera moves too";
  // The scanline description is fixed apart from maxVelocity and the frame rate. It returns before
  // velocityMode, clampColorSpace and the axis settings are read, so those appear under
  // "settings/" alone.
  if (c.scanline) {
    const float m = s.number("maxVelocity");
    w.text("space", "screen");
    w.text("units", "pixels per frame, mapped");
    // With maxVelocity 20, a motion of -5 pixels is stored as (-5 + 20) / 40 = 0.375. No motion
    // gives 0.5, the value of the blue channel and of the background.
    w.text("encoding", "mapped: (v + maxVelocity) / (2 maxVelocity) with maxVelocity " + number(m));
    w.text("convention", "+x right, +y up; " + perFrame);
    channels(w, "(x + maxVelocity) / (2 maxVelocity)", "(y + maxVelocity) / (2 maxVelocity)", "0.5",
             "1 on surfaces, 0 elsewhere");
    background(w, 0.5f, 0.5f, 0.5f);
    w.text("description", "screen motion in pixels, as the scanline renderer's velocity element writes it");
    return;
  }
  const int mode = s.integer("velocityMode");
  const bool mapped = s.boolean("clampColorSpace");
  const float m = s.number("maxVelocity");
  static const char* const screen[3] = {"x", "y", "0"};
  static const char* const vector[3] = {"X", "Y", "Z"};
  std::string units, space, convention;
  const char* const* names = vector;
  // The mode picks the space, units and convention, and mode 0 also switches the component names
  // to screen ones. An unknown mode keeps the vector names, but the lambda below returns before
  // using them.
  if (mode == 0) {
    space = "screen";
    // The shader's screen conversion is a perspective camera's at focal distance 1.
    units = c.orthographic ? "pixels per frame divided by the point's distance from the camera's plane "
                             "(under this orthographic camera the pass converts as a perspective camera "
                             "with focal distance 1 does)"
                           : "pixels per frame";
    convention =
        "+x right, +y up (rows run down the image, so +y points to smaller row numbers); " + perFrame;
    names = screen;
  } else if (mode == 1 || mode == 2) {
    space = mode == 1 ? "camera" : "world";
    units = sceneUnits(c) + " per frame";
    convention = mode == 1 ? "camera space: +x right, +y up, -z along the view; " + perFrame
                           : "world space, as the renderer holds the motion (the camera-relative move "
                             "in this frame's world axes); " +
                                 perFrame;
    // Written for camera and world motion, whose values are lengths; screen motion is in pixels
    // and has no use for a scale.
    if (c.metresPerUnit) w.real("metresPerUnit", static_cast<float>(*c.metresPerUnit));
  } else {
    space = "none";
    units = "none: velocityMode " + std::to_string(mode) + " writes zero motion";
    convention = "none";
  }
  w.text("space", space);
  w.text("units", units);
  w.text("convention", convention);
  if (mapped)
    w.text("encoding",
           "mapped: (v + maxVelocity) / (2 maxVelocity), clamped to 0..1, with maxVelocity " + number(m));
  else
    w.text("encoding", "raw");
  // A code outside 0..5 takes the channel's own component. A component that is always zero (the
  // screen's depth, every component of an unknown mode) shows as 0, or 0.5 once mapped.
  auto channel = [&](int code, int own) -> std::string {
    const bool picked = code >= 0 && code <= 5;
    // The component is settled before the sign, so a fallback to the channel's own component goes
    // through the same zero test as a picked one.
    const int component = picked ? code / 2 : own;
    // In screen mode, codes 4 and 5 and a blue channel on its fallback all end here, giving 0 or
    // 0.5 instead of a name.
    if ((mode == 0 && component == 2) || mode < 0 || mode > 2) return mapped ? "0.5" : "0";
    const std::string c = names[component];
    // The fallback component is never negated, even when its code is odd: code 7 on red gives "X"
    // in world mode, while code 1 gives "-X".
    if (!picked || code % 2 == 0) return c;
    return mapped ? "1 - " + c : "-" + c;
  };
  channels(w, channel(s.integer("axisRed"), 0), channel(s.integer("axisGreen"), 1),
           channel(s.integer("axisBlue"), 2), kAlphaSurface);
  background(w, 0, 0, 0);
  w.text("description", mode == 0 ? "motion of the surface on the screen, in pixels"
                                  : "motion vector of the surface, in " + space + " space");
}

void curvature(Writer& w, const Applied& s, const LayerContext& c) {
  // The zeros are stored as numbers, and the early return leaves out the space and sampleRadius,
  // which would describe a measurement that was not made.
  if (c.scanline) {
    w.text("units", "none: the scanline renderer does not measure curvature");
    w.text("encoding", "constant");
    channels(w, "0", "0", "0", "1 on surfaces, 0 elsewhere");
    background(w, 0, 0, 0);
    w.text("description", "no curvature: written by the scanline renderer as black");
    return;
  }
  // Curvature codes name whole measures, not signed axes, so there is no code / 2 split; anything
  // outside 0..2 is a constant 0.
  auto channel = [](int code) -> std::string {
    switch (code) {
      case 0:
        return "convexity";
      case 1:
        return "concavity";
      case 2:
        return "curvatureBalance";
      default:
        return "0";
    }
  };
  w.text("space", "surface");
  w.text("units", "0..1: the mean angle between neighbouring normals over a right angle");
  // A mean angle of 45 degrees is stored as 0.5. With convexity 0.3 and concavity 0.1 the balance
  // is (0.3 - 0.1 + 1) / 2 = 0.6, so values above 0.5 lean convex.
  w.text(
      "encoding",
      "convexity and concavity: mean normal angle of convex (concave) neighbours / (pi/2), clamped to 0..1; "
      "curvatureBalance: (convexity - concavity + 1) / 2, 0.5 on flat surfaces");
  w.real("sampleRadius", s.number("sampleRadius"));
  channels(w, channel(s.integer("axisRed")), channel(s.integer("axisGreen")), channel(s.integer("axisBlue")),
           kAlphaSurface);
  background(w, 0, 0, 0);
  w.text("description", "how strongly the surface bends within sampleRadius, convex and concave apart");
}

void thickness(Writer& w, const Applied& s, const LayerContext& c) {
  if (c.scanline) {
    w.text("units", "none: the scanline renderer does not measure thickness");
    w.text("encoding", "constant");
    channels(w, "0", "0", "0", "1 on surfaces, 0 elsewhere");
    background(w, 0, 0, 0);
    w.text("description", "no thickness: written by the scanline renderer as black");
    return;
  }
  const bool normalised = s.boolean("clampColorSpace");
  const float maxDepth = s.number("maxDepth");
  // The limit applies to each exit before the mean is taken. With maxDepth 10, exits at 4 and 25
  // count as 4 and 10, so the mean is 7 and the stored value 0.7.
  if (normalised) {
    w.text("units", "fraction of maxDepth (0..1)");
    w.text("encoding", "normalised: mean exit distance, each exit limited to maxDepth " + number(maxDepth) +
                           ", divided by maxDepth");
  } else {
    w.text("units", sceneUnits(c));
    w.text("encoding", "raw mean exit distance; maxDepth plays no part");
    // Raw thickness is a length, so the scale goes with it; the normalised fraction has to be
    // multiplied by maxDepth first.
    if (c.metresPerUnit) w.real("metresPerUnit", static_cast<float>(*c.metresPerUnit));
  }
  w.text("metric", normalised ? "normalised by maxDepth" : "scene units");
  channels(w, "thickness", "thickness", "thickness", kAlphaSurface);
  background(w, 0, 0, 0);
  w.text("description", "how thick the object is behind the surface, along a cone of probes into it");
}

}  // namespace

// Needs no bag: it gives just the attributes that describeLayer also begins with.
std::vector<mr::ExrAttribute> describeLayerClass(const ElementSettingsInfo& kind,
                                                 const std::string& className, const LayerContext& context) {
  Writer w;
  identity(w, kind, className, context);
  // A member of a local is not moved implicitly on return; without std::move the vector would be
  // copied.
  return std::move(w.out);
}

std::vector<mr::ExrAttribute> describeLayer(const ElementSettingsInfo& kind, const std::string& className,
                                            const LayerBag& bag, const LayerContext& context) {
  Writer w;
  identity(w, kind, className, context);
  // The plain settings come first and do not depend on the kind being known below.
  settings(w, kind, bag);
  const Applied applied{kind, bag};
  // The comparisons are exact. A short name that matches none of the six still gets its identity
  // and settings, but no space, units or channels.
  const std::string_view k = kind.shortName;
  if (k == "wpp")
    worldPosition(w, applied, context);
  else if (k == "normal")
    normal(w, applied, context);
  else if (k == "uvw")
    uvw(w, applied);
  else if (k == "velocity")
    velocity(w, applied, context);
  else if (k == "curvature")
    curvature(w, applied, context);
  else if (k == "thickness")
    thickness(w, applied, context);
  return std::move(w.out);
}

}  // namespace quorvane::max
