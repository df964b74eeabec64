// The plug-in's resources as the resource compiler builds them: the seven dialog templates,
// the string table and the version resources of both libraries.
#include <dlfcn.h>
#include <win32surface.h>

#include <map>
#include <sstream>

#include "PluginTestSupport.h"

namespace {

/// Every control of every template, in creation order: "T id" starts a template, then one
/// control a line: id, kind, x,y, w x h (dialog units), text ("*": the text is ours to choose).
constexpr const char* kTemplates = R"(
T 127
1044 push 1,3 100x14 "Help"
1055 static 7,19 202x8 "Quorvane Version"
T 123
-1 group 1,2 104x133 "Parameters"
1056 check 14,15 75x10 "Clamp Color Space"
-1 static 13,27 74x8 "Quorvane Center"
-1 static 13,42 19x8 "X"
1000 CustEdit 44,40 43x11 ""
1001 SpinnerControl 88,40 7x11 ""
-1 static 13,58 19x8 "Y"
1002 CustEdit 44,56 43x11 ""
1003 SpinnerControl 88,56 7x11 ""
-1 static 13,74 19x8 "Z"
1004 CustEdit 44,72 43x11 ""
1005 SpinnerControl 88,72 7x11 ""
-1 static 13,88 74x8 "Quorvane Radius"
1006 CustEdit 44,99 43x11 ""
1007 SpinnerControl 88,99 7x11 ""
1008 custbutton 13,113 82x14 "Pick Reference"
-1 group 110,2 104x133 "Output"
-1 static 119,13 74x8 "Axis Assignment"
1009 static 119,28 28x8 "Red"
1029 combo 161,26 40x30 ""
1010 static 119,44 28x8 "Green"
1030 combo 161,42 40x30 ""
1011 static 119,60 28x8 "Blue"
1031 combo 161,58 40x30 ""
1013 static 119,81 74x8 "Coordinate Space"
1012 combo 119,92 82x30 ""
-1 group 1,136 213x63 "*"
1034 push 7,146 95x14 "Help"
1052 static 10,187 195x8 "Quorvane Version"
T 124
-1 group 1,2 104x72 "Parameters"
1077 static 7,20 58x8 "Coordinate Space"
1076 combo 7,32 90x30 ""
1078 check 7,54 75x10 "Clamp Color Space"
1021 group 110,2 104x72 "Output"
1018 static 133,14 14x8 "Red"
1015 combo 159,12 48x30 ""
1019 static 127,34 20x8 "Green"
1016 combo 159,32 48x30 ""
1020 static 133,54 14x8 "Blue"
1017 combo 159,52 48x30 ""
-1 group 1,76 213x63 "*"
1032 push 7,86 95x14 "Help"
1053 static 10,127 195x8 "Quorvane Version"
T 125
1049 group 1,2 104x72 "Parameters"
-1 static 8,21 74x8 "Map Channel"
1050 CustEdit 44,33 43x11 ""
1051 SpinnerControl 88,33 7x11 ""
1028 group 110,2 104x72 "Output"
1025 static 133,14 14x8 "Red"
1022 combo 159,12 48x30 ""
1026 static 127,34 20x8 "Green"
1023 combo 159,32 48x30 ""
1027 static 133,54 14x8 "Blue"
1024 combo 159,52 48x30 ""
-1 group 1,76 213x63 "*"
1037 push 7,86 95x14 "Help"
1054 static 10,127 195x8 "Quorvane Version"
T 131
-1 group 1,2 104x72 "Parameters"
1073 static 7,13 45x8 "Velocity Mode"
1069 combo 7,23 90x30 ""
1070 check 7,42 75x10 "Clamp Color Space"
1074 static 7,56 41x8 "Max Velocity"
1071 CustEdit 50,55 37x11 ""
1072 SpinnerControl 88,55 7x11 ""
1062 group 110,2 104x72 "Output"
1063 static 133,14 14x8 "Red"
1064 combo 159,12 48x30 ""
1065 static 127,34 20x8 "Green"
1066 combo 159,32 48x30 ""
1067 static 133,54 14x8 "Blue"
1068 combo 159,52 48x30 ""
-1 group 1,76 213x63 "*"
1057 push 7,86 95x14 "Help"
1061 static 10,127 195x8 "Quorvane Version"
T 132
-1 group 1,76 213x63 "*"
1079 push 7,86 95x14 "Help"
1083 static 10,127 195x8 "Quorvane Version"
-1 group 1,2 104x72 "Parameters"
1089 group 110,2 104x72 "Output"
1090 static 133,14 14x8 "Red"
1093 combo 159,12 48x30 ""
1091 static 127,34 20x8 "Green"
1094 combo 159,32 48x30 ""
1092 static 133,54 14x8 "Blue"
1095 combo 159,52 48x30 ""
1096 CustEdit 65,13 28x11 ""
1097 SpinnerControl 94,13 7x11 ""
-1 static 10,14 47x8 "Sample Radius"
T 133
-1 group 1,76 213x63 "*"
1084 push 7,86 95x14 "Help"
1088 static 10,127 195x8 "Quorvane Version"
-1 group 1,2 104x72 "Parameters"
1098 CustEdit 64,34 28x11 ""
1099 SpinnerControl 93,34 7x11 ""
-1 static 10,35 38x8 "Max Depth"
1100 check 9,55 75x10 "Clamp Color Space"
1101 CustEdit 64,14 28x11 ""
1102 SpinnerControl 93,14 7x11 ""
-1 static 10,15 38x8 "Quality"
)";

