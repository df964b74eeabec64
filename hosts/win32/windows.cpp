// Windows, window classes, dialogs built from templates, the standard controls (buttons,
// check boxes, group boxes, static texts, combo boxes, edits) and painting onto a surface.
//
// Everything here runs on the user-interface thread, as Win32 windows do; the window list is
// the only shared state and belongs to that thread.
#include <win32surface.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

// One record serves every kind of window, and the handle is its address. CreateWindowExA allocates
// it and destroyTree frees it; the fields for controls and dialogs keep their defaults in windows
// that don't use them.
struct HWND__ {
  std::string className;
  WNDPROC proc = nullptr;
  DLGPROC dlgProc = nullptr;  ///< dialogs only
  HINSTANCE instance = nullptr;
  HWND parent = nullptr;
  // In creation order, which decides the match when GetDlgItem meets duplicate ids.
  std::vector<HWND> children;
  int id = 0;
  DWORD style = 0, exStyle = 0;
  std::string text;
  RECT rect{};  ///< pixels, in the parent's client area
  LONG_PTR userData = 0;
  LONG_PTR dlgUser = 0;
  // Set by a dialog procedure through DWLP_MSGRESULT; DefDlgProcA clears it before each call and
  // reads it afterwards.
  LRESULT msgResult = 0;
  // Standard controls.
  int check = BST_UNCHECKED;
  std::vector<std::string> items;
  int selection = CB_ERR;
  // Dialogs: base units and the painted surface.
  int baseX = 0, baseY = 0;
  // Filled only by CreateDialogParamA. An empty vector is how the surface functions know that a
  // window has nothing to paint on.
  std::vector<std::uint32_t> pixels;
  int surfaceWidth = 0, surfaceHeight = 0;
  // Starts true so that the first UpdateWindow paints; BeginPaint clears it and InvalidateRect
  // sets it again.
  bool invalid = true;
  int paintsBegun = 0, paintsEnded = 0;
};

// Lives from BeginPaint to EndPaint. It holds the window rather than its pixels, so each use can
// check that the window still exists.
struct HDC__ {
  HWND window;
};

