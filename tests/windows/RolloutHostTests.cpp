// The plug-in's rollouts in real windows: this program plays 3ds Max on Windows. It loads
// QuorvaneMax.dln by ordinal, starts GDI+ as the host process does, opens each element's
// rollouts with the system's dialog manager from the .dln's own templates (the SDK run time's
// parameter maps hand every message to the plug-in's procedures), works the controls as a
// user does, reads the painted banner back from the screen, counts the shell calls that Help
// makes, and renders what the rollouts set through the shader library and the fixture
// renderer. With QUORVANE_ROLLOUT_CAPTURES set to a folder, it also writes a picture of each
// settings rollout there, with the rectangles of its controls.
#include <windows.h>

#include <gdiplus.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "PluginTestSupport.h"
#include "shader_harness.h"

namespace {

constexpr int kWpp = 0, kThickness = 5;
const int kHelpButtons[6] = {IDC_WPP_HELP,      IDC_NORMAL_HELP,    IDC_UVW_HELP,
                             IDC_VELOCITY_HELP, IDC_CURVATURE_HELP, IDC_THICKNESS_HELP};
const int kVersionLabels[6] = {IDC_WPP_VERSION,      IDC_NORMAL_VERSION,    IDC_UVW_VERSION,
                               IDC_VELOCITY_VERSION, IDC_CURVATURE_VERSION, IDC_THICKNESS_VERSION};

/// What a new element of each kind shows, in the order of kSettingControls.
const std::vector<double> kDefaults[6] = {
    {0, 2, 4, 0, 0, 0, 0, 50, 0}, {0, 2, 4, 0, 0}, {0, 2, 4, 1},
    {0, 2, 4, 0, 50, 0},          {0, 1, 3, 1},    {16, 10, 1},
};
/// How many of those controls edit integers, then floats (the rest edit booleans).
const int kIntSettings[6] = {4, 4, 4, 4, 3, 1};
const int kFloatSettings[6] = {4, 0, 0, 1, 1, 1};

std::string textOf(HWND dialog, int id) {
  char text[256] = {};
  GetDlgItemTextA(dialog, id, text, sizeof text);
  return text;
}

std::string classOf(HWND window) {
  char name[64] = {};
  GetClassNameA(window, name, sizeof name);
  return name;
}

HMODULE pluginHandle() {
  return static_cast<HMODULE>(pluginModule());
}

/// The image headers of the loaded plug-in.
IMAGE_NT_HEADERS* imageHeaders(HMODULE module) {
  auto* base = reinterpret_cast<BYTE*>(module);
  return reinterpret_cast<IMAGE_NT_HEADERS*>(base + reinterpret_cast<IMAGE_DOS_HEADER*>(base)->e_lfanew);
}

/// The link time stamp in the plug-in's file on disk.
DWORD linkTimeOnDisk() {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(pluginHandle(), path, MAX_PATH);
  std::ifstream file(path, std::ios::binary);
  IMAGE_DOS_HEADER dos{};
  file.read(reinterpret_cast<char*>(&dos), sizeof dos);
  IMAGE_NT_HEADERS nt{};
  file.seekg(dos.e_lfanew);
  file.read(reinterpret_cast<char*>(&nt), sizeof nt);
  EXPECT_TRUE(file.good()) << path;
  return nt.FileHeader.TimeDateStamp;
}

int yearOf(DWORD stamp) {
  const std::time_t t = static_cast<std::time_t>(stamp);
  const std::tm* utc = std::gmtime(&t);
  return utc != nullptr ? utc->tm_year + 1900 : 0;
}

/// Writes `value` over a word of the loaded image that is not meant to be written.
void overwrite(DWORD* at, DWORD value) {
  DWORD old = 0;
  ASSERT_TRUE(VirtualProtect(at, sizeof *at, PAGE_READWRITE, &old));
  *at = value;
  VirtualProtect(at, sizeof *at, old, &old);
}

// ---------------------------------------------------------------------------
// The shell, seen through the plug-in's import of ShellExecuteW

struct ShellCall {
  HWND window;
  bool defaultVerb, noParameters, noDirectory;
  std::wstring file;
  INT show;
};
std::vector<ShellCall> shellCalls;

HINSTANCE WINAPI recordShellExecute(HWND window, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters,
                                    LPCWSTR directory, INT show) {
  shellCalls.push_back(
      {window, verb == nullptr, parameters == nullptr, directory == nullptr, file ? file : L"<null>", show});
  return reinterpret_cast<HINSTANCE>(static_cast<INT_PTR>(42));  // handed on
}

/// Points the import address table entry of `module` for `function` of `dll` at `hook`, as a
/// test host intercepts what a plug-in asks of the system; answers the address it held.
void* patchImport(HMODULE module, const char* dll, const char* function, void* hook) {
  auto* base = reinterpret_cast<BYTE*>(module);
  const IMAGE_DATA_DIRECTORY& imports =
      imageHeaders(module)->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (imports.VirtualAddress == 0) return nullptr;
  for (auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); d->Name != 0;
       ++d) {
    if (_stricmp(reinterpret_cast<const char*>(base + d->Name), dll) != 0) continue;
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(byName->Name), function) != 0) continue;
      DWORD old = 0;
      if (!VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &old))
        return nullptr;
      void* previous = reinterpret_cast<void*>(slots->u1.Function);
      slots->u1.Function = reinterpret_cast<ULONG_PTR>(hook);
      VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, old, &old);
      return previous;
    }
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Pixels