struct ExpectedControl {
  int id;
  std::string kind, text;
  int x, y, cx, cy;
};

std::map<int, std::vector<ExpectedControl>> expectedTemplates() {
  std::map<int, std::vector<ExpectedControl>> out;
  std::istringstream in(kTemplates);
  std::string line;
  int current = 0;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::istringstream fields(line);
    if (line[0] == 'T') {
      char t;
      fields >> t >> current;
      out[current];
      continue;
    }
    ExpectedControl c{};
    char comma = 0, by = 0;
    fields >> c.id >> c.kind >> c.x >> comma >> c.y >> c.cx >> by >> c.cy;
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
  EXPECT_EQ(style & (WS_CHILD | WS_VISIBLE), static_cast<DWORD>(WS_CHILD | WS_VISIBLE));
  const std::string cls = got.className;
  if (kind == "push") {
    EXPECT_EQ(cls, "BUTTON");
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
    EXPECT_EQ(style & 3u, static_cast<DWORD>(SS_LEFT));
  } else if (kind == "combo") {
    EXPECT_EQ(cls, "COMBOBOX");
    EXPECT_EQ(style & 3u, static_cast<DWORD>(CBS_DROPDOWNLIST));
    EXPECT_NE(style & WS_VSCROLL, 0u);
    EXPECT_NE(style & WS_TABSTOP, 0u);
  } else {
    EXPECT_EQ(cls, kind == "custbutton" ? "CustButton" : kind);
    EXPECT_NE(style & WS_TABSTOP, 0u);
  }
}

TEST(Resources, EveryDialogTemplateHasItsControlsInOrder) {
  HINSTANCE module = classDescAt(0)->HInstance();
  const auto expected = expectedTemplates();
  ASSERT_EQ(expected.size(), 7u);
  for (const auto& [id, controls] : expected) {
    SCOPED_TRACE(testing::Message() << "template " << id);
    HRSRC found = FindResourceA(module, MAKEINTRESOURCE(id), RT_DIALOG);
    ASSERT_NE(found, nullptr);
    const auto* t = static_cast<const Win32DialogTemplate*>(LockResource(LoadResource(module, found)));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->style & (WS_CHILD | WS_VISIBLE), static_cast<DWORD>(WS_CHILD | WS_VISIBLE));
    EXPECT_STREQ(t->fontName, "MS Shell Dlg");
    EXPECT_EQ(t->pointSize, 8);
    EXPECT_STREQ(t->caption, "");
    EXPECT_EQ(t->cx, id == 127 ? 216 : 217);
    EXPECT_EQ(t->cy, id == 127 ? 110 : id == 123 ? 284 : 224);
    ASSERT_EQ(t->controlCount, controls.size());
    for (std::size_t i = 0; i < controls.size(); ++i) {
      const ExpectedControl& want = controls[i];
      const Win32DialogControl& got = t->controls[i];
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
    char buffer[64] = {};
    EXPECT_GT(LoadStringA(module, id, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, texts[id - 1]) << "string " << id;
  }
  char buffer[8] = "x";
  EXPECT_EQ(LoadStringA(module, 17, buffer, sizeof buffer), 0);
  const Win32ResourceTable* table = Win32ModuleResources(module);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->stringCount, 16u);
}

std::string versionString(const Win32VersionResource& v, const char* key) {
  for (std::size_t i = 0; i < v.stringCount; ++i)
    if (std::string(v.strings[i].key) == key) return v.strings[i].value;
  return "(none)";
}

TEST(Resources, BothLibrariesCarryTheirVersion) {
  void* shader = dlopen(QUORVANE_MR_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(shader, nullptr) << dlerror();
  const HINSTANCE modules[] = {classDescAt(0)->HInstance(), reinterpret_cast<HINSTANCE>(shader)};
  for (HINSTANCE module : modules) {
    HRSRC found = FindResourceA(module, MAKEINTRESOURCE(1), RT_VERSION);
    ASSERT_NE(found, nullptr);
    const auto* v = static_cast<const Win32VersionResource*>(LockResource(LoadResource(module, found)));
    ASSERT_NE(v, nullptr);
    const WORD version[4] = {1, 10, 0, 0};
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(v->fileVersion[i], version[i]);
      EXPECT_EQ(v->productVersion[i], version[i]);
    }
    EXPECT_EQ(versionString(*v, "FileDescription"), "Quorvane 3ds Max render element plug-in");
    EXPECT_EQ(versionString(*v, "FileVersion"), "1.10.00.0");
    EXPECT_EQ(versionString(*v, "ProductVersion"), "1.10.00.0");
  }
  // The shader library has no dialogs or strings of its own.
  EXPECT_EQ(FindResourceA(modules[1], MAKEINTRESOURCE(127), RT_DIALOG), nullptr);
  dlclose(shader);
}

}  // namespace
