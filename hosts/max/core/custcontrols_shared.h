// The custom controls' interface objects, the same over the Win32 stand-in and over real
// Windows windows: the text and number handling of CustEdit, the spinner's value, limits and
// link to its edit, and CustButton. Private to the host library; each build compiles exactly
// one source that includes it (custcontrols.cpp or custcontrols_win32.cpp), which defines
// `controlObject`: how a control window holds its object.
#pragma once

#include <quorvane/max/Core.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

class Control {
 public:
  explicit Control(HWND hwnd) : hwnd_(hwnd) {}
  virtual ~Control() = default;
  HWND hwnd() const { return hwnd_; }

 protected:
  HWND hwnd_;
};

template <class Interface>
class ControlOf : public Control, public Interface {
 public:
  using Control::Control;
  HWND GetHwnd() override { return hwnd_; }
  void Enable(BOOL onOff = TRUE) override { EnableWindow(hwnd_, onOff); }
  void Disable() override { EnableWindow(hwnd_, FALSE); }
  BOOL IsEnabled() override { return IsWindowEnabled(hwnd_); }
};

/// The interface object of a control window, or null when `hwnd` is no live control.
Control* controlObject(HWND hwnd);

template <class T>
T* controlOf(HWND hwnd) {
  return dynamic_cast<T*>(controlObject(hwnd));
}

void notifyParent(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (HWND parent = GetParent(hwnd)) SendMessageA(parent, msg, wParam, lParam);
}

std::string windowText(HWND hwnd) {
  char text[256] = {};
  GetWindowTextA(hwnd, text, sizeof text);
  return text;
}

bool parseFloat(const std::string& text, float& out) {
  const char* begin = text.c_str();
  char* end = nullptr;
  const float v = std::strtof(begin, &end);
  while (end != nullptr && (*end == ' ' || *end == '\t')) ++end;
  if (end == begin || end == nullptr || *end != '\0' || !std::isfinite(v)) return false;
  out = v;
  return true;
}

class CustEditControl final : public ControlOf<ICustEdit> {
 public:
  using ControlOf::ControlOf;

  void GetText(MCHAR* text, int ct) override { GetWindowTextA(hwnd_, text, ct); }
  void SetText(const MCHAR* text) override { SetWindowTextA(hwnd_, text); }
  void SetText(int i) override { SetWindowTextA(hwnd_, std::to_string(i).c_str()); }
  void SetText(float f, int precision = 3) override {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", precision < 0 ? 0 : precision, static_cast<double>(f));
    SetWindowTextA(hwnd_, text);
  }
  int GetInt(BOOL* valid = nullptr) override {
    float v = 0;
    const bool ok = parseFloat(windowText(hwnd_), v) && std::floor(v) == v;
    if (valid != nullptr) *valid = ok;
    return ok ? static_cast<int>(v) : 0;
  }
  float GetFloat(BOOL* valid = nullptr) override {
    float v = 0;
    const bool ok = parseFloat(windowText(hwnd_), v);
    if (valid != nullptr) *valid = ok;
    return ok ? v : 0.0f;
  }
  BOOL GotReturn() override {
    const BOOL r = gotReturn;
    gotReturn = FALSE;
    return r;
  }

  BOOL gotReturn = FALSE;
  HWND linkedSpinner = nullptr;
};

/// The spinner's value, limits and linked edit; each build's `SpinnerControlImpl` adds how an
/// entry in the edit and the user's own input reach the value.
class SpinnerControlBase : public ControlOf<ISpinnerControl> {
 public:
  using ControlOf::ControlOf;

  float GetFVal() override { return value_; }
  int GetIVal() override { return static_cast<int>(std::lround(value_)); }
  void SetAutoScale(BOOL) override {}
  void SetScale(float s) override { scale_ = s; }
  void SetValue(float v, int notify) override { set(v, notify != 0); }
  void SetValue(int v, int notify) override { set(static_cast<float>(v), notify != 0); }
  void SetLimits(float min, float max, int limitCurValue = TRUE) override {
    min_ = min;
    max_ = max;
    if (limitCurValue) set(value_, false);
  }
  void SetLimits(int min, int max, int limitCurValue = TRUE) override {
    SetLimits(static_cast<float>(min), static_cast<float>(max), limitCurValue);
  }
  void LinkToEdit(HWND edit, EditSpinnerType type) override {
    type_ = type;
    edit_ = edit;
    if (type == EDITTYPE_POS_INT || type == EDITTYPE_POS_FLOAT || type == EDITTYPE_POS_UNIVERSE)
      min_ = std::max(min_, 0.0f);
    if (auto* e = controlOf<CustEditControl>(edit)) e->linkedSpinner = hwnd_;
    set(value_, false);
  }
  void SetIndeterminate(BOOL i = TRUE) override { indeterminate_ = i; }
  BOOL IsIndeterminate() override { return indeterminate_; }

 protected:
  bool isInteger() const {
    return type_ == EDITTYPE_INT || type_ == EDITTYPE_POS_INT || type_ == EDITTYPE_TIME;
  }
  void set(float v, bool notify) {
    v = std::clamp(v, min_, max_);
    if (isInteger()) v = std::round(v);
    value_ = v;
    indeterminate_ = FALSE;
    show();
    if (notify)
      notifyParent(hwnd_, CC_SPINNER_CHANGE, MAKEWPARAM(GetDlgCtrlID(hwnd_), FALSE),
                   reinterpret_cast<LPARAM>(static_cast<ISpinnerControl*>(this)));
  }
  /// Writes the value into the linked edit.
  void show() {
    auto* e = controlOf<CustEditControl>(edit_);
    if (e == nullptr) return;
    if (isInteger())
      e->SetText(GetIVal());
    else
      e->SetText(value_, 3);
  }

  float value_ = 0, min_ = -1e30f, max_ = 1e30f, scale_ = 0.1f;
  EditSpinnerType type_ = EDITTYPE_FLOAT;
  HWND edit_ = nullptr;
  BOOL indeterminate_ = FALSE;
};

class CustButtonControl final : public ControlOf<ICustButton> {
 public:
  using ControlOf::ControlOf;
  void GetText(MCHAR* text, int ct) override { GetWindowTextA(hwnd_, text, ct); }
  void SetText(const MCHAR* text) override { SetWindowTextA(hwnd_, text); }
  void SetTooltip(BOOL onOff, const MCHAR* text) override { tooltip = onOff && text != nullptr ? text : ""; }
  std::string tooltip;
};

}  // namespace
