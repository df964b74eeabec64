// The rollouts of the elements as the render-elements panel opens them: what they show, what
// a user's changes do to the element, the banner, the version label and Help.
#include <shellapi.h>
#include <spng.h>
#include <win32surface.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>

#include "PluginTestSupport.h"

namespace {

// These numbers index each per-kind table below and are passed to createElement, so their order
// must match the rows of those tables and the Range(0, 6) of the parameterised tests.
constexpr int kWpp = 0, kNormal = 1, kUVW = 2, kVelocity = 3, kCurvature = 4, kThickness = 5;

/// What a new element of each kind shows, in the order of kSettingControls.
const std::vector<double> kDefaults[6] = {
    {0, 2, 4, 0, 0, 0, 0, 50, 0},  // X, Y, Z, world, centre (0, 0, 0), radius 50, clamp off
    {0, 2, 4, 0, 0},               // X, Y, Z, world, clamp off
    {0, 2, 4, 1},                  // u, v, w, map channel 1
    {0, 2, 4, 0, 50, 0},           // X, Y, Z, screen pixels, maximum velocity 50, clamp off
    {0, 1, 3, 1},                  // convexity, concavity, zero, sample radius 1
    {16, 10, 1},                   // quality 16, maximum depth 10, clamp on
};

/// The list controls of each kind's settings rollout and their number of entries.
const std::vector<std::pair<int, int>> kLists[6] = {
    {{IDC_WPP_RED, 6}, {IDC_WPP_GREEN, 6}, {IDC_WPP_BLUE, 6}, {IDC_WPP_SPACE, 3}},
    {{IDC_NORMAL_RED, 6}, {IDC_NORMAL_GREEN, 6}, {IDC_NORMAL_BLUE, 6}, {IDC_NORMAL_SPACE, 3}},
    {{IDC_UVW_RED, 6}, {IDC_UVW_GREEN, 6}, {IDC_UVW_BLUE, 6}},
    {{IDC_VELOCITY_RED, 6}, {IDC_VELOCITY_GREEN, 6}, {IDC_VELOCITY_BLUE, 6}, {IDC_VELOCITY_MODE, 3}},
    {{IDC_CURVATURE_RED, 4}, {IDC_CURVATURE_GREEN, 4}, {IDC_CURVATURE_BLUE, 4}},
    {},
};

// Indexed by kind, for the settings rollout only. The element rollout uses IDC_ELEMENT_HELP
// whatever the kind.
const int kHelpButtons[6] = {IDC_WPP_HELP,      IDC_NORMAL_HELP,    IDC_UVW_HELP,
                             IDC_VELOCITY_HELP, IDC_CURVATURE_HELP, IDC_THICKNESS_HELP};
const int kVersionLabels[6] = {IDC_WPP_VERSION,      IDC_NORMAL_VERSION,    IDC_UVW_VERSION,
                               IDC_VELOCITY_VERSION, IDC_CURVATURE_VERSION, IDC_THICKNESS_VERSION};

// The buffer starts zeroed, so a lookup that writes nothing yields an empty string. Text beyond
// 255 characters is cut to leave room for the terminator.
std::string textOf(HWND dialog, int id) {
  char text[256] = {};
  GetDlgItemTextA(dialog, id, text, sizeof text);
  return text;
}

/// The decoded banner of the plug-in's resources, R, G, B, A bytes.
std::vector<std::uint32_t> decodedBanner(int& width, int& height) {
  HINSTANCE module = classDescAt(0)->HInstance();
  HRSRC found = FindResourceA(module, MAKEINTRESOURCE(IDR_BANNER), RT_RCDATA);
  // An ASSERT cannot be used in a function that returns a value, hence the EXPECT followed by an
  // early return. In that case width and height keep whatever the caller put there.
  EXPECT_NE(found, nullptr);
  if (found == nullptr) return {};
  const void* bytes = LockResource(LoadResource(module, found));
  spng_ctx* ctx = spng_ctx_new(0);
  spng_set_png_buffer(ctx, bytes, SizeofResource(module, found));
  spng_ihdr ihdr{};
  spng_get_ihdr(ctx, &ihdr);
  std::size_t size = 0;
  spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size);
  // size is in bytes and a pixel takes four: 320 by 128 pixels are 163840 bytes, which makes 40960
  // elements.
  std::vector<std::uint32_t> pixels(size / 4);
  EXPECT_EQ(spng_decode_image(ctx, pixels.data(), size, SPNG_FMT_RGBA8, 0), 0);
  spng_ctx_free(ctx);
  width = static_cast<int>(ihdr.width);
  height = static_cast<int>(ihdr.height);
  return pixels;
}

