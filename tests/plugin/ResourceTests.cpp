// The plug-in's resources as the resource compiler builds them: the seven dialog templates,
// the string table and the version resources of both libraries.
#include <dlfcn.h>
#include <win32surface.h>

#include <fstream>
#include <map>
#include <sstream>

#include "PluginTestSupport.h"

namespace {

/// Every control of every template, in creation order: "T name" starts a template, then one
/// control a line: name, kind, x,y, w x h (dialog units), text ("*": the text is ours to choose).
/// Templates and controls are named by their symbols in resource.h.
constexpr const char* kTemplates = R"(
T IDD_ELEMENT
IDC_ELEMENT_HELP push 1,3 100x14 "Help"
IDC_VERSION static 7,19 202x8 "Quorvane Version"
T IDD_WPP_SETTINGS
IDC_STATIC group 1,2 104x133 "Parameters"
IDC_WPP_CLAMP check 14,15 75x10 "Clamp Color Space"
IDC_STATIC static 13,27 74x8 "Quorvane Center"
IDC_STATIC static 13,42 19x8 "X"
IDC_WPP_CENTER_X CustEdit 44,40 43x11 ""
IDC_WPP_CENTER_X_SPIN SpinnerControl 88,40 7x11 ""
IDC_STATIC static 13,58 19x8 "Y"
IDC_WPP_CENTER_Y CustEdit 44,56 43x11 ""
IDC_WPP_CENTER_Y_SPIN SpinnerControl 88,56 7x11 ""
IDC_STATIC static 13,74 19x8 "Z"
IDC_WPP_CENTER_Z CustEdit 44,72 43x11 ""
IDC_WPP_CENTER_Z_SPIN SpinnerControl 88,72 7x11 ""
IDC_STATIC static 13,88 74x8 "Quorvane Radius"
IDC_WPP_RADIUS CustEdit 44,99 43x11 ""
IDC_WPP_RADIUS_SPIN SpinnerControl 88,99 7x11 ""
IDC_WPP_PICK_REFERENCE custbutton 13,113 82x14 "Pick Reference"
IDC_STATIC group 110,2 104x133 "Output"
IDC_STATIC static 119,13 74x8 "Axis Assignment"
IDC_WPP_RED_LABEL static 119,28 28x8 "Red"
IDC_WPP_RED combo 161,26 40x30 ""
IDC_WPP_GREEN_LABEL static 119,44 28x8 "Green"
IDC_WPP_GREEN combo 161,42 40x30 ""
IDC_WPP_BLUE_LABEL static 119,60 28x8 "Blue"
IDC_WPP_BLUE combo 161,58 40x30 ""
IDC_WPP_SPACE_LABEL static 119,81 74x8 "Coordinate Space"
IDC_WPP_SPACE combo 119,92 82x30 ""
IDC_STATIC group 1,136 213x63 "*"
IDC_WPP_HELP push 7,146 95x14 "Help"
IDC_WPP_VERSION static 10,187 195x8 "Quorvane Version"
T IDD_NORMAL_SETTINGS
IDC_STATIC group 1,2 104x72 "Parameters"
IDC_NORMAL_SPACE_LABEL static 7,20 58x8 "Coordinate Space"
IDC_NORMAL_SPACE combo 7,32 90x30 ""
IDC_NORMAL_CLAMP check 7,54 75x10 "Clamp Color Space"
IDC_NORMAL_OUTPUT group 110,2 104x72 "Output"
IDC_NORMAL_RED_LABEL static 133,14 14x8 "Red"
IDC_NORMAL_RED combo 159,12 48x30 ""
IDC_NORMAL_GREEN_LABEL static 127,34 20x8 "Green"
IDC_NORMAL_GREEN combo 159,32 48x30 ""
IDC_NORMAL_BLUE_LABEL static 133,54 14x8 "Blue"
IDC_NORMAL_BLUE combo 159,52 48x30 ""
IDC_STATIC group 1,76 213x63 "*"
IDC_NORMAL_HELP push 7,86 95x14 "Help"
IDC_NORMAL_VERSION static 10,127 195x8 "Quorvane Version"
T IDD_UVW_SETTINGS
IDC_UVW_PARAMETERS group 1,2 104x72 "Parameters"
IDC_STATIC static 8,21 74x8 "Map Channel"
IDC_UVW_CHANNEL CustEdit 44,33 43x11 ""
IDC_UVW_CHANNEL_SPIN SpinnerControl 88,33 7x11 ""
IDC_UVW_OUTPUT group 110,2 104x72 "Output"
IDC_UVW_RED_LABEL static 133,14 14x8 "Red"
IDC_UVW_RED combo 159,12 48x30 ""
IDC_UVW_GREEN_LABEL static 127,34 20x8 "Green"
IDC_UVW_GREEN combo 159,32 48x30 ""
IDC_UVW_BLUE_LABEL static 133,54 14x8 "Blue"
IDC_UVW_BLUE combo 159,52 48x30 ""
IDC_STATIC group 1,76 213x63 "*"
IDC_UVW_HELP push 7,86 95x14 "Help"
IDC_UVW_VERSION static 10,127 195x8 "Quorvane Version"
T IDD_VELOCITY_SETTINGS
IDC_STATIC group 1,2 104x72 "Parameters"
IDC_VELOCITY_MODE_LABEL static 7,13 45x8 "Velocity Mode"
IDC_VELOCITY_MODE combo 7,23 90x30 ""
IDC_VELOCITY_CLAMP check 7,42 75x10 "Clamp Color Space"
IDC_VELOCITY_MAX_LABEL static 7,56 41x8 "Max Velocity"
IDC_VELOCITY_MAX CustEdit 50,55 37x11 ""
IDC_VELOCITY_MAX_SPIN SpinnerControl 88,55 7x11 ""
IDC_VELOCITY_OUTPUT group 110,2 104x72 "Output"
IDC_VELOCITY_RED_LABEL static 133,14 14x8 "Red"
IDC_VELOCITY_RED combo 159,12 48x30 ""
IDC_VELOCITY_GREEN_LABEL static 127,34 20x8 "Green"
IDC_VELOCITY_GREEN combo 159,32 48x30 ""
IDC_VELOCITY_BLUE_LABEL static 133,54 14x8 "Blue"
IDC_VELOCITY_BLUE combo 159,52 48x30 ""
IDC_STATIC group 1,76 213x63 "*"
IDC_VELOCITY_HELP push 7,86 95x14 "Help"
IDC_VELOCITY_VERSION static 10,127 195x8 "Quorvane Version"
T IDD_CURVATURE_SETTINGS
IDC_STATIC group 1,76 213x63 "*"
IDC_CURVATURE_HELP push 7,86 95x14 "Help"
IDC_CURVATURE_VERSION static 10,127 195x8 "Quorvane Version"
IDC_STATIC group 1,2 104x72 "Parameters"
IDC_CURVATURE_OUTPUT group 110,2 104x72 "Output"
IDC_CURVATURE_RED_LABEL static 133,14 14x8 "Red"
IDC_CURVATURE_RED combo 159,12 48x30 ""
IDC_CURVATURE_GREEN_LABEL static 127,34 20x8 "Green"
IDC_CURVATURE_GREEN combo 159,32 48x30 ""
IDC_CURVATURE_BLUE_LABEL static 133,54 14x8 "Blue"
IDC_CURVATURE_BLUE combo 159,52 48x30 ""
IDC_CURVATURE_RADIUS CustEdit 65,13 28x11 ""
IDC_CURVATURE_RADIUS_SPIN SpinnerControl 94,13 7x11 ""
IDC_STATIC static 10,14 47x8 "Sample Radius"
T IDD_THICKNESS_SETTINGS
IDC_STATIC group 1,76 213x63 "*"
IDC_THICKNESS_HELP push 7,86 95x14 "Help"
IDC_THICKNESS_VERSION static 10,127 195x8 "Quorvane Version"
IDC_STATIC group 1,2 104x72 "Parameters"
IDC_THICKNESS_DEPTH CustEdit 64,34 28x11 ""
IDC_THICKNESS_DEPTH_SPIN SpinnerControl 93,34 7x11 ""
IDC_STATIC static 10,35 38x8 "Max Depth"
IDC_THICKNESS_CLAMP check 9,55 75x10 "Clamp Color Space"
IDC_THICKNESS_QUALITY CustEdit 64,14 28x11 ""
IDC_THICKNESS_QUALITY_SPIN SpinnerControl 93,14 7x11 ""
IDC_STATIC static 10,15 38x8 "Quality"
)";