/// GDI+ as the host process starts it, for the whole program.
class GdiplusRunning : public ::testing::Environment {
 public:
  void SetUp() override {
    Gdiplus::GdiplusStartupInput input;
    ASSERT_EQ(Gdiplus::GdiplusStartup(&token_, &input, nullptr), Gdiplus::Ok);
  }
  void TearDown() override { Gdiplus::GdiplusShutdown(token_); }

 private:
  ULONG_PTR token_ = 0;
};
[[maybe_unused]] ::testing::Environment* const gdiplusRunning =
    ::testing::AddGlobalTestEnvironment(new GdiplusRunning);

/// An image as 0x00RRGGBB words, rows from the top.
struct Picture {
  int width = 0, height = 0;
  std::vector<std::uint32_t> pixels;
  std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

/// The banner, decoded by GDI+ from the PNG in the source tree.
Picture bannerPicture() {
  Picture p;
  Gdiplus::GpBitmap* bitmap = nullptr;
  const std::wstring path = L"" QUORVANE_BANNER_PNG;
  if (Gdiplus::DllExports::GdipCreateBitmapFromFile(path.c_str(), &bitmap) != Gdiplus::Ok) return p;
  UINT w = 0, h = 0;
  Gdiplus::DllExports::GdipGetImageWidth(bitmap, &w);
  Gdiplus::DllExports::GdipGetImageHeight(bitmap, &h);
  p.width = static_cast<int>(w);
  p.height = static_cast<int>(h);
  p.pixels.resize(static_cast<std::size_t>(w) * h);
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      Gdiplus::ARGB argb = 0;
      Gdiplus::DllExports::GdipBitmapGetPixel(bitmap, x, y, &argb);
      p.pixels[static_cast<std::size_t>(y) * w + x] = argb & 0xFFFFFFu;
    }
  Gdiplus::DllExports::GdipDisposeImage(bitmap);
  return p;
}

/// What `window` shows on the screen now: its client area copied from its device context.
Picture capture(HWND window) {
  Picture p;
  RECT r{};
  GetClientRect(window, &r);
  p.width = r.right;
  p.height = r.bottom;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = p.width;
  info.bmiHeader.biHeight = -p.height;  // rows from the top
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HDC screen = GetDC(window);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP dib = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (dib != nullptr && bits != nullptr) {
    HGDIOBJ old = SelectObject(memory, dib);
    BitBlt(memory, 0, 0, p.width, p.height, screen, 0, 0, SRCCOPY);
    GdiFlush();
    const auto* words = static_cast<const std::uint32_t*>(bits);
    p.pixels.assign(words, words + static_cast<std::size_t>(p.width) * p.height);
    for (std::uint32_t& px : p.pixels) px &= 0xFFFFFFu;
    SelectObject(memory, old);
    DeleteObject(dib);
  }
  DeleteDC(memory);
  ReleaseDC(window, screen);
  return p;
}

/// Repaints `window` and its controls now, as the screen shows it.
void repaint(HWND window) {
  RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
}

