// The host's custom controls: window classes CustEdit, SpinnerControl and CustButton,
// registered when the host library is loaded, and the interfaces that reach them.
#include <quorvane/max/Core.h>
#include <win32surface.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

class SpinnerControlImpl final : public ControlOf<ISpinnerControl> {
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
  void LinkToEdit(HWND edit, EditSpinnerType type) override;
  void SetIndeterminate(BOOL i = TRUE) override { indeterminate_ = i; }
  BOOL IsIndeterminate() override { return indeterminate_; }

  /// What the linked edit was given when the user pressed Return there.
  void takeFromEdit(const std::string& text) {
    float v = 0;
    if (parseFloat(text, v) && (!isInteger() || std::floor(v) == v))
      set(v, true);
    else
      show();  // an entry that is not a number gives way to the value
  }

 private:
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
  void show();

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

template <class T>
T* controlOf(HWND hwnd) {
  if (!IsWindow(hwnd)) return nullptr;
  return dynamic_cast<T*>(reinterpret_cast<Control*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA)));
}

void SpinnerControlImpl::LinkToEdit(HWND edit, EditSpinnerType type) {
  type_ = type;
  edit_ = edit;
  if (type == EDITTYPE_POS_INT || type == EDITTYPE_POS_FLOAT || type == EDITTYPE_POS_UNIVERSE)
    min_ = std::max(min_, 0.0f);
  if (auto* e = controlOf<CustEditControl>(edit)) e->linkedSpinner = hwnd_;
  set(value_, false);
}

void SpinnerControlImpl::show() {
  auto* e = controlOf<CustEditControl>(edit_);
  if (e == nullptr) return;
  if (isInteger())
    e->SetText(GetIVal());
  else
    e->SetText(value_, 3);
}

template <class T>
LRESULT CALLBACK controlProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_CREATE:
      SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(static_cast<Control*>(new T(hwnd))));
      return 0;
    case WM_NCDESTROY:
      delete reinterpret_cast<Control*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
      SetWindowLongPtrA(hwnd, GWLP_USERDATA, 0);
      return 0;
    case WM_SETTEXT: {
      const LRESULT r = DefWindowProcA(hwnd, msg, wParam, lParam);
      if constexpr (std::is_same_v<T, CustEditControl>)
        notifyParent(hwnd, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(hwnd), EN_CHANGE),
                     reinterpret_cast<LPARAM>(hwnd));
      return r;
    }
    case BM_CLICK:
      if constexpr (std::is_same_v<T, CustButtonControl>) {
        if (IsWindowEnabled(hwnd))
          notifyParent(hwnd, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(hwnd), BN_CLICKED),
                       reinterpret_cast<LPARAM>(hwnd));
      }
      return 0;
    default:
      return DefWindowProcA(hwnd, msg, wParam, lParam);
  }
}

/// Registers the three classes when the host library is loaded, as the host does at start-up.
struct Registration {
  Registration() {
    add(CUSTEDITWINDOWCLASS, &controlProc<CustEditControl>);
    add(SPINNERWINDOWCLASS, &controlProc<SpinnerControlImpl>);
    add(CUSTBUTTONWINDOWCLASS, &controlProc<CustButtonControl>);
  }
  static void add(const char* name, WNDPROC proc) {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = proc;
    wc.lpszClassName = name;
    RegisterClassExA(&wc);
  }
} registration;

}  // namespace

ICustEdit* GetICustEdit(HWND hCtrl) {
  return controlOf<CustEditControl>(hCtrl);
}
void ReleaseICustEdit(ICustEdit*) {}
ISpinnerControl* GetISpinner(HWND hCtrl) {
  return controlOf<SpinnerControlImpl>(hCtrl);
}
void ReleaseISpinner(ISpinnerControl*) {}
ICustButton* GetICustButton(HWND hCtrl) {
  return controlOf<CustButtonControl>(hCtrl);
}
void ReleaseICustButton(ICustButton*) {}

namespace quorvane::max {

bool SetControlAsUser(HWND dialog, int id, double value) {
  HWND control = GetDlgItem(dialog, id);
  if (control == nullptr) return false;
  if (auto* edit = controlOf<CustEditControl>(control)) {
    (void)edit;
    char text[64];
    std::snprintf(text, sizeof text, "%.9g", value);
    return TypeIntoCustEdit(control, text);
  }
  if (auto* spinner = controlOf<SpinnerControlImpl>(control)) {
    spinner->SetValue(static_cast<float>(value), TRUE);
    return true;
  }
  const std::string cls = Win32WindowClass(control);
  if (cls == "COMBOBOX") {
    if (SendMessageA(control, CB_SETCURSEL, static_cast<WPARAM>(static_cast<INT_PTR>(value)), 0) == CB_ERR)
      return false;
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(control));
    return true;
  }
  if (cls == "BUTTON" && (GetWindowLongPtrA(control, GWL_STYLE) & BS_TYPEMASK) == BS_AUTOCHECKBOX) {
    const bool want = value != 0.0;
    if ((SendMessageA(control, BM_GETCHECK, 0, 0) == BST_CHECKED) != want)
      SendMessageA(control, BM_CLICK, 0, 0);
    return true;
  }
  return false;
}

bool ClickAsUser(HWND dialog, int id) {
  HWND control = GetDlgItem(dialog, id);
  if (control == nullptr) return false;
  SendMessageA(control, BM_CLICK, 0, 0);
  return true;
}

bool ControlValue(HWND dialog, int id, double& value) {
  HWND control = GetDlgItem(dialog, id);
  if (control == nullptr) return false;
  if (auto* edit = controlOf<CustEditControl>(control)) control = edit->linkedSpinner;
  if (auto* spinner = controlOf<SpinnerControlImpl>(control)) {
    value = spinner->GetFVal();
    return true;
  }
  const char* cls = Win32WindowClass(control);
  if (cls == nullptr) return false;
  if (std::string(cls) == "COMBOBOX") {
    value = static_cast<double>(SendMessageA(control, CB_GETCURSEL, 0, 0));
    return true;
  }
  if (std::string(cls) == "BUTTON" &&
      (GetWindowLongPtrA(control, GWL_STYLE) & BS_TYPEMASK) == BS_AUTOCHECKBOX) {
    value = SendMessageA(control, BM_GETCHECK, 0, 0) == BST_CHECKED ? 1.0 : 0.0;
    return true;
  }
  return false;
}

bool TypeIntoCustEdit(HWND edit, const std::string& text) {
  auto* e = controlOf<CustEditControl>(edit);
  if (e == nullptr) return false;
  e->SetText(text.c_str());
  e->gotReturn = TRUE;
  if (auto* spinner = controlOf<SpinnerControlImpl>(e->linkedSpinner)) spinner->takeFromEdit(text);
  notifyParent(edit, WM_CUSTEDIT_ENTER, static_cast<WPARAM>(GetDlgCtrlID(edit)),
               reinterpret_cast<LPARAM>(edit));
  return true;
}

}  // namespace quorvane::max