// One control line of kTemplates after parsing, with its symbol replaced by the number from
// resource.h. The kind stays a word, which expectKind turns into a window class and style bits.
struct ExpectedControl {
  int id;
  std::string kind, text;
  int x, y, cx, cy;
};

/// The symbols of resource.h and their values, read from its "#define NAME value" lines.
std::map<std::string, int> resourceSymbols() {
  std::map<std::string, int> out;
  std::ifstream in(QUORVANE_RESOURCE_HEADER);
  // A non-fatal check, since a function that returns a value cannot use the fatal ones. With an
  // unreadable file the map stays empty and each symbol lookup then fails by name.
  EXPECT_TRUE(in.good()) << QUORVANE_RESOURCE_HEADER;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string define, name, value;
    // Skips blank lines, other directives and macros without a value, such as an include guard,
    // because they yield fewer than three words or a different first word.
    if (!(fields >> define >> name >> value) || define != "#define") continue;
    // Strips one pair of parentheses, so (-1) becomes -1; std::stoi would throw on the opening
    // one.
    if (value.size() > 2 && value.front() == '(' && value.back() == ')')
      value = value.substr(1, value.size() - 2);
    // Reads a decimal number and throws if the value does not start with one, so resource.h must
    // define plain numbers. A name defined twice keeps its last value.
    out[name] = std::stoi(value);
  }
  return out;
}