/// Writes a picture as a 32-bit BMP file.
bool writeBmp(const std::string& path, const Picture& p) {
  std::ofstream out(path, std::ios::binary);
  BITMAPFILEHEADER file{};
  BITMAPINFOHEADER info{};
  const DWORD bytes = static_cast<DWORD>(p.pixels.size() * 4);
  file.bfType = 0x4D42;
  file.bfOffBits = sizeof file + sizeof info;
  file.bfSize = file.bfOffBits + bytes;
  info.biSize = sizeof info;
  info.biWidth = p.width;
  info.biHeight = -p.height;
  info.biPlanes = 1;
  info.biBitCount = 32;
  info.biCompression = BI_RGB;
  out.write(reinterpret_cast<const char*>(&file), sizeof file);
  out.write(reinterpret_cast<const char*>(&info), sizeof info);
  out.write(reinterpret_cast<const char*>(p.pixels.data()), bytes);
  return out.good();
}

// ---------------------------------------------------------------------------
// Rollouts

class RealRollout : public ::testing::TestWithParam<int> {};

TEST_P(RealRollout, OpensFromTheModulesTemplatesWithTheDefaultsAndTheVersionLabel) {
  const int kind = GetParam();
  ElementPtr e = createElement(kind);
  Rollouts rollouts(*e);
  ASSERT_NE(rollouts.element(), nullptr);
  ASSERT_NE(rollouts.settings(), nullptr);
  EXPECT_EQ(classOf(rollouts.settings()), "#32770");  // the system's dialog class
  EXPECT_TRUE(IsWindowVisible(rollouts.settings()));
  EXPECT_EQ(rollouts.values(), kDefaults[kind]);

  // Numeric fields are the host's edit and spinner windows, with the interfaces behind them.
  const std::vector<int>& controls = kSettingControls[kind];
  for (int id : controls) {
    HWND control = GetDlgItem(rollouts.settings(), id);
    ASSERT_NE(control, nullptr) << id;
    if (classOf(control) == "CustEdit") {
      EXPECT_NE(GetICustEdit(control), nullptr) << id;
      EXPECT_EQ(classOf(GetDlgItem(rollouts.settings(), id + 1)), "SpinnerControl") << id;
      EXPECT_NE(GetISpinner(GetDlgItem(rollouts.settings(), id + 1)), nullptr) << id;
    }
  }

  // The label names the version and the year in which the plug-in was linked.
  const std::string label = textOf(rollouts.element(), IDC_VERSION);
  const std::string shown = std::string("Quorvane ").append(kQuorvaneVersionText).append("     ");
  EXPECT_EQ(label.rfind(shown, 0), 0u) << label;
  EXPECT_NE(label.find(std::to_string(yearOf(linkTimeOnDisk()))), std::string::npos) << label;
  EXPECT_EQ(textOf(rollouts.settings(), kVersionLabels[kind]), label);
}

TEST_P(RealRollout, EveryControlWritesItsSettingIntoTheElement) {
  const int kind = GetParam();
  ElementPtr e = createElement(kind);
  const std::vector<int>& controls = kSettingControls[kind];
  const std::vector<double>& changed = kChangedSettings[kind];
  {
    Rollouts rollouts(*e);
    for (std::size_t i = 0; i < controls.size(); ++i) rollouts.set(controls[i], changed[i]);
  }
  // What the shader gets: the k-th setting (integers, then floats, then booleans) at index
  // k + 1 of its type's array.
  e->RenderBegin(0);
  RecordingShaderCreation creation;
  imrShader* shader = translationOf(*e)->GetMRShader(creation);
  ASSERT_NE(shader, nullptr);
  NullTranslation translation;
  Interval valid = FOREVER;
  translationOf(*e)->TranslateParameters(translation, shader, 0, valid);
  TestShader& block = *creation.shaders.back();
  for (std::size_t i = 0; i < controls.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "control " << controls[i]);
    const int k = static_cast<int>(i);
    if (k < kIntSettings[kind])
      EXPECT_EQ(block.intAt("i_data", k + 1), static_cast<int>(changed[i]));
    else if (k < kIntSettings[kind] + kFloatSettings[kind])
      EXPECT_FLOAT_EQ(block.floatAt("f_data", k + 1), static_cast<float>(changed[i]));
    else
      EXPECT_EQ(block.intAt("b_data", k + 1), changed[i] != 0 ? 1 : 0);
  }
  // Opened again, the rollout shows the element's settings.
  EXPECT_EQ(Rollouts(*e).values(), changed);
}

