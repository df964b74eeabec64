#include "ElementDlgProc.h"

#ifndef _WIN32
#include <dbghelp.h>
#endif
#include <gdiplus.h>
#include <shellapi.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

#include "BaseRenderElement.h"
#include "ElementClassDesc.h"
#include "SettingsRollouts.h"
#include "resources/resource.h"

namespace {

/// Where the banner sits in the rollout's client area, in pixels.
constexpr int kBannerX = 2;
constexpr int kBannerY = 48;
/// The resource type of raw data (RCDATA).
constexpr WORD kRcDataType = 10;

constexpr const char* kDefaultHelpAddress = "https://quorvane.example.org/help/render-elements";

/// The calendar year of a time stamp in seconds since 1970-01-01 UTC, worked out from the
/// day count (the proleptic Gregorian calendar), so that no library state is touched.
int yearOf(std::uint32_t seconds) {
  const long long days = static_cast<long long>(seconds / 86400u) + 719468;
  const long long era = days / 146097;
  const long long dayOfEra = days - era * 146097;
  const long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const long long monthIndex = (5 * dayOfYear + 2) / 153;  // 0 is March
  return static_cast<int>(yearOfEra + era * 400 + (monthIndex >= 10 ? 1 : 0));
}

/// The plug-in module's link time, from its image headers; 0 when they cannot be read.
std::uint32_t linkTimeOfPlugin() {
#ifdef _WIN32
  // A module handle is the base of the loaded image: the DOS header there gives the offset of
  // the NT headers, whose file header carries the linker's time stamp.
  const auto* base = reinterpret_cast<const BYTE*>(pluginInstance());
  if (base == nullptr) return 0;
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  if (dos->e_magic != IMAGE_DOS_SIGNATURE || dos->e_lfanew <= 0) return 0;
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  if (nt->Signature != IMAGE_NT_SIGNATURE) return 0;
  return static_cast<std::uint32_t>(nt->FileHeader.TimeDateStamp);
#else
  PIMAGE_NT_HEADERS headers = ImageNtHeader(static_cast<PVOID>(pluginInstance()));
  return headers != nullptr ? static_cast<std::uint32_t>(headers->FileHeader.TimeDateStamp) : 0;
#endif
}

/// The element whose block the map shows: the block's owner, when it is an element of `kind`.
BaseRenderElement* elementOf(IParamMap2* map, ModuleKind kind) {
  if (map == nullptr) return nullptr;
  IParamBlock2* block = map->GetParamBlock();
  ReferenceMaker* owner = block != nullptr ? block->GetOwner() : nullptr;
  if (owner == nullptr || owner->SuperClassID() != RENDER_ELEMENT_CLASS_ID ||
      owner->ClassID() != elementKindInfo(kind).classId)
    return nullptr;
  auto* element =
      static_cast<MaxRenderElement*>(owner->GetInterface(static_cast<ULONG>(IREND_ELEM_INTERFACE)));
  return static_cast<BaseRenderElement*>(element);
}

/// The slot of a setting in its group, or null when the module has no such slot.
template <class T>
T* slotOf(T* group, int count, int offset) {
  return group != nullptr && offset >= 0 && offset < count ? group + offset : nullptr;
}

std::int32_t* intSlot(SharedModuleBase& m, int offset) {
  return slotOf(m.intSettings(), m.intCount(), offset);
}
float* floatSlot(SharedModuleBase& m, int offset) {
  return slotOf(m.floatSettings(), m.floatCount(), offset);
}
bool* boolSlot(SharedModuleBase& m, int offset) {
  return slotOf(m.boolSettings(), m.boolCount(), offset);
}

/// Shows one setting's current value in its control.
void showSetting(HWND hWnd, const SettingControl& c, SharedModuleBase& module) {
  switch (c.kind) {
    case modulesettings::Control::List: {
      SendDlgItemMessageA(hWnd, c.control, CB_RESETCONTENT, 0, 0);
      for (const modulesettings::ListEntry& entry : c.entries)
        SendDlgItemMessageA(hWnd, c.control, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(entry.text));
      const std::int32_t* value = intSlot(module, c.offset);
      // A value outside the list selects nothing.
      SendDlgItemMessageA(hWnd, c.control, CB_SETCURSEL, static_cast<WPARAM>(value != nullptr ? *value : -1),
                          0);
      break;
    }
    case modulesettings::Control::Check: {
      const bool* value = boolSlot(module, c.offset);
      CheckDlgButton(hWnd, c.control, value != nullptr && *value ? BST_CHECKED : BST_UNCHECKED);
      break;
    }
    case modulesettings::Control::IntField:
    case modulesettings::Control::FloatField: {
      ISpinnerControl* spinner = GetISpinner(GetDlgItem(hWnd, c.spinner));
      if (spinner == nullptr) break;
      const bool integer = c.kind == modulesettings::Control::IntField;
      spinner->SetLimits(c.minimum, c.maximum, FALSE);
      spinner->LinkToEdit(GetDlgItem(hWnd, c.control), integer ? EDITTYPE_INT : EDITTYPE_FLOAT);
      if (integer) {
        const std::int32_t* value = intSlot(module, c.offset);
        spinner->SetValue(static_cast<int>(value != nullptr ? *value : 0), FALSE);
      } else {
        const float* value = floatSlot(module, c.offset);
        spinner->SetValue(value != nullptr ? *value : 0.0f, FALSE);
      }
      ReleaseISpinner(spinner);
      break;
    }
  }
}

/// The pick button made unusable (the module has nowhere to keep a picked node: the button stays,
/// but cannot be used) and every setting's value shown in its control.
void initSettingsRollout(HWND hWnd, IParamMap2* map, ModuleKind kind, const SettingsRollout& rollout) {
  if (rollout.pickButton != 0) {
    if (ICustButton* pick = GetICustButton(GetDlgItem(hWnd, rollout.pickButton))) {
      pick->Disable();
      ReleaseICustButton(pick);
    }
  }
  if (BaseRenderElement* element = elementOf(map, kind)) {
    SharedModuleBase& module = element->passModuleBase();
    for (int i = 0; i < rollout.controlCount; ++i) showSetting(hWnd, rollout.controls[i], module);
  }
}

/// A list's new selection or a check box's click, written to the setting that control edits.
void takeControlChange(HWND hWnd, SharedModuleBase& module, const SettingsRollout& rollout, int id,
                       int code) {
  for (int i = 0; i < rollout.controlCount; ++i) {
    const SettingControl& c = rollout.controls[i];
    if (c.control != id) continue;
    if (c.kind == modulesettings::Control::List && code == CBN_SELCHANGE) {
      const LRESULT selection = SendDlgItemMessageA(hWnd, id, CB_GETCURSEL, 0, 0);
      std::int32_t* slot = intSlot(module, c.offset);
      if (slot != nullptr && selection >= 0 && static_cast<std::size_t>(selection) < c.entries.size())
        *slot = static_cast<std::int32_t>(selection);
    } else if (c.kind == modulesettings::Control::Check && code == BN_CLICKED) {
      if (bool* slot = boolSlot(module, c.offset)) *slot = IsDlgButtonChecked(hWnd, id) == BST_CHECKED;
    }
  }
}

/// A spinner's new value, written to the setting its field edits.
void takeSpinnerChange(SharedModuleBase& module, const SettingsRollout& rollout, int id,
                       ISpinnerControl& spinner) {
  for (int i = 0; i < rollout.controlCount; ++i) {
    const SettingControl& c = rollout.controls[i];
    if (c.spinner != id) continue;
    if (c.kind == modulesettings::Control::IntField) {
      if (std::int32_t* slot = intSlot(module, c.offset)) *slot = spinner.GetIVal();
    } else if (c.kind == modulesettings::Control::FloatField) {
      if (float* slot = floatSlot(module, c.offset)) *slot = spinner.GetFVal();
    }
  }
}

// The banner is drawn in steps, each handing on only when it succeeded, and each releasing what it
// made on the way out.

/// Draws the decoded banner at its place.
void drawBanner(HDC dc, Gdiplus::GpBitmap* bitmap) {
  using namespace Gdiplus;
  using namespace Gdiplus::DllExports;
  GpGraphics* graphics = nullptr;
  if (dc == nullptr || GdipCreateFromHDC(dc, &graphics) != Ok || graphics == nullptr) return;
  UINT width = 0, height = 0;
  GdipGetImageWidth(bitmap, &width);
  GdipGetImageHeight(bitmap, &height);
  GdipDrawImageRectI(graphics, bitmap, kBannerX, kBannerY, static_cast<INT>(width), static_cast<INT>(height));
  GdipDeleteGraphics(graphics);
}

/// Decodes the banner's picture from a stream over its bytes, and draws it.
void drawBannerFrom(HDC dc, IStream* stream) {
  using namespace Gdiplus;
  using namespace Gdiplus::DllExports;
  GpBitmap* bitmap = nullptr;
  if (GdipCreateBitmapFromStream(stream, &bitmap) != Ok || bitmap == nullptr) return;
  drawBanner(dc, bitmap);
  GdipDisposeImage(bitmap);
}

/// Draws the banner from a copy of its resource bytes in movable memory, which a stream reads.
void drawBannerBytes(HDC dc, const void* bytes, DWORD size) {
  HGLOBAL copy = GlobalAlloc(GMEM_MOVEABLE, size);
  if (copy == nullptr) return;
  if (void* target = GlobalLock(copy)) {
    std::memcpy(target, bytes, size);
    IStream* stream = nullptr;
    if (SUCCEEDED(CreateStreamOnHGlobal(copy, FALSE, &stream)) && stream != nullptr) {
      drawBannerFrom(dc, stream);
      stream->Release();
    }
    GlobalUnlock(copy);
  }
  GlobalFree(copy);
}

}  // namespace

