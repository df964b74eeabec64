// The settings of each pass-module kind, one table per kind: the key a render setup names a
// setting by, the typed group and position it is kept at, its default, its range, the entries
// of a list, and the rollout controls that edit it. The modules' defaults, their group counts,
// the bag index each setting travels at, the plug-in's rollouts and the application's view of
// the settings are all read from these tables.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "../plugin/resources/resource.h"

/// Kinds of pass module; any other number stands for the empty module.
enum class ModuleKind : int {
  None = 0,
  Wpp = 1,  ///< World Position
  Normal = 2,
  UVWPass = 3,
  Velocity = 4,
  Curvature = 5,
  Thickness = 6,
};

/// Number of entries in each array of the parameter bag.
inline constexpr int kBagSize = 50;

/// Bag index of typed setting k (counted across integers, floats, booleans, strings, vectors).
inline constexpr int bagIndexOf(int k) {
  return k + 1;
}

namespace modulesettings {

/// The typed group a setting is kept in, in the order the groups follow each other.
enum class Group { Int, Float, Bool };

/// How the settings rollout edits a setting.
enum class Control {
  List,        ///< drop-down list; the entry at position n stands for the value n
  Check,       ///< check box
  IntField,    ///< CustEdit and spinner, integer
  FloatField,  ///< CustEdit and spinner, floating point, one per component
};

/// One entry of a list: the name a render setup gives it, and the text the rollout shows.
struct ListEntry {
  std::string_view key;
  const char* text;
};

struct Setting {
  std::string_view key;  ///< "axisRed", "center", ...: the name in render setups and layer headers
  Control control;
  Group group;
  int offset;                          ///< position of the first component in its group
  int components;                      ///< 1, or 3 for a point (`center` x, y, z)
  int controls[3];                     ///< per component: the list, the check box, or the field's edit
  int spinners[3];                     ///< per component: the field's spinner; 0 for lists and check boxes
  double defaults[3];                  ///< per component
  float minimum, maximum;              ///< a field's limits; 0 for lists and check boxes
  std::span<const ListEntry> entries;  ///< a list's entries, by value; empty for other controls
};

/// The settings of one kind and the rollout that edits them.
struct KindSettings {
  ModuleKind kind;
  std::uint32_t classIdA, classIdB;  ///< the render element's class identifier
  std::string_view key;              ///< "wpp", "normal", ...: the kind's name in setups and headers
  int settingsTemplate;              ///< dialog template of the settings rollout
  int helpButton;                    ///< the settings rollout's Help button
  int versionLabel;                  ///< the settings rollout's version label
  int pickButton;                    ///< "Pick Reference"; 0 when the rollout has none
  /// In the order the module keeps them: the integers, then the floats, then the booleans.
  std::span<const Setting> settings;
};

// ---------------------------------------------------------------------------
// Reading a table

/// Number of values in `group` of `kind`.
constexpr int countOf(const KindSettings& kind, Group group) {
  int n = 0;
  for (const Setting& s : kind.settings)
    if (s.group == group) n += s.components;
  return n;
}

/// The setting called `key`; naming one the kind does not have stops the compilation.
consteval const Setting& settingOf(const KindSettings& kind, std::string_view key) {
  for (const Setting& s : kind.settings)
    if (s.key == key) return s;
  throw "no setting of that key";
}

/// Position of setting `key` in its group.
consteval int offsetOf(const KindSettings& kind, std::string_view key) {
  return settingOf(kind, key).offset;
}

/// Bag index of one component of a setting: its position among all typed settings, by the bag
/// index rule.
constexpr int bagIndex(const KindSettings& kind, const Setting& s, int component = 0) {
  int base = 0;
  if (s.group != Group::Int) base += countOf(kind, Group::Int);
  if (s.group == Group::Bool) base += countOf(kind, Group::Float);
  return ::bagIndexOf(base + s.offset + component);
}

/// Bag index of setting `key`, where the shader and the modules read it.
consteval int bagIndexOf(const KindSettings& kind, std::string_view key, int component = 0) {
  return bagIndex(kind, settingOf(kind, key), component);
}

/// True when the table is one a module can keep: the groups follow each other in order, each
/// group's components fill its positions from 0 without a gap or an overlap, they fit the bag,
/// and every setting has the controls, entries and defaults its control needs.
constexpr bool isWellFormed(const KindSettings& kind) {
  int next[3] = {0, 0, 0};
  int lastGroup = 0;
  for (const Setting& s : kind.settings) {
    const int g = static_cast<int>(s.group);
    if (g < lastGroup || s.offset != next[g] || s.components < 1 || s.components > 3) return false;
    lastGroup = g;
    next[g] += s.components;
    const bool list = s.control == Control::List;
    const bool field = s.control == Control::IntField || s.control == Control::FloatField;
    const Group wanted = s.control == Control::Check        ? Group::Bool
                         : s.control == Control::FloatField ? Group::Float
                                                            : Group::Int;
    if (s.group != wanted || list != !s.entries.empty() || (s.components > 1 && !field)) return false;
    for (int c = 0; c < 3; ++c) {
      const bool used = c < s.components;
      if ((s.controls[c] != 0) != used || (s.spinners[c] != 0) != (used && field)) return false;
      if (!used && s.defaults[c] != 0) return false;
      if (!used) continue;
      const double d = s.defaults[c];
      if (list && (d < 0 || d >= static_cast<double>(s.entries.size()) || d != static_cast<int>(d)))
        return false;
      if (field && (d < s.minimum || d > s.maximum)) return false;
      if (s.control == Control::Check && d != 0 && d != 1) return false;
    }
  }
  return next[0] + next[1] + next[2] <= kBagSize - 1;
}

// ---------------------------------------------------------------------------
// The tables

inline constexpr ListEntry kAxisEntries[] = {{"x", "X"},   {"-x", "-X"}, {"y", "Y"},
                                             {"-y", "-Y"}, {"z", "Z"},   {"-z", "-Z"}};
inline constexpr ListEntry kUvwAxisEntries[] = {{"u", "U"},     {"1-u", "1-U"}, {"v", "V"},
                                                {"1-v", "1-V"}, {"w", "W"},     {"1-w", "1-W"}};
inline constexpr ListEntry kCurvatureAxisEntries[] = {{"convexity", "Convexity"},
                                                      {"concavity", "Concavity"},
                                                      {"curvatureBalance", "Balance"},
                                                      {"zero", "Zero"}};
inline constexpr ListEntry kSpaceEntries[] = {{"world", "World"}, {"object", "Object"}, {"camera", "Camera"}};
inline constexpr ListEntry kVelocityModeEntries[] = {{"ScreenPixels", "Screen Pixels"},
                                                     {"CameraVector", "Camera Vector"},
                                                     {"InternalVector", "Internal Vector"}};

/// The largest magnitude a floating-point field takes.
inline constexpr float kFar = 1.0e6f;

namespace detail {

constexpr Setting setting(std::string_view key, Control control, Group group, int offset, int control0) {
  Setting s{};
  s.key = key;
  s.control = control;
  s.group = group;
  s.offset = offset;
  s.components = 1;
  s.controls[0] = control0;
  return s;
}
constexpr Setting list(std::string_view key, int offset, int control, int def,
                       std::span<const ListEntry> entries) {
  Setting s = setting(key, Control::List, Group::Int, offset, control);
  s.defaults[0] = def;
  s.entries = entries;
  return s;
}
constexpr Setting check(std::string_view key, int offset, int control, bool def) {
  Setting s = setting(key, Control::Check, Group::Bool, offset, control);
  s.defaults[0] = def ? 1.0 : 0.0;
  return s;
}
constexpr Setting intField(std::string_view key, int offset, int edit, int spinner, int def, float lo,
                           float hi) {
  Setting s = setting(key, Control::IntField, Group::Int, offset, edit);
  s.spinners[0] = spinner;
  s.defaults[0] = def;
  s.minimum = lo;
  s.maximum = hi;
  return s;
}
constexpr Setting floatField(std::string_view key, int offset, int edit, int spinner, double def, float lo,
                             float hi) {
  Setting s = setting(key, Control::FloatField, Group::Float, offset, edit);
  s.spinners[0] = spinner;
  s.defaults[0] = def;
  s.minimum = lo;
  s.maximum = hi;
  return s;
}
/// Three float fields, x, y and z, with the same default and limits.
constexpr Setting pointField(std::string_view key, int offset, const int (&edits)[3],
                             const int (&spinners)[3], double def, float lo, float hi) {
  Setting s = floatField(key, offset, edits[0], spinners[0], def, lo, hi);
  s.components = 3;
  for (int c = 0; c < 3; ++c) {
    s.controls[c] = edits[c];
    s.spinners[c] = spinners[c];
    s.defaults[c] = def;
  }
  return s;
}

}  // namespace detail

inline constexpr Setting kWppSettings[] = {
    detail::list("axisRed", 0, IDC_WPP_RED, 0, kAxisEntries),
    detail::list("axisGreen", 1, IDC_WPP_GREEN, 2, kAxisEntries),
    detail::list("axisBlue", 2, IDC_WPP_BLUE, 4, kAxisEntries),
    detail::list("coordinateSpace", 3, IDC_WPP_SPACE, 0, kSpaceEntries),
    detail::pointField("center", 0, {IDC_WPP_CENTER_X, IDC_WPP_CENTER_Y, IDC_WPP_CENTER_Z},
                       {IDC_WPP_CENTER_X_SPIN, IDC_WPP_CENTER_Y_SPIN, IDC_WPP_CENTER_Z_SPIN}, 0.0, -kFar,
                       kFar),
    detail::floatField("radius", 3, IDC_WPP_RADIUS, IDC_WPP_RADIUS_SPIN, 50.0, 0.0f, kFar),
    detail::check("clampColorSpace", 0, IDC_WPP_CLAMP, false),
};

inline constexpr Setting kNormalSettings[] = {
    detail::list("axisRed", 0, IDC_NORMAL_RED, 0, kAxisEntries),
    detail::list("axisGreen", 1, IDC_NORMAL_GREEN, 2, kAxisEntries),
    detail::list("axisBlue", 2, IDC_NORMAL_BLUE, 4, kAxisEntries),
    detail::list("coordinateSpace", 3, IDC_NORMAL_SPACE, 0, kSpaceEntries),
    detail::check("clampColorSpace", 0, IDC_NORMAL_CLAMP, false),
};

inline constexpr Setting kUvwSettings[] = {
    detail::list("axisRed", 0, IDC_UVW_RED, 0, kUvwAxisEntries),
    detail::list("axisGreen", 1, IDC_UVW_GREEN, 2, kUvwAxisEntries),
    detail::list("axisBlue", 2, IDC_UVW_BLUE, 4, kUvwAxisEntries),
    detail::intField("mapChannel", 3, IDC_UVW_CHANNEL, IDC_UVW_CHANNEL_SPIN, 1, 0, 99),
};

inline constexpr Setting kVelocitySettings[] = {
    detail::list("axisRed", 0, IDC_VELOCITY_RED, 0, kAxisEntries),
    detail::list("axisGreen", 1, IDC_VELOCITY_GREEN, 2, kAxisEntries),
    detail::list("axisBlue", 2, IDC_VELOCITY_BLUE, 4, kAxisEntries),
    detail::list("velocityMode", 3, IDC_VELOCITY_MODE, 0, kVelocityModeEntries),
    detail::floatField("maxVelocity", 0, IDC_VELOCITY_MAX, IDC_VELOCITY_MAX_SPIN, 50.0, 0.0f, kFar),
    detail::check("clampColorSpace", 0, IDC_VELOCITY_CLAMP, false),
};

inline constexpr Setting kCurvatureSettings[] = {
    detail::list("axisRed", 0, IDC_CURVATURE_RED, 0, kCurvatureAxisEntries),
    detail::list("axisGreen", 1, IDC_CURVATURE_GREEN, 1, kCurvatureAxisEntries),
    detail::list("axisBlue", 2, IDC_CURVATURE_BLUE, 3, kCurvatureAxisEntries),
    detail::floatField("sampleRadius", 0, IDC_CURVATURE_RADIUS, IDC_CURVATURE_RADIUS_SPIN, 1.0, 0.0f, kFar),
};

// Any quality may be entered; the shader keeps the number of probes within its own limits.
inline constexpr Setting kThicknessSettings[] = {
    detail::intField("quality", 0, IDC_THICKNESS_QUALITY, IDC_THICKNESS_QUALITY_SPIN, 16, 0, 65536),
    detail::floatField("maxDepth", 0, IDC_THICKNESS_DEPTH, IDC_THICKNESS_DEPTH_SPIN, 10.0, 0.0f, kFar),
    detail::check("clampColorSpace", 0, IDC_THICKNESS_CLAMP, true),
};

inline constexpr KindSettings kWpp = {
    .kind = ModuleKind::Wpp,
    .classIdA = 0x2DB879DA,
    .classIdB = 0x7BD55F74,
    .key = "wpp",
    .settingsTemplate = IDD_WPP_SETTINGS,
    .helpButton = IDC_WPP_HELP,
    .versionLabel = IDC_WPP_VERSION,
    .pickButton = IDC_WPP_PICK_REFERENCE,
    .settings = kWppSettings,
};
inline constexpr KindSettings kNormal = {
    .kind = ModuleKind::Normal,
    .classIdA = 0x65A47C4F,
    .classIdB = 0x7FC513B4,
    .key = "normal",
    .settingsTemplate = IDD_NORMAL_SETTINGS,
    .helpButton = IDC_NORMAL_HELP,
    .versionLabel = IDC_NORMAL_VERSION,
    .pickButton = 0,
    .settings = kNormalSettings,
};
inline constexpr KindSettings kUvw = {
    .kind = ModuleKind::UVWPass,
    .classIdA = 0x3B671BEF,
    .classIdB = 0x179D1BAE,
    .key = "uvw",
    .settingsTemplate = IDD_UVW_SETTINGS,
    .helpButton = IDC_UVW_HELP,
    .versionLabel = IDC_UVW_VERSION,
    .pickButton = 0,
    .settings = kUvwSettings,
};
inline constexpr KindSettings kVelocity = {
    .kind = ModuleKind::Velocity,
    .classIdA = 0x59EB40BB,
    .classIdB = 0x153317FF,
    .key = "velocity",
    .settingsTemplate = IDD_VELOCITY_SETTINGS,
    .helpButton = IDC_VELOCITY_HELP,
    .versionLabel = IDC_VELOCITY_VERSION,
    .pickButton = 0,
    .settings = kVelocitySettings,
};
inline constexpr KindSettings kCurvature = {
    .kind = ModuleKind::Curvature,
    .classIdA = 0x3E4E2C75,
    .classIdB = 0x65C80FAA,
    .key = "curvature",
    .settingsTemplate = IDD_CURVATURE_SETTINGS,
    .helpButton = IDC_CURVATURE_HELP,
    .versionLabel = IDC_CURVATURE_VERSION,
    .pickButton = 0,
    .settings = kCurvatureSettings,
};
inline constexpr KindSettings kThickness = {
    .kind = ModuleKind::Thickness,
    .classIdA = 0x7D0545D7,
    .classIdB = 0x26A03D79,
    .key = "thickness",
    .settingsTemplate = IDD_THICKNESS_SETTINGS,
    .helpButton = IDC_THICKNESS_HELP,
    .versionLabel = IDC_THICKNESS_VERSION,
    .pickButton = 0,
    .settings = kThicknessSettings,
};

/// The six kinds in class-descriptor order: index 0 World Position to 5 Thickness.
inline constexpr const KindSettings* kKinds[] = {&kWpp,      &kNormal,    &kUvw,
                                                 &kVelocity, &kCurvature, &kThickness};

/// The table of a kind 1 to 6.
constexpr const KindSettings& settingsOf(ModuleKind kind) {
  return *kKinds[static_cast<int>(kind) - 1];
}

constexpr bool kindsInOrder() {
  for (int i = 0; i < 6; ++i)
    if (static_cast<int>(kKinds[i]->kind) != i + 1 || !isWellFormed(*kKinds[i])) return false;
  return true;
}
static_assert(kindsInOrder(), "the tables are in kind order and each is one a module can keep");

/// Writes the defaults of `kind` into the module's groups.
void applyDefaults(const KindSettings& kind, std::int32_t* ints, float* floats, bool* bools);

}  // namespace modulesettings