TEST_P(RealRollout, PaintsTheBannerAtTwoFortyEight) {
  const Picture banner = bannerPicture();
  ASSERT_EQ(banner.width, 320);
  ASSERT_EQ(banner.height, 128);
  ElementPtr e = createElement(GetParam());
  Rollouts rollouts(*e);
  ASSERT_NE(rollouts.element(), nullptr);
  repaint(rollouts.element());
  HDC dc = GetDC(rollouts.element());
  const COLORREF corner = GetPixel(dc, 2, 48);
  ReleaseDC(rollouts.element(), dc);
  const std::uint32_t want = banner.at(0, 0);
  EXPECT_EQ(GetRValue(corner), (want >> 16) & 0xFF);
  EXPECT_EQ(GetGValue(corner), (want >> 8) & 0xFF);
  EXPECT_EQ(GetBValue(corner), want & 0xFF);

  // The whole image, unscaled, and nothing of it above or left of its place.
  const Picture shown = capture(rollouts.element());
  ASSERT_GE(shown.width, 2 + banner.width);
  ASSERT_GE(shown.height, 48 + banner.height);
  int wrong = 0;
  for (int y = 0; y < banner.height; ++y)
    for (int x = 0; x < banner.width; ++x)
      if (shown.at(2 + x, 48 + y) != banner.at(x, y)) ++wrong;
  EXPECT_EQ(wrong, 0);
  EXPECT_NE(shown.at(1, 48), banner.at(0, 0));
  EXPECT_NE(shown.at(2, 47), banner.at(0, 0));
}

TEST_P(RealRollout, HelpCallsTheShellOnceWithTheAddress) {
  const int kind = GetParam();
  // A UTF-8 address beyond ASCII, which must reach the shell as UTF-16.
  ASSERT_EQ(_putenv("QUORVANE_HELP_URL=https://help.example.org/quorvane/gr\xc3\xb6\xc3\x9f"
                    "e"),
            0);
  void* real = patchImport(pluginHandle(), "shell32.dll", "ShellExecuteW",
                           reinterpret_cast<void*>(&recordShellExecute));
  ASSERT_NE(real, nullptr) << "the plug-in does not import ShellExecuteW from shell32.dll";
  ElementPtr e = createElement(kind);
  {
    Rollouts rollouts(*e);
    for (HWND dialog : {rollouts.element(), rollouts.settings()}) {
      shellCalls.clear();
      ASSERT_TRUE(quorvane::max::ClickAsUser(
          dialog, dialog == rollouts.element() ? IDC_ELEMENT_HELP : kHelpButtons[kind]));
      ASSERT_EQ(shellCalls.size(), 1u);
      const ShellCall& call = shellCalls[0];
      EXPECT_EQ(call.window, nullptr);
      EXPECT_TRUE(call.defaultVerb && call.noParameters && call.noDirectory);
      EXPECT_TRUE(call.file == L"https://help.example.org/quorvane/gr\u00f6\u00dfe");
      EXPECT_EQ(call.show, SW_SHOWMAXIMIZED);
    }
    // Other controls open nothing.
    shellCalls.clear();
    quorvane::max::ClickAsUser(rollouts.settings(), kVersionLabels[kind]);
    EXPECT_TRUE(shellCalls.empty());
  }
  patchImport(pluginHandle(), "shell32.dll", "ShellExecuteW", real);
  _putenv("QUORVANE_HELP_URL=");
}

INSTANTIATE_TEST_SUITE_P(Kinds, RealRollout, ::testing::Range(0, 6), kindTestName);

TEST(RealRolloutLabel, ShowsTheYearOfTheModulesTimeStampNotTheClock) {
  DWORD* stamp = &imageHeaders(pluginHandle())->FileHeader.TimeDateStamp;
  const DWORD linked = *stamp;
  overwrite(stamp, 1466000000);  // 2016-06-15
  ElementPtr e = createElement(kWpp);
  const std::string label = textOf(Rollouts(*e).element(), IDC_VERSION);
  overwrite(stamp, linked);
  EXPECT_NE(label.find(" 2016 "), std::string::npos) << label;
}

