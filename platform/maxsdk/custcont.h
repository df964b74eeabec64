// The host's custom controls that rollouts use: the edit field (CustEdit), the spinner
// (SpinnerControl) and the button (CustButton), reached through their interfaces.
#pragma once

#include "maxheap.h"
#include "maxtypes.h"

/// Window classes of the custom controls, as dialog templates name them.
#define CUSTEDITWINDOWCLASS "CustEdit"
#define SPINNERWINDOWCLASS "SpinnerControl"
#define CUSTBUTTONWINDOWCLASS "CustButton"

/// Sent to the spinner's parent when its value changes: LOWORD(wParam) is the spinner's
/// id, HIWORD(wParam) TRUE while the user drags, lParam the ISpinnerControl.
#define CC_SPINNER_CHANGE (WM_USER + 600)
#define CC_SPINNER_BUTTONDOWN (WM_USER + 601)
#define CC_SPINNER_BUTTONUP (WM_USER + 602)
/// Sent to the edit's parent when the user ends an entry with Return: wParam is the edit's
/// id, lParam its window.
#define WM_CUSTEDIT_ENTER (WM_USER + 685)

/// What a spinner linked to an edit shows and accepts.
enum EditSpinnerType {
  EDITTYPE_INT,
  EDITTYPE_FLOAT,
  EDITTYPE_UNIVERSE,
  EDITTYPE_POS_INT,
  EDITTYPE_POS_FLOAT,
  EDITTYPE_POS_UNIVERSE,
  EDITTYPE_TIME,
};

class ICustomControl : public MaxHeapOperators {
 public:
  virtual ~ICustomControl() = default;
  virtual HWND GetHwnd() = 0;
  virtual void Enable(BOOL onOff = TRUE) = 0;
  virtual void Disable() = 0;
  virtual BOOL IsEnabled() = 0;
};

class ICustEdit : public ICustomControl {
 public:
  virtual void GetText(MCHAR* text, int ct) = 0;
  virtual void SetText(const MCHAR* text) = 0;
  virtual void SetText(int i) = 0;
  virtual void SetText(float f, int precision = 3) = 0;
  virtual int GetInt(BOOL* valid = nullptr) = 0;
  virtual float GetFloat(BOOL* valid = nullptr) = 0;
  /// Whether the last entry ended with Return; asking clears it.
  virtual BOOL GotReturn() = 0;
};

class ISpinnerControl : public ICustomControl {
 public:
  virtual float GetFVal() = 0;
  virtual int GetIVal() = 0;
  virtual void SetAutoScale(BOOL on = TRUE) = 0;
  virtual void SetScale(float s) = 0;
  /// Sets the value, kept within the limits; `notify` sends CC_SPINNER_CHANGE.
  virtual void SetValue(float v, int notify) = 0;
  virtual void SetValue(int v, int notify) = 0;
  virtual void SetLimits(float min, float max, int limitCurValue = TRUE) = 0;
  virtual void SetLimits(int min, int max, int limitCurValue = TRUE) = 0;
  /// Shows the value in the edit `hEdit` and takes what the user types there.
  virtual void LinkToEdit(HWND hEdit, EditSpinnerType type) = 0;
  virtual void SetIndeterminate(BOOL i = TRUE) = 0;
  virtual BOOL IsIndeterminate() = 0;
};

class ICustButton : public ICustomControl {
 public:
  virtual void GetText(MCHAR* text, int ct) = 0;
  virtual void SetText(const MCHAR* text) = 0;
  virtual void SetTooltip(BOOL onOff, const MCHAR* text) = 0;
};

/// The interface of a custom control window; null when the window is not one. Every
/// interface handed out goes back through its Release function.
ICustEdit* GetICustEdit(HWND hCtrl);
void ReleaseICustEdit(ICustEdit* ice);
ISpinnerControl* GetISpinner(HWND hCtrl);
void ReleaseISpinner(ISpinnerControl* isc);
ICustButton* GetICustButton(HWND hCtrl);
void ReleaseICustButton(ICustButton* icb);