std::string versionLabelText(std::uint32_t linkTime) {
  std::ostringstream label;
  label << "Quorvane " << kQuorvaneVersionText << "     (c) ";
  if (linkTime != 0) label << yearOf(linkTime) << ' ';
  label << "Quorvane";
  return label.str();
}

const char* helpAddress() {
  const char* configured = std::getenv("QUORVANE_HELP_URL");
  return configured != nullptr && configured[0] != '\0' ? configured : kDefaultHelpAddress;
}

// ---------------------------------------------------------------------------
// What every rollout shares

void BaseDlgProc::setVersionLabel(HWND hWnd, int label) {
  SetDlgItemTextA(hWnd, label, versionLabelText(linkTimeOfPlugin()).c_str());
}

void BaseDlgProc::paintBanner(HWND hWnd) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hWnd, &ps);
  HMODULE module = pluginInstance();
  // The 8-bit forms of the resource names, whatever the build's character set.
  if (HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(IDR_BANNER), MAKEINTRESOURCEA(kRcDataType))) {
    const DWORD size = SizeofResource(module, found);
    HGLOBAL loaded = size > 0 ? LoadResource(module, found) : nullptr;
    const void* bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
    if (bytes != nullptr) drawBannerBytes(dc, bytes, size);
  }
  EndPaint(hWnd, &ps);
}

