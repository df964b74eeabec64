// What each kind's settings rollout edits: one entry per control, laid out from the kind's
// settings table (ModuleSettings.h), with the typed setting it writes (by group and offset
// among the module's typed settings), list entries and field limits.
#pragma once

#include "SharedModule.h"

struct SettingControl {
  modulesettings::Control kind;
  modulesettings::Group group;
  int offset;                                          ///< index in the group
  int control;                                         ///< the list, the check box, or the field's edit
  int spinner;                                         ///< the field's spinner; 0 for lists and check boxes
  float minimum, maximum;                              ///< the field's limits
  std::span<const modulesettings::ListEntry> entries;  ///< a list's entries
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