TEST(RealSpinner, ArrowsStepTheValueAndTellTheElement) {
  ElementPtr e = createElement(kThickness);
  Rollouts rollouts(*e);
  HWND spinner = GetDlgItem(rollouts.settings(), IDC_THICKNESS_QUALITY_SPIN);  // quality, an integer
  ASSERT_NE(spinner, nullptr);
  RECT r{};
  GetClientRect(spinner, &r);
  SendMessageA(spinner, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(1, 1));
  SendMessageA(spinner, WM_LBUTTONUP, 0, MAKELPARAM(1, 1));
  EXPECT_EQ(rollouts.value(IDC_THICKNESS_QUALITY), 17);
  EXPECT_EQ(textOf(rollouts.settings(), IDC_THICKNESS_QUALITY), "17");
  SendMessageA(spinner, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(1, r.bottom - 1));
  SendMessageA(spinner, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(1, r.bottom - 1));
  EXPECT_EQ(rollouts.value(IDC_THICKNESS_QUALITY), 15);
  // A number typed over the field, ended with Return, and a field left with no number in it.
  rollouts.set(IDC_THICKNESS_DEPTH, 4.5);
  HWND depth = GetDlgItem(rollouts.settings(), IDC_THICKNESS_DEPTH);
  SetWindowTextA(depth, "deep");
  SendMessageA(depth, WM_CHAR, '\r', 0);
  EXPECT_EQ(textOf(rollouts.settings(), IDC_THICKNESS_DEPTH), "4.500");
  EXPECT_EQ(Rollouts(*e).values(), (std::vector<double>{15, 4.5, 1}));
}

// ---------------------------------------------------------------------------
// Rendering what the rollouts set

class RolloutRender : public shadertest::ShaderTest {};

TEST_F(RolloutRender, AWorldPositionPassRendersAsItsRolloutSetIt) {
  ElementPtr e = createElement(kWpp);
  // Red from Z, green from inverted X, blue from Y; camera space, turned a quarter about Z.
  setThroughRollouts(*e, {{IDC_WPP_RED, 4}, {IDC_WPP_GREEN, 1}, {IDC_WPP_BLUE, 2}, {IDC_WPP_SPACE, 2}});
  mrfix::setWorldToCamera(mrfix::Mat4::rotationZ(3.14159265358979 / 2));

  e->RenderBegin(0);
  RecordingShaderCreation creation;
  ASSERT_NE(translationOf(*e)->GetMRShader(creation), nullptr);
  NullTranslation translation;
  Interval valid = FOREVER;
  translationOf(*e)->TranslateParameters(translation, creation.shaders.back().get(), 0, valid);
  TestShader& block = *creation.shaders.back();

  // The instance's parameters as the renderer lays them out from the translated block.
  std::vector<std::int32_t> ints(50), bools(50);
  std::vector<float> floats(50);
  for (int j = 0; j < 50; ++j) {
    ints[j] = block.intAt("i_data", j);
    floats[j] = block.floatAt("f_data", j);
    bools[j] = block.intAt("b_data", j);
  }
  shadertest::ParamRecord record(static_cast<std::uint32_t>(block.intAt("module")));
  record.setInts(ints).setFloats(floats).setBools(bools);
  shadertest::LiveInstance live(std::move(record));

  // A 4 x 4 image of a plane at z = -5, one sample per pixel.
  for (int py = 0; py < 4; ++py)
    for (int px = 0; px < 4; ++px) {
      shadertest::Sample sample(live.instance());
      const float x = static_cast<float>(px) - 1.5f, y = static_cast<float>(py) - 1.5f;
      sample.state.point = {x, y, -5.0f};
      SCOPED_TRACE(testing::Message() << "pixel " << px << "," << py);
      // In camera space the point is (-y, x, -5).
      shadertest::expectColour(live.shade(sample), -5.0f, y, x, 1.0f);
    }
  live.exit();
  EXPECT_EQ(mrfix::liveCells(), 0);
  EXPECT_TRUE(mrfix::messages().empty());
}

// ---------------------------------------------------------------------------
// Pictures of the settings rollouts

/// One control of a compiled dialog template (DLGTEMPLATEEX), in dialog units.
struct TemplateItem {
  int id;
  RECT place;  ///< left, top, width, height
};

/// Skips a name-or-ordinal field of a template; answers what follows it.
const WORD* skipNameOrOrdinal(const WORD* at) {
  if (*at == 0xFFFF) return at + 2;
  while (*at != 0) ++at;
  return at + 1;
}

const WORD* alignToDword(const WORD* at, const BYTE* base) {
  const auto offset = reinterpret_cast<const BYTE*>(at) - base;
  return reinterpret_cast<const WORD*>(base + ((offset + 3) & ~3));
}

