// The host's custom controls on Windows: window classes CustEdit, SpinnerControl and
// CustButton, registered for every module of the process when the SDK run time is loaded, as
// 3ds Max registers them at start-up, and the interfaces that reach them. CustEdit and
// CustButton are the system's edit and button classes with the host's behaviour added; the
// spinner is a window of its own, two arrows that step the value.
#include "custcontrols_shared.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace {

/// The window property that holds a control's interface object.
constexpr const char* kControlProperty = "QuorvaneMaxCustomControl";

Control* controlObject(HWND hwnd) {
  if (hwnd == nullptr || !IsWindow(hwnd)) return nullptr;
  return static_cast<Control*>(GetPropA(hwnd, kControlProperty));
}

std::string className(HWND hwnd) {
  char name[64] = {};
  GetClassNameA(hwnd, name, sizeof name);
  return name;
}

class SpinnerControlImpl final : public SpinnerControlBase {
 public:
  using SpinnerControlBase::SpinnerControlBase;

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
};

/// The user ended an entry in `edit`: with Return (`withReturn`) or by leaving the field.
void commitEntry(CustEditControl& edit, bool withReturn) {
  if (withReturn) edit.gotReturn = TRUE;
  if (auto* spinner = controlOf<SpinnerControlImpl>(edit.linkedSpinner))
    spinner->takeFromEdit(windowText(edit.hwnd()));
  if (withReturn)
    notifyParent(edit.hwnd(), WM_CUSTEDIT_ENTER, static_cast<WPARAM>(GetDlgCtrlID(edit.hwnd())),
                 reinterpret_cast<LPARAM>(edit.hwnd()));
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
        if (auto* e = controlOf<CustEditControl>(hwnd)) commitEntry(*e, true);
        return 0;
      }
      break;
    case WM_KILLFOCUS:
      if (auto* e = controlOf<CustEditControl>(hwnd)) commitEntry(*e, false);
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
