// Dialog procedures of the element rollouts and the settings rollouts.
//
// The procedures are static objects that hold no state: everything a message needs is
// found through the window (its controls) and the parameter map (its block, whose owner is
// the element), so any number of rollouts may be open at once.
#pragma once

#include <max.h>

#include <cstdint>
#include <string>

#include "SharedModule.h"

/// Root of the library's rollout procedures: they are static objects, so the host's
/// DeleteThis leaves them alone. Holds what the element rollout and the settings rollouts
/// share: the version label, the banner and the Help button.
class BaseDlgProc : public ParamMap2UserDlgProc {
 public:
  void DeleteThis() override {}

 protected:
  /// Sets the version label `label` of `hWnd`: product, version and the notice with the
  /// plug-in's build year.
  static void setVersionLabel(HWND hWnd, int label);
  /// Paints the banner at (2, 48), decoded afresh from the plug-in's resources.
  static void paintBanner(HWND hWnd);
  /// Opens the help address through the shell.
  static void openHelp(HWND hWnd);
};

/// The procedure of an element rollout (template 127): banner, version label and Help.
class ElementDlgProc : public BaseDlgProc {
 public:
  INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) override;
};

/// The procedure of a kind's settings rollout: shows the element's module settings in the
/// controls and writes each change back, besides the version label and Help.
class SettingsDlgProc : public BaseDlgProc {
 public:
  explicit SettingsDlgProc(ModuleKind kind) : kind_(kind) {}
  INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) override;

 private:
  const ModuleKind kind_;  ///< which table of controls applies; fixed at construction
};

/// The version label's text for a build stamped `linkTime` (seconds since 1970, UTC);
/// a stamp of 0 leaves the year out.
std::string versionLabelText(std::uint32_t linkTime);

/// The address Help opens: the environment's QUORVANE_HELP_URL when set and not empty,
/// otherwise the product's own help page. UTF-8.
const char* helpAddress();
