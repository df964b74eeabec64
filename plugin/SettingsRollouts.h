// What each kind's settings rollout edits: its controls, the typed setting each one writes
// (by group and offset among the module's typed settings), list texts and field limits.
#pragma once

#include "SharedModule.h"

/// How a control edits its setting.
enum class SettingControlKind {
  List,        ///< drop-down list; the entry at position n stands for the value n
  Check,       ///< check box
  IntField,    ///< CustEdit and spinner, integer
  FloatField,  ///< CustEdit and spinner, floating point
};

/// The typed group a setting is kept in.
enum class SettingGroup { Int, Float, Bool };

struct SettingControl {
  SettingControlKind kind;
  SettingGroup group;
  int offset;                ///< index in the group
  int control;               ///< the list, the check box, or the field's edit
  int spinner;               ///< the field's spinner; 0 for lists and check boxes
  float minimum, maximum;    ///< the field's limits
  const char* const* texts;  ///< a list's entries
  int textCount;
};

struct SettingsRollout {
  int dialogTemplate;
  int helpButton;
  int versionLabel;
  int pickButton;  ///< "Pick Reference"; 0 when the rollout has none
  const SettingControl* controls;
  int controlCount;
};

/// The settings rollout of a kind 1 to 6.
const SettingsRollout& settingsRolloutOf(ModuleKind kind);