// Parses kTemplates into a map from template identifier to its controls. The vectors keep the
// order of the text, which the test compares with the creation order.
std::map<int, std::vector<ExpectedControl>> expectedTemplates() {
  const std::map<std::string, int> symbols = resourceSymbols();
  auto valueOf = [&](const std::string& name) {
    const auto found = symbols.find(name);
    // An unknown symbol is reported by name and parsing goes on with 0, so one run lists every
    // missing symbol.
    EXPECT_NE(found, symbols.end()) << name << " is not a symbol of resource.h";
    return found != symbols.end() ? found->second : 0;
  };
  std::map<int, std::vector<ExpectedControl>> out;
  std::istringstream in(kTemplates);
  std::string line;
  // Identifier of the template that the following control lines belong to, until the next T line
  // changes it.
  int current = 0;
  while (std::getline(in, line)) {
    // The raw string starts with a line break right after its opening parenthesis, so its first
    // line is empty.
    if (line.empty()) continue;
    std::istringstream fields(line);
    std::string name;
    // The first letter is enough to tell the lines apart, because the control lines begin with an
    // IDC_ symbol.
    if (line[0] == 'T') {
      char t;
      fields >> t >> name;
      current = valueOf(name);
      // Creates the entry even if no control follows, so the number of templates is right for an
      // empty one too.
      out[current];
      continue;
    }
    ExpectedControl c{};
    // These take up the punctuation between numbers: from "1,3 100x14" come x 1, y 3, width 100
    // and height 14.
    char comma = 0, by = 0;
    fields >> name >> c.kind >> c.x >> comma >> c.y >> c.cx >> by >> c.cy;
    c.id = valueOf(name);
    // The text may contain spaces, so the rest of the line is taken whole and then cut at its
    // first and last quotation marks. A pair of marks with nothing between them gives an empty
    // text.
    std::getline(fields, c.text);
    c.text = c.text.substr(c.text.find('"') + 1);
    c.text = c.text.substr(0, c.text.rfind('"'));
    out[current].push_back(c);
  }
  return out;
}