namespace {

constexpr const char* kDialogClass = "#32770";
/// The face of a dialog before anything is painted on it: the system's button face colour.
constexpr std::uint32_t kDialogBackground = 0xFFF0F0F0u;

struct WindowClass {
  WNDPROC proc;
  HINSTANCE instance;
};

// The set holds exactly the handles that exist; membership is the test for a valid handle.
struct WindowSystem {
  std::set<HWND> windows;
  std::map<std::string, WindowClass> classes;  ///< by upper-cased name
};

// Allocated on first use and never freed, so handles can still be checked while static objects are
// destroyed at exit.
WindowSystem& windowSystem() {
  static auto* s = new WindowSystem;
  return *s;
}

// Converts ASCII letters only, whatever the locale. It makes class names case-insensitive:
// "Button" and "BUTTON" share one key.
std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Compares the address without reading through it, so a handle whose window is already deleted may
// be asked about.
bool live(HWND w) {
  return w != nullptr && windowSystem().windows.count(w) != 0;
}

// Computes a * b / c rounded to the nearest integer, halves away from zero, with a 64-bit product;
// c must be positive. For 7, 6, 4 it gives (42 + 2) / 4 = 11, and for -7, 6, 4 it gives -11.
int mulDiv(int a, int b, int c) {
  const long long p = static_cast<long long>(a) * b;
  return static_cast<int>(p >= 0 ? (p + c / 2) / c : (p - c / 2) / c);
}

/// Base units of a dialog font: the average character width and the height in pixels at 96
/// dots per inch. "MS Shell Dlg" at 8 points gives 6 and 13.
void baseUnitsOf(const char* face, int points, int& x, int& y) {
  (void)face;
  // A missing or negative size counts as 8 points. At 10 points the units are (60 + 4) / 8 = 8 and
  // (130 + 4) / 8 = 16.
  const int pt = points > 0 ? points : 8;
  x = mulDiv(6, pt, 8);
  y = mulDiv(13, pt, 8);
}

// Truncates to max - 1 characters and always terminates what it writes; `copied` leaves out the
// terminator. "hello" with max 4 becomes "hel" and 3. A null buffer or a max below 1 writes
// nothing and reports 0.
void copyText(const std::string& text, LPSTR out, int max, int& copied) {
  copied = 0;
  if (out == nullptr || max <= 0) return;
  copied = std::min(static_cast<int>(text.size()), max - 1);
  std::memcpy(out, text.data(), static_cast<std::size_t>(copied));
  out[copied] = '\0';
}

// Runs the parent's procedure before returning. That procedure may destroy the control, so callers
// must not touch the control afterwards.
void notifyParent(HWND control, WORD code) {
  if (control->parent != nullptr)
    SendMessageA(control->parent, WM_COMMAND, MAKEWPARAM(control->id, code),
                 reinterpret_cast<LPARAM>(control));
}

LRESULT CALLBACK buttonProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  const DWORD type = w->style & BS_TYPEMASK;
  switch (msg) {
    case BM_GETCHECK:
      return w->check;
    case BM_SETCHECK:
      // Setting the state tells nobody; only BM_CLICK sends BN_CLICKED.
      w->check = static_cast<int>(wp);
      return 0;
    case BM_CLICK:
      // A click on a disabled button, or on a group box, reaches nobody.
      if ((w->style & WS_DISABLED) != 0 || type == BS_GROUPBOX) return 0;
      // The toggle comes before the notification, so a parent that asks for the state in its
      // handler reads the new one. Other button types leave their state to the parent.
      if (type == BS_AUTOCHECKBOX) w->check = w->check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
      notifyParent(w, BN_CLICKED);
      return 0;
    default:
      return DefWindowProcA(w, msg, wp, lp);
  }
}

LRESULT CALLBACK comboProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case CB_ADDSTRING:
      // The string is copied, so the caller may free it; a null pointer adds an empty item. Items
      // stay in the order added, and the result is the new item's index.
      w->items.emplace_back(lp != 0 ? reinterpret_cast<const char*>(lp) : "");
      return static_cast<LRESULT>(w->items.size() - 1);
    case CB_RESETCONTENT:
      w->items.clear();
      w->selection = CB_ERR;
      return CB_OKAY;
    case CB_GETCOUNT:
      return static_cast<LRESULT>(w->items.size());
    case CB_SETCURSEL: {
      // Read as signed, so that -1 passed through the unsigned WPARAM is below zero and clears the
      // selection.
      const auto index = static_cast<INT_PTR>(wp);
      if (index < 0 || index >= static_cast<INT_PTR>(w->items.size())) {
        w->selection = CB_ERR;
        return CB_ERR;
      }
      w->selection = static_cast<int>(index);
      return index;
    }
    case CB_GETCURSEL:
      return w->selection;
    case CB_GETLBTEXTLEN:
    case CB_GETLBTEXT: {
      const auto index = static_cast<INT_PTR>(wp);
      if (index < 0 || index >= static_cast<INT_PTR>(w->items.size())) return CB_ERR;
      const std::string& item = w->items[static_cast<std::size_t>(index)];
      // Writes the terminator too and knows no buffer size: the caller must provide the length
      // from CB_GETLBTEXTLEN plus one byte.
      if (msg == CB_GETLBTEXT && lp != 0)
        std::memcpy(reinterpret_cast<char*>(lp), item.c_str(), item.size() + 1);
      return static_cast<LRESULT>(item.size());
    }
    default:
      return DefWindowProcA(w, msg, wp, lp);
  }
}