void BaseDlgProc::openHelp(HWND hWnd) {
  (void)hWnd;
  const char* address = helpAddress();
  std::vector<WCHAR> wide(1, 0);
  const int length = MultiByteToWideChar(CP_UTF8, 0, address, -1, nullptr, 0);
  if (length > 0) {
    wide.assign(static_cast<std::size_t>(length), 0);
    if (MultiByteToWideChar(CP_UTF8, 0, address, -1, wide.data(), length) <= 0) wide.assign(1, 0);
  }
  ShellExecuteW(nullptr, nullptr, wide.data(), nullptr, nullptr, SW_SHOWMAXIMIZED);
}

// ---------------------------------------------------------------------------
// The element rollout

INT_PTR ElementDlgProc::DlgProc(TimeValue /*t*/, IParamMap2* /*map*/, HWND hWnd, UINT msg, WPARAM wParam,
                                LPARAM /*lParam*/) {
  switch (msg) {
    case WM_INITDIALOG:
      setVersionLabel(hWnd, IDC_VERSION);
      return TRUE;
    case WM_PAINT:
      paintBanner(hWnd);
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wParam) == IDC_ELEMENT_HELP && HIWORD(wParam) == BN_CLICKED) openHelp(hWnd);
      return TRUE;
    default:
      return FALSE;
  }
}

// ---------------------------------------------------------------------------
// The settings rollouts

INT_PTR SettingsDlgProc::DlgProc(TimeValue /*t*/, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam,
                                 LPARAM lParam) {
  const SettingsRollout& rollout = settingsRolloutOf(kind_);
  switch (msg) {
    case WM_INITDIALOG:
      setVersionLabel(hWnd, rollout.versionLabel);
      initSettingsRollout(hWnd, map, kind_, rollout);
      return TRUE;
    case WM_PAINT: {
      // Nothing of its own to draw: the controls paint themselves.
      PAINTSTRUCT ps;
      BeginPaint(hWnd, &ps);
      EndPaint(hWnd, &ps);
      return TRUE;
    }
    case WM_COMMAND: {
      const int id = LOWORD(wParam);
      const int code = HIWORD(wParam);
      if (id == rollout.helpButton && code == BN_CLICKED) {
        openHelp(hWnd);
        return TRUE;
      }
      if (BaseRenderElement* element = elementOf(map, kind_))
        takeControlChange(hWnd, element->passModuleBase(), rollout, id, code);
      return TRUE;
    }
    case CC_SPINNER_CHANGE: {
      auto* spinner = reinterpret_cast<ISpinnerControl*>(lParam);
      BaseRenderElement* element = elementOf(map, kind_);
      if (element != nullptr && spinner != nullptr)
        takeSpinnerChange(element->passModuleBase(), rollout, LOWORD(wParam), *spinner);
      return TRUE;
    }
    default:
      return FALSE;
  }
}
