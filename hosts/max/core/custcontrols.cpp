// The host's custom controls: window classes CustEdit, SpinnerControl and CustButton,
// registered when the host library is loaded, and the interfaces that reach them.
#include "custcontrols_shared.h"

#include <win32surface.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace {

/// The stand-in keeps a control's interface object in the window's user data.
Control* controlObject(HWND hwnd) {
  // A handle whose window is gone gives null, which controlOf passes on to its callers.
  if (!IsWindow(hwnd)) return nullptr;
  return reinterpret_cast<Control*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
}

class SpinnerControlImpl final : public SpinnerControlBase {
 public:
  using SpinnerControlBase::SpinnerControlBase;

  /// What the linked edit was given when the user pressed Return there.
  void takeFromEdit(const std::string& text) {
    float v = 0;
    // An integer spinner takes 3 or 3.0 but not 3.5. set clamps and notifies the parent, even when
    // the value is unchanged.
    if (parseFloat(text, v) && (!isInteger() || std::floor(v) == v))
      set(v, true);
    else
      show();  // an entry that is not a number gives way to the value
  }
};

template <class T>
LRESULT CALLBACK controlProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_CREATE:
      // Stored as Control*, the type controlObject reads back: T inherits from two classes, and a
      // pointer to the other one could differ in address.
      SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(static_cast<Control*>(new T(hwnd))));
      return 0;
    case WM_NCDESTROY:
      // The window owns its object, so an interface pointer that a caller kept dangles from here
      // on; the Release functions free nothing.
      delete reinterpret_cast<Control*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
      SetWindowLongPtrA(hwnd, GWLP_USERDATA, 0);
      return 0;
    case WM_SETTEXT: {
      // The text is stored first, so a parent handling EN_CHANGE reads the new one.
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
  // Runs during static initialisation, because registration is a namespace-scope object; windows
  // of these classes can be created only after that.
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

// The dynamic_cast inside controlOf yields null for a custom control of another kind, so callers
// must check before use.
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
    // Nine significant digits are enough to carry any float through text and back unchanged.
    std::snprintf(text, sizeof text, "%.9g", value);
    return TypeIntoCustEdit(control, text);
  }
  if (auto* spinner = controlOf<SpinnerControlImpl>(control)) {
    spinner->SetValue(static_cast<float>(value), TRUE);
    return true;
  }
  const std::string cls = Win32WindowClass(control);
  if (cls == "COMBOBOX") {
    // The fraction is cut off, so 2.7 picks entry 2. CB_SETCURSEL sends no CBN_SELCHANGE itself,
    // hence the message below.
    if (SendMessageA(control, CB_SETCURSEL, static_cast<WPARAM>(static_cast<INT_PTR>(value)), 0) == CB_ERR)
      return false;
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(control));
    return true;
  }
  if (cls == "BUTTON" && (GetWindowLongPtrA(control, GWL_STYLE) & BS_TYPEMASK) == BS_AUTOCHECKBOX) {
    const bool want = value != 0.0;
    // A click toggles the box, so it is sent only when the state differs. Any non-zero value means
    // checked.
    if ((SendMessageA(control, BM_GETCHECK, 0, 0) == BST_CHECKED) != want)
      SendMessageA(control, BM_CLICK, 0, 0);
    return true;
  }
  return false;
}

// True means the control exists, not that the click did anything.
bool ClickAsUser(HWND dialog, int id) {
  HWND control = GetDlgItem(dialog, id);
  if (control == nullptr) return false;
  SendMessageA(control, BM_CLICK, 0, 0);
  return true;
}

bool ControlValue(HWND dialog, int id, double& value) {
  HWND control = GetDlgItem(dialog, id);
  if (control == nullptr) return false;
  // An edit answers with its linked spinner's value, not its own text; without a link, control
  // becomes null.
  if (auto* edit = controlOf<CustEditControl>(control)) control = edit->linkedSpinner;
  if (auto* spinner = controlOf<SpinnerControlImpl>(control)) {
    value = spinner->GetFVal();
    return true;
  }
  const char* cls = Win32WindowClass(control);
  if (cls == nullptr) return false;
  if (std::string(cls) == "COMBOBOX") {
    // With nothing selected this is CB_ERR, so value becomes -1 and the result is still true.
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
  // The spinner takes the entry before the parent hears of Return, so a handler of
  // WM_CUSTEDIT_ENTER finds the clamped value. Typing 12 with an upper limit of 10 leaves 10 in
  // both spinner and edit.
  if (auto* spinner = controlOf<SpinnerControlImpl>(e->linkedSpinner)) spinner->takeFromEdit(text);
  notifyParent(edit, WM_CUSTEDIT_ENTER, static_cast<WPARAM>(GetDlgCtrlID(edit)),
               reinterpret_cast<LPARAM>(edit));
  return true;
}

}  // namespace quorvane::max