LRESULT CALLBACK editProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_SETTEXT) {
    // The text is stored before the parent is told, so an EN_CHANGE handler reads the new text.
    // The result is kept in a local because the handler may destroy the edit.
    const LRESULT r = DefWindowProcA(w, msg, wp, lp);
    notifyParent(w, EN_CHANGE);
    return r;
  }
  return DefWindowProcA(w, msg, wp, lp);
}

LRESULT CALLBACK staticProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  return DefWindowProcA(w, msg, wp, lp);
}

LRESULT CALLBACK dialogProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  return DefDlgProcA(w, msg, wp, lp);
}

// Runs before each class lookup or registration, so a program cannot register a name such as
// "Button" as new. The flag means that a standard class, once unregistered, is not put back.
void registerStandardClasses() {
  static bool done = false;
  if (done) return;
  done = true;
  auto& classes = windowSystem().classes;
  classes["BUTTON"] = {&buttonProc, nullptr};
  classes["COMBOBOX"] = {&comboProc, nullptr};
  classes["EDIT"] = {&editProc, nullptr};
  classes["STATIC"] = {&staticProc, nullptr};
  classes[kDialogClass] = {&dialogProc, nullptr};
}

// Returns the template inside the module's own resource table, so there is nothing to free and it
// must not outlive that table.
const Win32DialogTemplate* findTemplate(HINSTANCE module, LPCSTR name) {
  HRSRC found = FindResourceA(module, name, RT_DIALOG);
  if (found == nullptr) return nullptr;
  return static_cast<const Win32DialogTemplate*>(LockResource(LoadResource(module, found)));
}

// A window hears WM_DESTROY before its children go and WM_NCDESTROY after them, and is then
// unlinked from its parent and freed.
void destroyTree(HWND w) {
  if (!live(w)) return;
  SendMessageA(w, WM_DESTROY, 0, 0);
  // Iterates over a copy, because each child removes itself from the original list as it is
  // destroyed.
  const std::vector<HWND> children = w->children;
  for (HWND c : children) destroyTree(c);
  SendMessageA(w, WM_NCDESTROY, 0, 0);
  if (live(w->parent)) {
    auto& siblings = w->parent->children;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), w), siblings.end());
  }
  windowSystem().windows.erase(w);
  delete w;
}

}  // namespace

extern "C" {

ATOM RegisterClassExA(const WNDCLASSEXA* wc) {
  registerStandardClasses();
  if (wc == nullptr || wc->lpszClassName == nullptr || wc->lpfnWndProc == nullptr) {
    SetLastError(87);
    return 0;
  }
  auto& classes = windowSystem().classes;
  const std::string name = upper(wc->lpszClassName);
  if (classes.count(name) != 0) {
    SetLastError(1410);  // class already exists
    return 0;
  }
  classes[name] = {wc->lpfnWndProc, wc->hInstance};
  // The atom only signals success, since classes are found by name. With the five standard classes
  // present, the first new one gives 0xC006.
  return static_cast<ATOM>(0xC000 + classes.size());
}

// Existing windows keep working, because each copied the procedure when it was created.
BOOL UnregisterClassA(LPCSTR name, HINSTANCE) {
  if (name == nullptr) return FALSE;
  return windowSystem().classes.erase(upper(name)) != 0 ? TRUE : FALSE;
}

HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  registerStandardClasses();
  if (className == nullptr) {
    SetLastError(87);
    return nullptr;
  }
  auto it = windowSystem().classes.find(upper(className));
  if (it == windowSystem().classes.end()) {
    SetLastError(1407);  // cannot find window class
    return nullptr;
  }
  auto* w = new HWND__;
  // Keeps the caller's spelling for Win32WindowClass, while dialogs get the constant that the
  // long-pointer functions compare against.
  w->className = it->first == kDialogClass ? std::string(kDialogClass) : std::string(className);
  w->proc = it->second.proc;
  w->instance = instance;
  // A null or dead parent gives a top-level window instead of a failure.
  w->parent = live(parent) ? parent : nullptr;
  // For a child window the menu argument carries the control id; otherwise it is ignored.
  w->id = (style & WS_CHILD) != 0 ? static_cast<int>(reinterpret_cast<INT_PTR>(menu)) : 0;
  w->style = style;
  w->exStyle = exStyle;
  w->text = windowName != nullptr ? windowName : "";
  w->rect = {x, y, x + width, y + height};
  // Registration and linking come before WM_CREATE: SendMessageA refuses handles outside the set,
  // and the handler may already look for its parent.
  windowSystem().windows.insert(w);
  if (w->parent != nullptr) w->parent->children.push_back(w);
  // A result of -1 refuses the window, which then still receives WM_DESTROY and WM_NCDESTROY. The
  // lParam is `param` itself.
  if (SendMessageA(w, WM_CREATE, 0, reinterpret_cast<LPARAM>(param)) == -1) {
    destroyTree(w);
    SetLastError(1400);
    return nullptr;
  }
  return w;
}