/// The controls of dialog template `id` of `module`, as the resource compiler wrote them.
std::vector<TemplateItem> templateItems(HMODULE module, int id) {
  std::vector<TemplateItem> items;
  HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(id), MAKEINTRESOURCEA(5));
  if (found == nullptr) return items;
  const auto* base = static_cast<const BYTE*>(LockResource(LoadResource(module, found)));
  const auto* w = reinterpret_cast<const WORD*>(base);
  if (w[0] != 1 || w[1] != 0xFFFF) return items;  // not an extended template
  const DWORD style = *reinterpret_cast<const DWORD*>(base + 12);
  const int count = w[8];
  w = skipNameOrOrdinal(w + 13);                                // menu
  w = skipNameOrOrdinal(w);                                     // class
  w = skipNameOrOrdinal(w);                                     // title
  if ((style & DS_SETFONT) != 0) w = skipNameOrOrdinal(w + 3);  // size, weight, italic and set, face
  for (int i = 0; i < count; ++i) {
    w = alignToDword(w, base);
    const auto* item = reinterpret_cast<const BYTE*>(w);
    const auto* coords = reinterpret_cast<const short*>(item + 12);
    const int itemId = static_cast<int>(*reinterpret_cast<const DWORD*>(item + 20));
    items.push_back({itemId, {coords[0], coords[1], coords[2], coords[3]}});
    w = skipNameOrOrdinal(reinterpret_cast<const WORD*>(item + 24));  // class
    w = skipNameOrOrdinal(w);                                         // text
    const WORD extra = *w++;
    w = reinterpret_cast<const WORD*>(reinterpret_cast<const BYTE*>(w) + extra);
  }
  return items;
}

TEST(RolloutLayout, EveryControlSitsWhereItsTemplatePutsIt) {
  // With QUORVANE_ROLLOUT_CAPTURES naming a folder, each settings rollout is also written
  // there as a picture (TEMPLATE.bmp) with its controls' rectangles (TEMPLATE.txt).
  const char* folder = std::getenv("QUORVANE_ROLLOUT_CAPTURES");
  for (int kind = 0; kind < 6; ++kind) {
    const int dialogTemplate = kSettingsTemplates[kind];
    SCOPED_TRACE(dialogTemplate);
    ElementPtr e = createElement(kind);
    Rollouts rollouts(*e);
    HWND dialog = rollouts.settings();
    ASSERT_NE(dialog, nullptr);
    const std::vector<TemplateItem> items = templateItems(pluginHandle(), dialogTemplate);
    ASSERT_FALSE(items.empty());
    RECT unit{0, 0, 4, 8};
    MapDialogRect(dialog, &unit);
    std::string rects = "base " + std::to_string(unit.right) + " " + std::to_string(unit.bottom) + "\n";
    std::size_t index = 0;
    for (HWND c = GetWindow(dialog, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT), ++index) {
      ASSERT_LT(index, items.size());
      const TemplateItem& item = items[index];
      SCOPED_TRACE(testing::Message() << "control " << item.id);
      EXPECT_EQ(GetDlgCtrlID(c), item.id == 0xFFFF ? -1 : item.id);
      // The dialog manager maps a control's place and its size each on its own.
      RECT want = item.place;
      MapDialogRect(dialog, &want);
      want.right += want.left;
      want.bottom += want.top;
      RECT r{};
      GetWindowRect(c, &r);
      MapWindowPoints(HWND_DESKTOP, dialog, reinterpret_cast<POINT*>(&r), 2);
      EXPECT_EQ(r.left, want.left);
      EXPECT_EQ(r.top, want.top);
      EXPECT_EQ(r.right, want.right);
      // A drop-down list's height in the template includes its list, which stays closed.
      if (_stricmp(classOf(c).c_str(), "ComboBox") != 0) {
        EXPECT_EQ(r.bottom, want.bottom);
      }
      const bool group = _stricmp(classOf(c).c_str(), "Button") == 0 &&
                         (GetWindowLongPtrA(c, GWL_STYLE) & BS_TYPEMASK) == BS_GROUPBOX;
      rects += std::to_string(item.id == 0xFFFF ? -1 : item.id) + " " + (group ? "GroupBox" : classOf(c)) +
               " " + std::to_string(r.left) + " " + std::to_string(r.top) + " " +
               std::to_string(r.right - r.left) + " " + std::to_string(r.bottom - r.top) + "\n";
    }
    EXPECT_EQ(index, items.size());
    if (folder != nullptr && folder[0] != '\0') {
      repaint(dialog);
      const std::string base = std::string(folder) + "\\" + std::to_string(dialogTemplate);
      EXPECT_TRUE(writeBmp(base + ".bmp", capture(dialog)));
      std::ofstream(base + ".txt") << rects;
    }
  }
}

}  // namespace