/// Counts the pixels of `dialog` that differ from the banner drawn at (2, 48), and those
/// outside it that differ from the untouched face.
struct BannerCheck {
  // Both counts are -1 when the window has no pixels to read, so a comparison with 0 fails instead
  // of passing on an unpainted window.
  int wrongInside = 0, paintedOutside = 0;
};
BannerCheck checkBanner(HWND dialog, const std::vector<std::uint32_t>& banner, int bw, int bh) {
  int w = 0, h = 0;
  const std::uint32_t* pixels = Win32WindowPixels(dialog, &w, &h);
  BannerCheck check;
  if (pixels == nullptr) return {-1, -1};
  // The corner pixel (0, 0) lies left of and above the banner, so it can stand for the untouched
  // face.
  const std::uint32_t face = pixels[0];
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const std::uint32_t p = pixels[y * w + x];
      // The right and bottom bounds are exclusive. A banner of 320 by 128 covers x 2 to 321 and y
      // 48 to 175.
      const bool inside = x >= 2 && x < 2 + bw && y >= 48 && y < 48 + bh;
      // Shifts window coordinates back to the banner's own rows. With bw 320, window pixel (2, 48)
      // is element 0 and (3, 49) is element 321. All 32 bits are compared, alpha included.
      if (inside && p != banner[static_cast<std::size_t>((y - 48) * bw + (x - 2))]) ++check.wrongInside;
      if (!inside && p != face) ++check.paintedOutside;
    }
  return check;
}

class RolloutByKind : public ::testing::TestWithParam<int> {};

TEST_P(RolloutByKind, OpensWithTheModuleDefaultsAndTheVersionLabel) {
  const int kind = GetParam();
  ElementPtr e = createElement(kind);
  Rollouts rollouts(*e);
  ASSERT_NE(rollouts.element(), nullptr);
  ASSERT_NE(rollouts.settings(), nullptr);
  EXPECT_EQ(rollouts.values(), kDefaults[kind]);
  for (const auto& [list, entries] : kLists[kind])
    EXPECT_EQ(SendDlgItemMessageA(rollouts.settings(), list, CB_GETCOUNT, 0, 0), entries) << "list " << list;

  // Both rollouts replace the placeholder with the same label.
  const std::string label = textOf(rollouts.element(), IDC_VERSION);
  const std::string shown = std::string("Quorvane ").append(kQuorvaneVersionText).append("     ");
  // rfind with position 0 can match only at the very start, so this is a prefix test. What follows
  // the five spaces is left to the year test below.
  EXPECT_EQ(label.rfind(shown, 0), 0u) << label;
  EXPECT_EQ(textOf(rollouts.settings(), kVersionLabels[kind]), label);
}

// want accumulates: after each step it holds the new value for the controls done so far and the
// defaults for the rest. A control that writes into a neighbour's setting therefore shows up as a
// mismatch in the whole list.
TEST_P(RolloutByKind, EveryChangeOfAControlWritesItsSetting) {
  const int kind = GetParam();
  ElementPtr e = createElement(kind);
  const std::vector<int>& controls = kSettingControls[kind];
  // Each control in turn moves off its default, in a rollout of its own; the others keep theirs.
  std::vector<double> want = kDefaults[kind];
  for (std::size_t i = 0; i < controls.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "control " << controls[i]);
    want[i] = kChangedSettings[kind][i];
    setThroughRollouts(*e, {{controls[i], want[i]}});
    // Closed and opened again, the rollout shows what the module now holds.
    EXPECT_EQ(Rollouts(*e).values(), want);
  }
}

// Range leaves out its end, so the kinds run from 0 to 5.
INSTANTIATE_TEST_SUITE_P(Kinds, RolloutByKind, ::testing::Range(0, 6), kindTestName);