BOOL DestroyWindow(HWND w) {
  if (!live(w)) {
    SetLastError(1400);  // invalid window handle
    return FALSE;
  }
  destroyTree(w);
  return TRUE;
}

BOOL IsWindow(HWND w) {
  return live(w) ? TRUE : FALSE;
}

HWND GetParent(HWND w) {
  return live(w) ? w->parent : nullptr;
}

// Uses the window without checking it, so it must be live; messages arriving through SendMessageA
// have been checked.
LRESULT DefWindowProcA(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_SETTEXT:
      w->text = lp != 0 ? reinterpret_cast<const char*>(lp) : "";
      return TRUE;
    case WM_GETTEXT: {
      int copied = 0;
      copyText(w->text, reinterpret_cast<LPSTR>(lp), static_cast<int>(wp), copied);
      return copied;
    }
    case WM_GETTEXTLENGTH:
      return static_cast<LRESULT>(w->text.size());
    case WM_PAINT: {
      PAINTSTRUCT ps;
      // Painting nothing still clears the invalid flag; without this pair each UpdateWindow would
      // send WM_PAINT again.
      BeginPaint(w, &ps);
      EndPaint(w, &ps);
      return 0;
    }
    default:
      return 0;
  }
}

// Calls the procedure directly, with no queue. A dead handle also gives 0, so only the error code
// 1400 tells it from a real result of 0.
LRESULT SendMessageA(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  if (!live(w) || w->proc == nullptr) {
    SetLastError(1400);
    return 0;
  }
  return w->proc(w, msg, wp, lp);
}

BOOL SetWindowTextA(HWND w, LPCSTR text) {
  if (!live(w)) return FALSE;
  // Goes through the procedure instead of writing the field, so that an edit reports EN_CHANGE.
  return SendMessageA(w, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) != 0 ? TRUE : FALSE;
}

int GetWindowTextA(HWND w, LPSTR out, int max) {
  if (!live(w)) return 0;
  return static_cast<int>(
      SendMessageA(w, WM_GETTEXT, static_cast<WPARAM>(max), reinterpret_cast<LPARAM>(out)));
}

LONG_PTR GetWindowLongPtrA(HWND w, int index) {
  if (!live(w)) return 0;
  const bool dialog = w->className == kDialogClass;
  switch (index) {
    case GWLP_USERDATA:
      return w->userData;
    case GWLP_ID:
      return w->id;
    case GWL_STYLE:
      return static_cast<LONG_PTR>(w->style);
    case GWLP_HINSTANCE:
      return reinterpret_cast<LONG_PTR>(w->instance);
    case GWLP_WNDPROC:
      return reinterpret_cast<LONG_PTR>(w->proc);
    default:
      break;
  }
  // The dialog indexes are zero or positive and the general ones negative, so the two groups
  // cannot collide.
  if (dialog) {
    if (index == DWLP_MSGRESULT) return w->msgResult;
    if (index == DWLP_DLGPROC) return reinterpret_cast<LONG_PTR>(w->dlgProc);
    if (index == DWLP_USER) return w->dlgUser;
  }
  SetLastError(1413);  // invalid index
  return 0;
}