/// The window class and the style bits a kind of control must have.
void expectKind(const Win32DialogControl& got, const std::string& kind) {
  const DWORD style = got.style;
  // Comparing with the full mask requires both bits; a test for non-zero would accept either one
  // alone.
  EXPECT_EQ(style & (WS_CHILD | WS_VISIBLE), static_cast<DWORD>(WS_CHILD | WS_VISIBLE));
  const std::string cls = got.className;
  if (kind == "push") {
    EXPECT_EQ(cls, "BUTTON");
    // Button types are numbers in the low bits, not separate flags, and BS_PUSHBUTTON is 0. The
    // type has to be masked out and compared, since no single bit stands for it.
    EXPECT_EQ(style & BS_TYPEMASK, static_cast<DWORD>(BS_PUSHBUTTON));
    EXPECT_NE(style & WS_TABSTOP, 0u);
  } else if (kind == "check") {
    EXPECT_EQ(cls, "BUTTON");
    EXPECT_EQ(style & BS_TYPEMASK, static_cast<DWORD>(BS_AUTOCHECKBOX));
    EXPECT_NE(style & WS_TABSTOP, 0u);
  } else if (kind == "group") {
    EXPECT_EQ(cls, "BUTTON");
    EXPECT_EQ(style & BS_TYPEMASK, static_cast<DWORD>(BS_GROUPBOX));
  } else if (kind == "static") {
    EXPECT_EQ(cls, "STATIC");
    // SS_LEFT is 0 as well, so the two low bits must both be clear; centred and right-aligned text
    // would set one of them.
    EXPECT_EQ(style & 3u, static_cast<DWORD>(SS_LEFT));
  } else if (kind == "combo") {
    EXPECT_EQ(cls, "COMBOBOX");
    // CBS_DROPDOWNLIST is 3, with both low bits set. CBS_SIMPLE and CBS_DROPDOWN set one each, so
    // testing for any bit would let them pass.
    EXPECT_EQ(style & 3u, static_cast<DWORD>(CBS_DROPDOWNLIST));
    EXPECT_NE(style & WS_VSCROLL, 0u);
    EXPECT_NE(style & WS_TABSTOP, 0u);
  } else {
    // For the custom controls the table's word is the class name itself, as in CustEdit and
    // SpinnerControl. Only custbutton is spelled differently there and needs translating.
    EXPECT_EQ(cls, kind == "custbutton" ? "CustButton" : kind);
    EXPECT_NE(style & WS_TABSTOP, 0u);
  }
}

// Walks the expected templates and compares each with the one built into the library, control by
// control. Position in the list counts, so two swapped controls fail even when both are otherwise
// right.
TEST(Resources, EveryDialogTemplateHasItsControlsInOrder) {
  // Any of the six descriptors would do, as the test needs just the module handle of the library.
  HINSTANCE module = classDescAt(0)->HInstance();
  const auto expected = expectedTemplates();
  // The element rollout's template plus one settings template for each of the six kinds.
  ASSERT_EQ(expected.size(), 7u);
  for (const auto& [id, controls] : expected) {
    SCOPED_TRACE(testing::Message() << "template " << id);
    HRSRC found = FindResourceA(module, MAKEINTRESOURCE(id), RT_DIALOG);
    ASSERT_NE(found, nullptr);
    // The locked resource is read as a Win32DialogTemplate, a structure with a control count and
    // array, so no packed template bytes are decoded here.
    const auto* t = static_cast<const Win32DialogTemplate*>(LockResource(LoadResource(module, found)));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->style & (WS_CHILD | WS_VISIBLE), static_cast<DWORD>(WS_CHILD | WS_VISIBLE));
    EXPECT_STREQ(t->fontName, "MS Shell Dlg");
    EXPECT_EQ(t->pointSize, 8);
    EXPECT_STREQ(t->caption, "");
    EXPECT_EQ(t->cx, id == IDD_ELEMENT ? 216 : 217);
    // Only two templates differ in height from the rest: the element rollout is shorter and the
    // World Position settings are taller.
    EXPECT_EQ(t->cy, id == IDD_ELEMENT ? 110 : id == IDD_WPP_SETTINGS ? 284 : 224);
    // Fatal, because the loop below indexes the template's controls by the expected count and
    // would read past the end of a shorter array.
    ASSERT_EQ(t->controlCount, controls.size());
    for (std::size_t i = 0; i < controls.size(); ++i) {
      const ExpectedControl& want = controls[i];
      const Win32DialogControl& got = t->controls[i];
      // Many controls share IDC_STATIC, so a failure message needs the position as well as the
      // identifier to point at one of them.
      SCOPED_TRACE(testing::Message() << "control " << i << " (" << want.id << " " << want.kind << ")");
      EXPECT_EQ(got.id, want.id);
      EXPECT_EQ(got.x, want.x);
      EXPECT_EQ(got.y, want.y);
      EXPECT_EQ(got.cx, want.cx);
      EXPECT_EQ(got.cy, want.cy);
      if (want.text != "*") {
        EXPECT_STREQ(got.text, want.text.c_str());
      }
      expectKind(got, want.kind);
    }
  }
}