TEST(Rollout, LabelShowsTheYearOfTheLinkTimeStampNotTheClock) {
  HINSTANCE module = classDescAt(0)->HInstance();
  std::tm when{};
  // tm_year counts from 1900 and tm_mon from 0, so this is 15 June 2016, far enough from New Year
  // that no time zone could change the year.
  when.tm_year = 2016 - 1900;
  when.tm_mon = 5;
  when.tm_mday = 15;
  Win32SetModuleTimeStamp(module, static_cast<DWORD>(timegm(&when)));
  ElementPtr e = createElement(kNormal);
  {
    Rollouts rollouts(*e);
    const std::string label = textOf(rollouts.element(), IDC_VERSION);
    EXPECT_NE(label.find("2016"), std::string::npos) << label;
  }
  // The first and last seconds of a year belong to it.
  for (int year : {1999, 2000, 2038}) {
    // Clearing the struct drops the earlier month and day. The day must then be 1, because timegm
    // would take day 0 as the last day of the month before.
    when = std::tm{};
    when.tm_year = year - 1900;
    when.tm_mday = 1;
    Win32SetModuleTimeStamp(module, static_cast<DWORD>(timegm(&when)));
    ElementPtr first = createElement(kWpp);
    EXPECT_NE(textOf(Rollouts(*first).element(), IDC_VERSION).find(std::to_string(year)), std::string::npos);
    // One second before New Year, UTC. For 2000 the stamp goes from 946684800 to 946684799, which
    // is still 1999. The same element is opened again, so the label has to follow the stamp at
    // opening and not keep the earlier year.
    Win32SetModuleTimeStamp(module, static_cast<DWORD>(timegm(&when) - 1));
    EXPECT_NE(textOf(Rollouts(*first).element(), IDC_VERSION).find(std::to_string(year - 1)),
              std::string::npos);
  }
  // The stamp belongs to the module and not to an element, so it would otherwise carry the last
  // year tried into later tests.
  Win32SetModuleTimeStamp(module, 0);
}

TEST(Rollout, TwoElementsOpenAtOnceEditTheirOwnModuleAndPaintTheirOwnBanner) {
  ElementPtr a = createElement(kThickness);
  ElementPtr b = createElement(kThickness);
  int bw = 0, bh = 0;
  const std::vector<std::uint32_t> banner = decodedBanner(bw, bh);
  // The size is asserted before any painting is checked, because checkBanner indexes the pixel
  // list by these dimensions and an empty list would be read out of bounds.
  ASSERT_EQ(bw, 320);
  ASSERT_EQ(bh, 128);
  {
    // Both rollouts stay open while the edits alternate, so state shared between two elements of
    // the same kind would let b's 7 overwrite a's 2.5.
    Rollouts ra(*a);
    Rollouts rb(*b);
    ra.set(IDC_THICKNESS_DEPTH, 2.5);
    rb.set(IDC_THICKNESS_DEPTH, 7.0);
    rb.set(IDC_THICKNESS_CLAMP, 0);
    EXPECT_EQ(ra.values(), (std::vector<double>{16, 2.5, 1}));
    EXPECT_EQ(rb.values(), (std::vector<double>{16, 7, 0}));
    for (HWND dialog : {ra.element(), rb.element()}) {
      const BannerCheck check = checkBanner(dialog, banner, bw, bh);
      EXPECT_EQ(check.wrongInside, 0);
      EXPECT_EQ(check.paintedOutside, 0);
    }
    // Painted again, the rollout shows the same picture.
    InvalidateRect(ra.element(), nullptr, TRUE);
    // InvalidateRect only marks the area. UpdateWindow has the paint message handled at once, so
    // the pixels are current when they are read.
    UpdateWindow(ra.element());
    EXPECT_EQ(checkBanner(ra.element(), banner, bw, bh).wrongInside, 0);
  }
  // The rollouts above are closed by now, so these values come from what each element kept.
  EXPECT_EQ(Rollouts(*a).values(), (std::vector<double>{16, 2.5, 1}));
  EXPECT_EQ(Rollouts(*b).values(), (std::vector<double>{16, 7, 0}));
}

