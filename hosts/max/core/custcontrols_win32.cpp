// The host's custom controls on Windows: window classes CustEdit, SpinnerControl and
// CustButton, registered for every module of the process when the SDK run time is loaded, as
// 3ds Max registers them at start-up, and the interfaces that reach them. CustEdit and
// CustButton are the system's edit and button classes with the host's behaviour added; the
// spinner is a window of its own, two arrows that step the value.
#include <quorvane/max/Core.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

/// The window property that holds a control's interface object.
constexpr const char* kControlProperty = "QuorvaneMaxCustomControl";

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

Control* controlObject(HWND hwnd) {
  if (hwnd == nullptr || !IsWindow(hwnd)) return nullptr;
  return static_cast<Control*>(GetPropA(hwnd, kControlProperty));
}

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

std::string className(HWND hwnd) {
  char name[64] = {};
  GetClassNameA(hwnd, name, sizeof name);
  return name;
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

  /// The user ended an entry: with Return (`withReturn`) or by leaving the field.
  void commit(bool withReturn);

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

  /// What the linked edit holds when the user ended an entry there.
  void takeFromEdit(const std::string& text) {
    float v = 0;
    if (parseFloat(text, v) && (!isInteger() || std::floor(v) == v)) {
      if (v != value_ || indeterminate_) {
        set(v, true);
        return;
      }
    }
    show();  // an entry that is not a number gives way to the value
  }
  /// One click on an arrow: up (`direction` 1) or down (-1).
  void step(int direction) {
    const float amount = isInteger() ? std::max(1.0f, std::round(scale_)) : scale_;
    notifyParent(hwnd_, CC_SPINNER_BUTTONDOWN, MAKEWPARAM(GetDlgCtrlID(hwnd_), 0),
                 reinterpret_cast<LPARAM>(static_cast<ISpinnerControl*>(this)));
    set(value_ + static_cast<float>(direction) * amount, true);
    notifyParent(hwnd_, CC_SPINNER_BUTTONUP, MAKEWPARAM(GetDlgCtrlID(hwnd_), TRUE),
                 reinterpret_cast<LPARAM>(static_cast<ISpinnerControl*>(this)));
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

void CustEditControl::commit(bool withReturn) {
  if (withReturn) gotReturn = TRUE;
  if (auto* spinner = controlOf<SpinnerControlImpl>(linkedSpinner)) spinner->takeFromEdit(windowText(hwnd_));
  if (withReturn)
    notifyParent(hwnd_, WM_CUSTEDIT_ENTER, static_cast<WPARAM>(GetDlgCtrlID(hwnd_)),
                 reinterpret_cast<LPARAM>(hwnd_));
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

/// The window procedures of the system classes that CustEdit and CustButton extend.
WNDPROC systemEditProc = nullptr;
WNDPROC systemButtonProc = nullptr;

/// Gives a new control window its interface object and takes it away when the window goes.
template <class T>
bool attachOrDetach(HWND hwnd, UINT msg) {
  if (msg == WM_NCCREATE) {
    SetPropA(hwnd, kControlProperty, static_cast<Control*>(new T(hwnd)));
    return true;
  }
  if (msg == WM_NCDESTROY) {
    delete controlObject(hwnd);
    RemovePropA(hwnd, kControlProperty);
    return true;
  }
  return false;
}

LRESULT CALLBACK custEditProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  attachOrDetach<CustEditControl>(hwnd, msg);
  switch (msg) {
    case WM_GETDLGCODE:
      // Return ends an entry in the field instead of pressing the dialog's default button.
      return CallWindowProcA(systemEditProc, hwnd, msg, wParam, lParam) | DLGC_WANTALLKEYS;
    case WM_CHAR:
      if (wParam == '\r') {
        if (auto* e = controlOf<CustEditControl>(hwnd)) e->commit(true);
        return 0;
      }
      break;
    case WM_KILLFOCUS:
      if (auto* e = controlOf<CustEditControl>(hwnd)) e->commit(false);
      break;
    default:
      break;
  }
  return CallWindowProcA(systemEditProc, hwnd, msg, wParam, lParam);
}

LRESULT CALLBACK custButtonProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  attachOrDetach<CustButtonControl>(hwnd, msg);
  return CallWindowProcA(systemButtonProc, hwnd, msg, wParam, lParam);
}

LRESULT CALLBACK spinnerProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  attachOrDetach<SpinnerControlImpl>(hwnd, msg);
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      RECT r;
      GetClientRect(hwnd, &r);
      RECT up = r, down = r;
      up.bottom = down.top = (r.top + r.bottom) / 2;
      const UINT disabled = IsWindowEnabled(hwnd) ? 0 : DFCS_INACTIVE;
      DrawFrameControl(dc, &up, DFC_SCROLL, DFCS_SCROLLUP | disabled);
      DrawFrameControl(dc, &down, DFC_SCROLL, DFCS_SCROLLDOWN | disabled);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_LBUTTONDOWN: {
      RECT r;
      GetClientRect(hwnd, &r);
      const int y = static_cast<short>(HIWORD(lParam));
      if (auto* s = controlOf<SpinnerControlImpl>(hwnd)) s->step(y < (r.top + r.bottom) / 2 ? 1 : -1);
      return 0;
    }
    case WM_ENABLE:
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    default:
      return DefWindowProcA(hwnd, msg, wParam, lParam);
  }
}