TEST(Resources, StringTableHoldsTheSixteenTexts) {
  // String identifiers start at 1, so the text of identifier n stands at n - 1: string 11 is
  // texts[10], "Quorvane Velocity".
  const char* const texts[] = {"Quorvane World Position",
                               "Quorvane Normal",
                               "Quorvane UVW Pass",
                               "World Position Parameters",
                               "Normal Parameters",
                               "UVW Pass Parameters",
                               "enabled",
                               "FilteringOn",
                               "ElementName",
                               "Bitmap",
                               "Quorvane Velocity",
                               "Velocity Parameters",
                               "Quorvane Curvature",
                               "Curvature Parameters",
                               "Quorvane Thickness",
                               "Thickness Parameters"};
  HINSTANCE module = classDescAt(0)->HInstance();
  for (UINT id = 1; id <= 16; ++id) {
    // Cleared for every string, so a failed load compares as empty and not as the text before it.
    char buffer[64] = {};
    EXPECT_GT(LoadStringA(module, id, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, texts[id - 1]) << "string " << id;
  }
  char buffer[8] = "x";
  // 17 is the first identifier after the last text, and LoadStringA returns 0 for a string that
  // does not exist.
  EXPECT_EQ(LoadStringA(module, 17, buffer, sizeof buffer), 0);
  const Win32ResourceTable* table = Win32ModuleResources(module);
  ASSERT_NE(table, nullptr);
  // The count also catches an extra string under some distant identifier, which the lookups of 1
  // to 17 would miss.
  EXPECT_EQ(table->stringCount, 16u);
}

// Returns the first value stored under the key. A missing key gives "(none)", so the comparison
// fails with a readable message.
std::string versionString(const Win32VersionResource& v, const char* key) {
  for (std::size_t i = 0; i < v.stringCount; ++i)
    if (std::string(v.strings[i].key) == key) return v.strings[i].value;
  return "(none)";
}

TEST(Resources, BothLibrariesCarryTheirVersion) {
  // The test environment loads the 3ds Max library alone, so the shader library is opened here for
  // this one test.
  void* shader = dlopen(QUORVANE_MR_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(shader, nullptr) << dlerror();
  // The handle from dlopen is passed to the resource functions as an HINSTANCE, so both libraries
  // go through the same checks.
  const HINSTANCE modules[] = {classDescAt(0)->HInstance(), reinterpret_cast<HINSTANCE>(shader)};
  for (HINSTANCE module : modules) {
    HRSRC found = FindResourceA(module, MAKEINTRESOURCE(1), RT_VERSION);
    ASSERT_NE(found, nullptr);
    const auto* v = static_cast<const Win32VersionResource*>(LockResource(LoadResource(module, found)));
    ASSERT_NE(v, nullptr);
    // The version is one decimal number with two digits each for the second and third parts: 12345
    // would give 1, 23, 45 and a fixed 0.
    const WORD version[4] = {static_cast<WORD>(kQuorvaneVersion / 10000),
                             static_cast<WORD>(kQuorvaneVersion / 100 % 100),
                             static_cast<WORD>(kQuorvaneVersion % 100), 0};
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(v->fileVersion[i], version[i]);
      EXPECT_EQ(v->productVersion[i], version[i]);
    }
    EXPECT_EQ(versionString(*v, "FileDescription"), "Quorvane 3ds Max render element plug-in");
    // The resource's text has four parts like its numbers, so the fixed last 0 is appended to the
    // three-part version text.
    const std::string text = std::string(kQuorvaneVersionText) + ".0";
    EXPECT_EQ(versionString(*v, "FileVersion"), text);
    EXPECT_EQ(versionString(*v, "ProductVersion"), text);
  }
  // The shader library has no dialogs or strings of its own.
  EXPECT_EQ(FindResourceA(modules[1], MAKEINTRESOURCE(IDD_ELEMENT), RT_DIALOG), nullptr);
  // Closed after the last lookup, because the resources found in the library belong to its loaded
  // image.
  dlclose(shader);
}

}  // namespace