TEST(Rollout, AMissingOrDamagedBannerDrawsNothingAndPaintingStillEnds) {
  HINSTANCE module = classDescAt(0)->HInstance();
  const Win32ResourceTable* real = Win32ModuleResources(module);
  ASSERT_NE(real, nullptr);
  std::vector<Win32DataResource> data(real->data, real->data + real->dataCount);
  // The first four bytes are those of the PNG signature and the rest are not, so the data fails
  // after a plausible start.
  const unsigned char damaged[] = {0x89, 'P', 'N', 'G', 1, 2, 3};
  struct Case {
    const char* label;
    const unsigned char* bytes;
    std::size_t size;
    bool present;
  };
  // "missing" leaves the table without data entries, so the lookup itself fails. "empty" has an
  // entry of size 0, so the lookup succeeds and the decoder gets nothing. "cut short" keeps the
  // first half of real data.
  const Case cases[] = {{"missing", nullptr, 0, false},
                        {"empty", damaged, 0, true},
                        {"damaged", damaged, sizeof damaged, true},
                        {"cut short", data.front().data, data.front().size / 2, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Type 10 is RT_RCDATA, the type under which the banner is looked up.
    Win32DataResource replaced{IDR_BANNER, 10, c.bytes, c.size};
    // The copy keeps the other fields of the real table, so only the data resources differ.
    Win32ResourceTable table = *real;
    table.data = &replaced;
    table.dataCount = c.present ? 1 : 0;
    Win32RegisterResources(module, &table);
    ElementPtr e = createElement(kCurvature);
    {
      Rollouts rollouts(*e);
      HWND dialog = rollouts.element();
      ASSERT_NE(dialog, nullptr);
      int begun = 0, ended = 0;
      Win32PaintCounts(dialog, &begun, &ended);
      // One begin and one end are expected even though there is no picture, so a failed decode
      // must not skip the end of painting.
      EXPECT_EQ(begun, 1);
      EXPECT_EQ(ended, 1);
      int w = 0, h = 0;
      const std::uint32_t* pixels = Win32WindowPixels(dialog, &w, &h);
      ASSERT_NE(pixels, nullptr);
      int painted = 0;
      for (int i = 0; i < w * h; ++i) painted += pixels[i] != pixels[0] ? 1 : 0;
      EXPECT_EQ(painted, 0);
    }
    // table and replaced are locals of this pass, so they are unregistered before they go out of
    // scope, and after the inner block has closed the rollouts.
    Win32UnregisterResources(module);
  }
}

struct HelpFixture : ::testing::Test {
  void SetUp() override {
    Win32SetShellLaunch(FALSE);
    Win32ClearShellRequests();
    // The bytes C3 A9 are one accented letter in UTF-8, which shows whether the address passes
    // through byte for byte. The escape ends at the n, which is not a hex digit.
    setenv("QUORVANE_HELP_URL", "https://help.example.test/r\xc3\xa9nder?x=1", 1);
  }
  void TearDown() override {
    unsetenv("QUORVANE_HELP_URL");
    Win32ClearShellRequests();
  }
};

TEST_F(HelpFixture, EachHelpButtonOpensTheConfiguredAddressOnce) {
  for (int kind = 0; kind < 6; ++kind) {
    SCOPED_TRACE(kind);
    ElementPtr e = createElement(kind);
    Rollouts rollouts(*e);
    for (HWND dialog : {rollouts.element(), rollouts.settings()}) {
      // Clearing before each click makes the count of 1 below belong to that click alone.
      Win32ClearShellRequests();
      ASSERT_TRUE(quorvane::max::ClickAsUser(
          dialog, dialog == rollouts.element() ? IDC_ELEMENT_HELP : kHelpButtons[kind]));
      ASSERT_EQ(Win32ShellRequestCount(), 1);
      Win32ShellRequest r{};
      ASSERT_TRUE(Win32ShellRequestAt(0, &r));
      EXPECT_STREQ(r.file, "https://help.example.test/r\xc3\xa9nder?x=1");
      EXPECT_EQ(r.window, nullptr);
      EXPECT_STREQ(r.operation, "");
      EXPECT_STREQ(r.parameters, "");
      EXPECT_STREQ(r.directory, "");
      EXPECT_EQ(r.showCommand, SW_SHOWMAXIMIZED);
    }
  }
}

TEST_F(HelpFixture, OtherControlsDoNothingAndOtherMessagesAreLeftToTheHost) {
  ElementPtr e = createElement(kWpp);
  Rollouts rollouts(*e);
  ClassDesc2* cd = classDescAt(kWpp);
  ParamBlockDesc2* pbd = cd->GetParamBlockDesc(0);
  // Asserted because the code below indexes both lists with 0 and 1 and pairs them by position.
  ASSERT_EQ(pbd->maps.size(), 2u);
  quorvane::max::HostParamMap2* maps[2] = {rollouts.dlg()->Maps()[0].get(), rollouts.dlg()->Maps()[1].get()};
  for (int m = 0; m < 2; ++m) {
    // The procedure is called directly so that its answer can be checked: TRUE for these commands
    // although nothing happens, FALSE for the messages further down.
    ParamMap2UserDlgProc* proc = pbd->maps[static_cast<std::size_t>(m)].dlgProc;
    HWND dialog = maps[m]->GetHWnd();
    const std::vector<double> before = rollouts.values();
    // A command from a label, from the pick button, or another notification from Help.
    for (WPARAM command : {MAKEWPARAM(IDC_VERSION, BN_CLICKED),
                           MAKEWPARAM(IDC_WPP_PICK_REFERENCE, BN_CLICKED), MAKEWPARAM(IDC_ELEMENT_HELP, 5),
                           MAKEWPARAM(IDC_WPP_HELP, 5), MAKEWPARAM(IDC_WPP_RED_LABEL, BN_CLICKED)})
      EXPECT_EQ(proc->DlgProc(0, maps[m], dialog, WM_COMMAND, command, 0), TRUE);
    EXPECT_EQ(Win32ShellRequestCount(), 0);
    EXPECT_EQ(rollouts.values(), before);
    for (UINT msg : {static_cast<UINT>(WM_SIZE), static_cast<UINT>(WM_CLOSE), static_cast<UINT>(WM_USER + 1),
                     static_cast<UINT>(WM_CUSTEDIT_ENTER), static_cast<UINT>(WM_LBUTTONDOWN)})
      EXPECT_EQ(proc->DlgProc(0, maps[m], dialog, msg, 0, 0), FALSE) << "message " << msg;
  }
  // Painting answers TRUE in both; the settings rollout paints nothing of its own.
  for (int m = 0; m < 2; ++m)
    EXPECT_EQ(pbd->maps[static_cast<std::size_t>(m)].dlgProc->DlgProc(0, maps[m], maps[m]->GetHWnd(),
                                                                      WM_PAINT, 0, 0),
              TRUE);
  int w = 0, h = 0;
  const std::uint32_t* pixels = Win32WindowPixels(rollouts.settings(), &w, &h);
  ASSERT_NE(pixels, nullptr);
  // A count equal to the whole area means the window has a single colour.
  EXPECT_EQ(std::count(pixels, pixels + w * h, pixels[0]), w * h);
  // Pick Reference has nothing to pick into: it is shown, but cannot be used.
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(rollouts.settings(), IDC_WPP_PICK_REFERENCE)));
}

TEST(Rollout, ATypedEntryThatIsNoNumberLeavesTheSettingAlone) {
  ElementPtr e = createElement(kThickness);
  Rollouts rollouts(*e);
  ASSERT_TRUE(quorvane::max::TypeIntoCustEdit(GetDlgItem(rollouts.settings(), IDC_THICKNESS_DEPTH), "deep"));
  // The entry 2.5 is a number, yet quality must stay at 16 and not be cut to 2.
  ASSERT_TRUE(quorvane::max::TypeIntoCustEdit(GetDlgItem(rollouts.settings(), IDC_THICKNESS_QUALITY), "2.5"));
  EXPECT_EQ(rollouts.values(), kDefaults[kThickness]);
  // The field shows the stored depth again with three decimals, so the rejected text does not stay
  // visible.
  EXPECT_EQ(textOf(rollouts.settings(), IDC_THICKNESS_DEPTH), "10.000");
}

}  // namespace
