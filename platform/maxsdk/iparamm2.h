// Parameter maps: the rollouts that show a parameter block, and the render dialog they open in.
#pragma once

#include "iparamb2.h"

class IParamBlock2;
class ReferenceTarget;

/// The rollout of one map of a parameter block.
class IParamMap2 : public MaxHeapOperators {
 public:
  virtual ~IParamMap2() = default;
  /// The block the rollout shows.
  virtual IParamBlock2* GetParamBlock() = 0;
  /// The rollout's dialog window.
  virtual HWND GetHWnd() = 0;
  virtual MapID GetMapID() = 0;
  virtual void SetUserDlgProc(ParamMap2UserDlgProc* proc = nullptr) = 0;
  virtual ParamMap2UserDlgProc* GetUserDlgProc() = 0;
  /// Shows the block's values again in the rollout's controls.
  virtual void Invalidate() = 0;
};

/// The rollouts an object shows in a dialog, as one thing the dialog can close.
class ParamDlg : public MaxHeapOperators {
 public:
  virtual ~ParamDlg() = default;
  virtual Class_ID ClassID() = 0;
  virtual void SetThing(ReferenceTarget* m) = 0;
  virtual ReferenceTarget* GetThing() = 0;
  virtual void SetTime(TimeValue t) = 0;
  virtual void ReloadDialog() = 0;
  /// Closes the rollouts and deletes this object.
  virtual void DeleteThis() = 0;
  virtual void ActivateDlg(BOOL onOff) { (void)onOff; }
};

/// The rollouts of a render element in the render dialog.
class IRenderElementParamDlg : public ParamDlg {};

/// The render dialog's panel in which render elements open their rollouts.
class IRendParams : public MaxHeapOperators {
 public:
  virtual ~IRendParams() = default;
  virtual TimeValue GetTime() = 0;
  /// The panel window that rollouts open in; may be null.
  virtual HWND GetPanel() = 0;
};