LONG_PTR SetWindowLongPtrA(HWND w, int index, LONG_PTR value) {
  if (!live(w)) return 0;
  LONG_PTR old = GetWindowLongPtrA(w, index);
  const bool dialog = w->className == kDialogClass;
  switch (index) {
    case GWLP_USERDATA:
      w->userData = value;
      return old;
    case GWLP_ID:
      w->id = static_cast<int>(value);
      return old;
    case GWL_STYLE:
      w->style = static_cast<DWORD>(value);
      return old;
    case GWLP_WNDPROC:
      // Takes effect with the next message. The old procedure is returned so that a replacement
      // can pass messages on to it.
      w->proc = reinterpret_cast<WNDPROC>(value);
      return old;
    default:
      break;
  }
  if (dialog) {
    if (index == DWLP_MSGRESULT) {
      w->msgResult = value;
      return old;
    }
    if (index == DWLP_DLGPROC) {
      w->dlgProc = reinterpret_cast<DLGPROC>(value);
      return old;
    }
    if (index == DWLP_USER) {
      w->dlgUser = value;
      return old;
    }
  }
  SetLastError(1413);
  return 0;
}

BOOL GetClientRect(HWND w, LPRECT r) {
  if (!live(w) || r == nullptr) return FALSE;
  *r = {0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
  return TRUE;
}

BOOL GetWindowRect(HWND w, LPRECT r) {
  if (!live(w) || r == nullptr) return FALSE;
  *r = w->rect;
  return TRUE;
}

// Returns whether the window was disabled before, not whether the call succeeded.
BOOL EnableWindow(HWND w, BOOL enable) {
  if (!live(w)) return FALSE;
  const BOOL wasDisabled = (w->style & WS_DISABLED) != 0;
  if (enable)
    w->style &= ~static_cast<DWORD>(WS_DISABLED);
  else
    w->style |= WS_DISABLED;
  return wasDisabled;
}

BOOL IsWindowEnabled(HWND w) {
  return live(w) && (w->style & WS_DISABLED) == 0 ? TRUE : FALSE;
}

// ---------------------------------------------------------------------------
// Dialogs

HWND CreateDialogParamA(HINSTANCE instance, LPCSTR name, HWND parent, DLGPROC proc, LPARAM init) {
  // Builds in a fixed order: template, base units, dialog window, surface, controls, then
  // WM_INITDIALOG.
  const Win32DialogTemplate* t = findTemplate(instance, name);
  if (t == nullptr) return nullptr;  // FindResourceA has set the error
  int bx = 0, by = 0;
  baseUnitsOf(t->fontName, t->pointSize, bx, by);
  // A horizontal dialog unit is a quarter of the base width, a vertical one an eighth of the base
  // height. With units 6 and 13, a 200 by 100 template becomes 300 by 163 pixels (162.5 rounded
  // up).
  const int width = mulDiv(t->cx, bx, 4), height = mulDiv(t->cy, by, 8);
  HWND dialog = CreateWindowExA(t->exStyle, kDialogClass, t->caption, t->style, mulDiv(t->x, bx, 4),
                                mulDiv(t->y, by, 8), width, height, parent, nullptr, instance, nullptr);
  if (dialog == nullptr) return nullptr;
  // A nonzero baseX also marks a window made from a template; MapDialogRect and
  // Win32DialogBaseUnits refuse others.
  dialog->baseX = bx;
  dialog->baseY = by;
  dialog->surfaceWidth = width;
  dialog->surfaceHeight = height;
  dialog->pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height),
                        kDialogBackground);

  HWND firstTabStop = nullptr;
  for (std::size_t i = 0; i < t->controlCount; ++i) {
    const Win32DialogControl& c = t->controls[i];
    // Every control of a dialog is a visible child unless its template says otherwise.
    HWND control = CreateWindowExA(c.exStyle, c.className, c.text, c.style | WS_CHILD, mulDiv(c.x, bx, 4),
                                   mulDiv(c.y, by, 8), mulDiv(c.cx, bx, 4), mulDiv(c.cy, by, 8), dialog,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(c.id)), instance, nullptr);
    if (control == nullptr) {
      // A control of a class nobody registered: the dialog is not made.
      const DWORD error = GetLastError();
      // Takes the controls already made with it. The error is saved first because messages sent
      // during destruction may change it, and the dialog procedure, not yet attached, hears
      // nothing.
      destroyTree(dialog);
      SetLastError(error);
      return nullptr;
    }
    if (firstTabStop == nullptr && (c.style & WS_TABSTOP) != 0) firstTabStop = control;
  }
  // The procedure hears of the dialog only once it is whole.
  dialog->dlgProc = proc;
  if (proc != nullptr) proc(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(firstTabStop), init);
  // The procedure may destroy the dialog while handling WM_INITDIALOG; the caller then gets null,
  // not a dangling handle.
  return live(dialog) ? dialog : nullptr;
}

