// What the application knows of each render element's settings, as a user of 3ds Max knows
// them from the element's settings rollout: their names, types, defaults and allowed values,
// the controls that edit them, and where each sits among the element's typed settings (the
// integer, float and boolean groups that the element keeps in the scene file, in order).
//
// It is read from the kinds' settings tables that the plug-in is built from (ModuleSettings.h),
// never asked of the loaded plug-in: the application drives the rollouts through their
// controls, as a user would, and reads the scene file's chunks as the file lays them out.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace quorvane::max {

/// How a setting is edited in the rollout.
enum class SettingType {
  Int,    ///< integer numeric field (CustEdit and spinner)
  Float,  ///< floating-point numeric field (CustEdit and spinner), one per component
  Bool,   ///< check box
  List,   ///< drop-down list; the entry at position n stands for the value n
};

/// The typed group a setting is kept in: integers, floats or booleans.
enum class SettingGroup { Int, Float, Bool };

/// One setting of an element kind.
struct SettingInfo {
  std::string_view name;  ///< "axisRed", "center", ...: the key of render setups
  SettingType type;
  SettingGroup group;
  int offset;      ///< index of its first value in its group
  int components;  ///< 1, or 3 for a point (`center` x, y, z)
  /// The control of each component: the edit field of a numeric field, the check box, or the
  /// drop-down list. 0 past `components`.
  std::array<int, 3> controlIds;
  /// The spinner beside each numeric field's edit; 0 for other controls.
  std::array<int, 3> spinnerIds;
  std::array<double, 3> defaults;  ///< the kind's default of each component
  /// The names of a list's entries, by value; empty for other types.
  std::span<const std::string_view> listValues;
};

/// The settings of one element kind and the controls of its settings rollout.
struct ElementSettingsInfo {
  std::uint32_t classIdA, classIdB;  ///< the element's class identifier
  std::string_view shortName;        ///< "wpp", "normal", "uvw", "velocity", "curvature", "thickness"
  int settingsTemplate;              ///< dialog template of the settings rollout
  int helpButton;                    ///< the settings rollout's Help button
  int versionLabel;                  ///< the settings rollout's version label
  /// Counts of the typed groups, as the element keeps them: integers, floats, booleans.
  int intCount, floatCount, boolCount;
  /// In the order the element keeps them: the integers, then the floats, then the booleans.
  std::span<const SettingInfo> settings;

  /// The setting of this name (exact), null when the kind has none.
  const SettingInfo* find(std::string_view name) const;
};

/// The six kinds, in the plug-in's class-descriptor order.
std::span<const ElementSettingsInfo> elementSettingsKinds();

/// The kind of a class identifier; null for a class that is not one of the six.
const ElementSettingsInfo* elementSettingsOf(std::uint32_t classIdA, std::uint32_t classIdB);

}  // namespace quorvane::max