HINSTANCE ownModule() {
  HMODULE module = nullptr;
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCSTR>(&ownModule), &module);
  return module;
}

/// Registers the three classes when the SDK run time is loaded, for every module of the
/// process (the plug-in's dialog templates name them), and removes them when it goes.
struct Registration {
  HINSTANCE module = ownModule();
  Registration() {
    // CustEdit and CustButton: the system classes with the host's procedure in front.
    WNDCLASSEXA edit{};
    edit.cbSize = sizeof edit;
    if (GetClassInfoExA(nullptr, "EDIT", &edit)) {
      systemEditProc = edit.lpfnWndProc;
      add(edit, CUSTEDITWINDOWCLASS, &custEditProc);
    }
    WNDCLASSEXA button{};
    button.cbSize = sizeof button;
    if (GetClassInfoExA(nullptr, "BUTTON", &button)) {
      systemButtonProc = button.lpfnWndProc;
      add(button, CUSTBUTTONWINDOWCLASS, &custButtonProc);
    }
    WNDCLASSEXA spinner{};
    spinner.cbSize = sizeof spinner;
    spinner.style = CS_HREDRAW | CS_VREDRAW;
    spinner.hCursor = LoadCursorA(nullptr, MAKEINTRESOURCEA(32649));  // IDC_HAND
    spinner.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
    add(spinner, SPINNERWINDOWCLASS, &spinnerProc);
  }
  ~Registration() {
    for (const char* name : {CUSTEDITWINDOWCLASS, SPINNERWINDOWCLASS, CUSTBUTTONWINDOWCLASS})
      UnregisterClassA(name, module);
  }
  void add(WNDCLASSEXA wc, const char* name, WNDPROC proc) const {
    wc.cbSize = sizeof wc;
    wc.style = (wc.style | CS_GLOBALCLASS) & ~static_cast<UINT>(CS_CLASSDC | CS_OWNDC | CS_PARENTDC);
    wc.lpfnWndProc = proc;
    wc.hInstance = module;
    wc.lpszClassName = name;
    wc.lpszMenuName = nullptr;
    RegisterClassExA(&wc);
  }
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;
} registration;

bool isAutoCheckBox(HWND control) {
  const LONG_PTR type = GetWindowLongPtrA(control, GWL_STYLE) & BS_TYPEMASK;
  return _stricmp(className(control).c_str(), "Button") == 0 &&
         (type == BS_AUTOCHECKBOX || type == BS_CHECKBOX);
}

bool isComboBox(HWND control) {
  return _stricmp(className(control).c_str(), "ComboBox") == 0;
}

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
  if (controlOf<CustEditControl>(control) != nullptr) {
    char text[64];
    std::snprintf(text, sizeof text, "%.9g", value);
    return TypeIntoCustEdit(control, text);
  }
  if (auto* spinner = controlOf<SpinnerControlImpl>(control)) {
    spinner->SetValue(static_cast<float>(value), TRUE);
    return true;
  }
  if (isComboBox(control)) {
    // The user picks an entry: the list shows it, then tells its dialog.
    if (SendMessageA(control, CB_SETCURSEL, static_cast<WPARAM>(static_cast<INT_PTR>(value)), 0) == CB_ERR)
      return false;
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(control));
    return true;
  }
  if (isAutoCheckBox(control)) {
    // A click toggles the box and tells its dialog; a box that already shows the state
    // is left alone.
    const bool want = value != 0.0;
    if ((SendMessageA(control, BM_GETCHECK, 0, 0) == BST_CHECKED) != want) {
      SendMessageA(control, BM_SETCHECK, want ? BST_CHECKED : BST_UNCHECKED, 0);
      SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(control));
    }
    return true;
  }
  return false;
}

bool ClickAsUser(HWND dialog, int id) {
  HWND control = GetDlgItem(dialog, id);
  if (control == nullptr) return false;
  // The button is pressed and released under the pointer and tells its dialog, when it takes
  // clicks at all.
  if (IsWindowEnabled(control)) SendMessageA(control, BM_CLICK, 0, 0);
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
  if (control == nullptr) return false;
  if (isComboBox(control)) {
    value = static_cast<double>(SendMessageA(control, CB_GETCURSEL, 0, 0));
    return true;
  }
  if (isAutoCheckBox(control)) {
    value = SendMessageA(control, BM_GETCHECK, 0, 0) == BST_CHECKED ? 1.0 : 0.0;
    return true;
  }
  return false;
}

bool TypeIntoCustEdit(HWND edit, const std::string& text) {
  if (controlOf<CustEditControl>(edit) == nullptr) return false;
  // The text replaces what the field held, then Return ends the entry.
  SetWindowTextA(edit, text.c_str());
  SendMessageA(edit, WM_CHAR, '\r', 0);
  return true;
}

}  // namespace quorvane::max