LRESULT DefDlgProcA(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  if (w->dlgProc != nullptr) {
    // Cleared so that a result left by an earlier message is not returned for this one.
    w->msgResult = 0;
    const INT_PTR handled = w->dlgProc(w, msg, wp, lp);
    // The procedure may have destroyed the window, and then its fields must not be read.
    if (!live(w)) return 0;
    // WM_INITDIALOG returns the procedure's own value. For others a nonzero message result wins:
    // TRUE with a result of 42 gives 42, TRUE with 0 gives 1.
    if (handled != FALSE) return msg == WM_INITDIALOG ? handled : w->msgResult != 0 ? w->msgResult : handled;
  }
  return DefWindowProcA(w, msg, wp, lp);
}

// Searches direct children only; with duplicate ids the one created first is found.
HWND GetDlgItem(HWND dialog, int id) {
  if (!live(dialog)) return nullptr;
  for (HWND c : dialog->children)
    if (c->id == id) return c;
  SetLastError(1421);  // control id not found
  return nullptr;
}

int GetDlgCtrlID(HWND w) {
  return live(w) ? w->id : 0;
}

BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text) {
  HWND c = GetDlgItem(dialog, id);
  return c != nullptr ? SetWindowTextA(c, text) : FALSE;
}

UINT GetDlgItemTextA(HWND dialog, int id, LPSTR out, int max) {
  HWND c = GetDlgItem(dialog, id);
  if (c == nullptr) {
    // Leaves an empty string, so a caller that ignores the result does not read an unset buffer.
    if (out != nullptr && max > 0) out[0] = '\0';
    return 0;
  }
  return static_cast<UINT>(GetWindowTextA(c, out, max));
}

LRESULT SendDlgItemMessageA(HWND dialog, int id, UINT msg, WPARAM wp, LPARAM lp) {
  HWND c = GetDlgItem(dialog, id);
  return c != nullptr ? SendMessageA(c, msg, wp, lp) : 0;
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
  HWND c = GetDlgItem(dialog, id);
  if (c == nullptr) return FALSE;
  SendMessageA(c, BM_SETCHECK, check, 0);
  return TRUE;
}

UINT IsDlgButtonChecked(HWND dialog, int id) {
  HWND c = GetDlgItem(dialog, id);
  // A missing control gives 0, the same as an unchecked one.
  return c != nullptr ? static_cast<UINT>(SendMessageA(c, BM_GETCHECK, 0, 0)) : 0;
}

// Converts in place, rounding each edge by itself. With a base width of 6, edges 1 and 4 become 2
// and 6, a width of 4, while a width of 3 converted alone would be 5.
BOOL MapDialogRect(HWND dialog, LPRECT r) {
  if (!live(dialog) || r == nullptr || dialog->baseX == 0) return FALSE;
  r->left = mulDiv(r->left, dialog->baseX, 4);
  r->right = mulDiv(r->right, dialog->baseX, 4);
  r->top = mulDiv(r->top, dialog->baseY, 8);
  r->bottom = mulDiv(r->bottom, dialog->baseY, 8);
  return TRUE;
}

// ---------------------------------------------------------------------------
// Painting

HDC BeginPaint(HWND w, LPPAINTSTRUCT ps) {
  // Each successful call must be matched by EndPaint with the same structure while the window
  // lives, since that is what frees the context.
  if (!live(w) || ps == nullptr) return nullptr;
  ++w->paintsBegun;
  std::memset(ps, 0, sizeof *ps);
  ps->hdc = new HDC__{w};
  // The paint area is the whole client area, because InvalidateRect ignores its rectangle.
  GetClientRect(w, &ps->rcPaint);
  w->invalid = false;
  return ps->hdc;
}

BOOL EndPaint(HWND w, const PAINTSTRUCT* ps) {
  if (!live(w) || ps == nullptr) return FALSE;
  ++w->paintsEnded;
  delete ps->hdc;
  return TRUE;
}

BOOL InvalidateRect(HWND w, const RECT*, BOOL) {
  if (!live(w)) return FALSE;
  // Only marks the window; nothing is painted until UpdateWindow is called.
  w->invalid = true;
  return TRUE;
}

BOOL UpdateWindow(HWND w) {
  if (!live(w)) return FALSE;
  if (w->invalid) SendMessageA(w, WM_PAINT, 0, 0);
  return TRUE;
}

// ---------------------------------------------------------------------------
// The stand-in's view of windows

const std::uint32_t* Win32WindowPixels(HWND w, int* width, int* height) {
  // Hands out the window's own buffer, not a copy, so the pointer ends with the window. On null
  // the sizes are left unwritten.
  if (!live(w) || w->pixels.empty()) return nullptr;
  if (width != nullptr) *width = w->surfaceWidth;
  if (height != nullptr) *height = w->surfaceHeight;
  return w->pixels.data();
}

void Win32PaintCounts(HWND w, int* begun, int* ended) {
  if (begun != nullptr) *begun = live(w) ? w->paintsBegun : 0;
  if (ended != nullptr) *ended = live(w) ? w->paintsEnded : 0;
}

const char* Win32WindowClass(HWND w) {
  return live(w) ? w->className.c_str() : nullptr;
}

int Win32ChildCount(HWND w) {
  return live(w) ? static_cast<int>(w->children.size()) : 0;
}

HWND Win32ChildAt(HWND w, int index) {
  if (!live(w) || index < 0 || index >= static_cast<int>(w->children.size())) return nullptr;
  // Indexes follow creation order and shift down when an earlier sibling is destroyed.
  return w->children[static_cast<std::size_t>(index)];
}

BOOL Win32DialogBaseUnits(HWND dialog, int* baseX, int* baseY) {
  if (!live(dialog) || dialog->baseX == 0) return FALSE;
  if (baseX != nullptr) *baseX = dialog->baseX;
  if (baseY != nullptr) *baseY = dialog->baseY;
  return TRUE;
}

/// The surface a device context paints on; used by the GDI+ part of this library.
std::uint32_t* Win32SurfaceOf(HDC dc, int* width, int* height) {
  // The window is checked again because it may have been destroyed since BeginPaint. Unlike in
  // Win32WindowPixels, both size pointers must be non-null.
  if (dc == nullptr || !live(dc->window) || dc->window->pixels.empty()) return nullptr;
  *width = dc->window->surfaceWidth;
  *height = dc->window->surfaceHeight;
  return dc->window->pixels.data();
}

}  // extern "C"
