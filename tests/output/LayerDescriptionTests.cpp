// What a layer's header says for each kind and mode, from the bag as the shader receives it.
#include <quorvane/max/LayerDescription.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <ostream>
#include <string>
#include <variant>

namespace quorvane::max {
namespace {

namespace mr = quorvane::mentalray;

// Checks the header attributes that describeLayer produces for a layer, by feeding it the settings
// a shader would receive and reading the result back as text. Each case starts from a kind's
// default settings, overlays a few changes in a LayerBag, and passes that bag with a LayerContext
// to describeLayer. The table compares single attributes with expected text, while the later tests
// sweep over kinds and contexts for rules that hold beyond one case. The last test covers the
// other end of the path, reading a LayerBag out of a shader instance.
const ElementSettingsInfo& kindNamed(std::string_view shortName) {
  for (const ElementSettingsInfo& k : elementSettingsKinds())
    if (k.shortName == shortName) return k;
  // The function returns a reference and so has no empty result to give; a misspelt kind in a case
  // ends that test with an exception.
  throw std::runtime_error("no kind " + std::string(shortName));
}

/// The kind's defaults laid into a bag as the plug-in packs them, then some settings changed.
LayerBag bagWith(const ElementSettingsInfo& kind, const std::map<std::string, double>& changes) {
  LayerBag bag;
  // Each of the three arrays is long enough for the slots of all groups together, because a slot's
  // number counts across the groups and not within one. The extra element is there because slots
  // start at 1, which leaves element 0 at zero.
  const int total = kind.intCount + kind.floatCount + kind.boolCount;
  bag.ints.assign(static_cast<std::size_t>(total) + 1, 0);
  bag.floats.assign(static_cast<std::size_t>(total) + 1, 0.0f);
  bag.bools.assign(static_cast<std::size_t>(total) + 1, false);
  for (const SettingInfo& s : kind.settings) {
    // Ints come first, then floats, then booleans. With 2 ints, 3 floats and 1 boolean, the bases
    // are 0, 2 and 5.
    const int base = s.group == SettingGroup::Int     ? 0
                     : s.group == SettingGroup::Float ? kind.intCount
                                                      : kind.intCount + kind.floatCount;
    for (int c = 0; c < s.components; ++c) {
      // The lookup goes by the setting's name alone, so a changed value is given to each component
      // of a setting that has several. A name that this kind doesn't have is never looked up and
      // changes nothing.
      const auto changed = changes.find(std::string(s.name));
      const double v = changed != changes.end() ? changed->second : s.defaults[static_cast<std::size_t>(c)];
      // With 2 ints in the kind, the first component of a float setting at offset 1 lands at 2 + 1
      // + 0 + 1 = 4.
      const std::size_t at = static_cast<std::size_t>(base + s.offset + c + 1);
      // Only the array of the setting's own group is written; the same index in the other two
      // keeps its zero, so a reader that takes the wrong array gets 0 or false.
      if (s.group == SettingGroup::Int) bag.ints[at] = static_cast<int>(v);
      if (s.group == SettingGroup::Float) bag.floats[at] = static_cast<float>(v);
      if (s.group == SettingGroup::Bool) bag.bools[at] = v != 0;
    }
  }
  return bag;
}

/// An attribute's value as text, a number with its type in front ("int 1", "float 0.5",
/// "v3f (0, 0, 0)"), so that the table checks the type a reader gets as well as the value.
std::string text(const std::vector<mr::ExrAttribute>& attributes, const std::string& name) {
  // The first attribute with the name wins; a second one of the same name would go unseen here.
  for (const mr::ExrAttribute& a : attributes)
    if (a.name == name) {
      char out[96];
      // Text is returned bare, without a type in front, so "world" in the table stands for a
      // string attribute.
      if (const auto* s = std::get_if<std::string>(&a.value)) return *s;
      if (const auto* i = std::get_if<int>(&a.value)) return "int " + std::to_string(*i);
      // The %g format drops trailing zeros, which is why the table writes "float 20" for 20.0 and
      // "float 0.25" for 0.25.
      if (const auto* f = std::get_if<float>(&a.value)) {
        std::snprintf(out, sizeof out, "float %g", static_cast<double>(*f));
        return out;
      }
      // Whatever is left must be a vector: std::get throws for another type, so a new kind of
      // attribute value needs its own branch above.
      const auto& v = std::get<scene::Vec3>(a.value);
      std::snprintf(out, sizeof out, "v3f (%g, %g, %g)", static_cast<double>(v.x), static_cast<double>(v.y),
                    static_cast<double>(v.z));
      return out;
    }
  // An absent attribute gives a text of its own, so a failed comparison shows that the attribute
  // was not there rather than that it was empty.
  return "(missing)";
}

// One row of the table. The label becomes the test's name, so it must be unique and hold only
// letters, digits and underscores.
struct DescriptionCase {
  const char* label;
  const char* kind;
  // Only what differs from the kind's defaults is listed, by setting name. Values are doubles for
  // all groups, and bagWith converts them: {"radius", 20} becomes a float if the setting is in the
  // float group.
  std::map<std::string, double> settings;
  bool scanline;
  /// attribute -> text it holds (a part of it for "~..."); an attribute may be checked for several parts
  std::multimap<std::string, std::string> expected;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of DescriptionCase. Without it a failure would print the struct's raw bytes.
void PrintTo(const DescriptionCase& c, std::ostream* os) {
  *os << c.label;
}

class LayerDescriptionTable : public ::testing::TestWithParam<DescriptionCase> {};

TEST_P(LayerDescriptionTable, SaysWhatTheSettingsProduce) {
  const DescriptionCase& c = GetParam();
  const ElementSettingsInfo& kind = kindNamed(c.kind);
  LayerContext context;
  context.scanline = c.scanline;
  // One metre per unit is what the expected "scene units (1 unit = 1 m)" texts rest on.
  context.metresPerUnit = 1.0;
  const auto attributes = describeLayer(kind, "Some Class", bagWith(kind, c.settings), context);
  // The kind is checked for each row, so the rows themselves don't list it.
  EXPECT_EQ(text(attributes, "kind"), c.kind);
  for (const auto& [name, want] : c.expected) {
    const std::string got = text(attributes, name);
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // text begins with "~". For "~raw world" the mark is cut off and "raw world" may stand
    // anywhere in the attribute; without the mark the whole text must be equal.
    if (want.rfind('~', 0) == 0)
      EXPECT_NE(got.find(want.substr(1)), std::string::npos) << name << " = " << got;
    else
      EXPECT_EQ(got, want) << name;
  }
}

// Channel texts follow the passes' axis tables; the mapping follows clampColorSpace.
INSTANTIATE_TEST_SUITE_P(
    Kinds, LayerDescriptionTable,
    ::testing::Values(
        DescriptionCase{"WppDefaults",
                        "wpp",
                        {},
                        false,
                        {{"space", "world"},
                         {"units", "scene units (1 unit = 1 m)"},
                         {"encoding", "~raw world"},
                         {"R", "X"},
                         {"G", "Y"},
                         {"B", "Z"},
                         {"background", "v3f (0, 0, 0)"},
                         {"settings/coordinateSpace", "world"},
                         {"settings/clampColorSpace", "int 0"}}},
        DescriptionCase{"WppMappedNegatedObject",
                        "wpp",
                        {{"clampColorSpace", 1},
                         {"axisRed", 1},
                         {"axisGreen", 3},
                         {"axisBlue", 5},
                         {"coordinateSpace", 1},
                         {"radius", 20}},
                        false,
                        {{"space", "object"},
                         {"encoding", "~(2 radius), clamped"},
                         {"R", "1 - X"},
                         {"G", "1 - Y"},
                         {"B", "1 - Z"},
                         {"background", "v3f (0.5, 0.5, 0.5)"},
                         {"settings/axisRed", "-x"},
                         {"settings/radius", "float 20"}}},
        DescriptionCase{"WppRawNegatedAndUnknownAxis",
                        "wpp",
                        {{"axisRed", 1}, {"axisGreen", 9}, {"coordinateSpace", 7}},
                        false,
                        {{"R", "-X"}, {"G", "Y"}, {"space", "camera"}, {"settings/axisGreen", "code 9"}}},
        DescriptionCase{"NormalMappedCamera",
                        "normal",
                        {{"clampColorSpace", 1}, {"coordinateSpace", 2}, {"axisBlue", 7}},
                        false,
                        {{"space", "camera"},
                         {"encoding", "~(v + 1) / 2"},
                         {"R", "(X + 1) / 2"},
                         {"B", "float 0.5"},
                         {"background", "v3f (0.5, 0.5, 1)"}}},
        DescriptionCase{
            "NormalRawWorld",
            "normal",
            {{"axisGreen", 3}, {"axisBlue", 6}},
            false,
            {{"G", "-Y"}, {"B", "float 0"}, {"background", "v3f (0, 0, 0)"}, {"encoding", "~raw"}}},
        DescriptionCase{"UvwChannelTwoFlipped",
                        "uvw",
                        {{"mapChannel", 2}, {"axisRed", 1}, {"axisBlue", 6}},
                        false,
                        {{"space", "texture coordinates of map channel 2"},
                         {"R", "1 - u"},
                         {"G", "v"},
                         {"B", "float 0"},
                         {"settings/mapChannel", "int 2"}}},
        DescriptionCase{"VelocityScreenPixels",
                        "velocity",
                        {},
                        false,
                        {{"space", "screen"},
                         {"units", "pixels per frame"},
                         {"convention", "~+x right, +y up"},
                         {"convention", "~forward over one frame"},
                         {"convention", "~relative to the camera"},
                         {"R", "x"},
                         {"G", "y"},
                         {"B", "float 0"},
                         {"encoding", "raw"}}},
        DescriptionCase{"VelocityCameraMapped",
                        "velocity",
                        {{"velocityMode", 1}, {"clampColorSpace", 1}, {"maxVelocity", 20}, {"axisRed", 1}},
                        false,
                        {{"space", "camera"},
                         {"units", "~per frame"},
                         {"encoding", "~maxVelocity 20"},
                         {"R", "1 - X"},
                         {"settings/velocityMode", "CameraVector"}}},
        DescriptionCase{"VelocityInternal",
                        "velocity",
                        {{"velocityMode", 2}},
                        false,
                        {{"space", "world"}, {"B", "Z"}, {"convention", "~camera-relative"}}},
        DescriptionCase{"VelocityUnknownMode",
                        "velocity",
                        {{"velocityMode", 5}},
                        false,
                        {{"space", "none"}, {"R", "float 0"}}},
        DescriptionCase{"VelocityScreenMappedDepth",
                        "velocity",
                        {{"clampColorSpace", 1}, {"axisRed", 5}, {"axisGreen", 3}},
                        false,
                        {{"R", "float 0.5"}, {"G", "1 - y"}, {"B", "float 0.5"}}},
        DescriptionCase{"VelocityScanline",
                        "velocity",
                        {{"velocityMode", 1}},
                        true,
                        {{"renderer", "scanline"},
                         {"units", "pixels per frame, mapped"},
                         {"B", "float 0.5"},
                         {"convention", "~relative to the camera"}}},
        DescriptionCase{"CurvatureDefaults",
                        "curvature",
                        {},
                        false,
                        {{"R", "convexity"},
                         {"G", "concavity"},
                         {"B", "float 0"},
                         {"settings/axisBlue", "zero"},
                         {"sampleRadius", "float 1"}}},
        DescriptionCase{"CurvatureBalance",
                        "curvature",
                        {{"axisRed", 2}, {"axisGreen", 8}, {"sampleRadius", 0.25}},
                        false,
                        {{"R", "curvatureBalance"}, {"G", "float 0"}, {"sampleRadius", "float 0.25"}}},
        DescriptionCase{
            "CurvatureScanline", "curvature", {}, true, {{"R", "float 0"}, {"units", "~does not measure"}}},
        DescriptionCase{"ThicknessNormalised",
                        "thickness",
                        {{"maxDepth", 4}},
                        false,
                        {{"units", "fraction of maxDepth (0..1)"},
                         {"metric", "normalised by maxDepth"},
                         {"encoding", "~maxDepth 4"},
                         {"R", "thickness"},
                         {"settings/quality", "int 16"}}},
        DescriptionCase{"ThicknessRaw",
                        "thickness",
                        {{"clampColorSpace", 0}},
                        false,
                        {{"units", "scene units (1 unit = 1 m)"}, {"metric", "scene units"}}}),
    [](const auto& info) { return std::string(info.param.label); });

/// True for text a script would have to parse as a number: "0.5", "true", "(0, 0, 0, 0)".
/// A class id ("0x65A47C4F,0x7FC513B4") is an identifier, written as 3ds Max writes it.
bool looksNumeric(const std::string& t) {
  // These words would fail the number parse below, yet a script would still have to convert them,
  // so they count as numeric.
  if (t == "true" || t == "false") return true;
  // This has to come before the parse, because strtod reads hexadecimal and would take the class
  // id's two halves for two numbers.
  if (t.rfind("0x", 0) == 0) return false;
  std::string rest = t;
  // Only what stands between the brackets is parsed. In "(0, 0, 0, 0)" the closing bracket is at
  // 11, so 10 characters from position 1 are kept: "0, 0, 0, 0".
  if (!rest.empty() && rest.front() == '(') rest = rest.substr(1, rest.find(')') - 1);
  std::size_t at = 0;
  while (at < rest.size()) {
    char* end = nullptr;
    std::strtod(rest.c_str() + at, &end);
    // When strtod converts nothing it leaves end at the start, which means a word was met and the
    // text is not purely numbers. "1 - X" gets past the 1 and the space, then stops at "- X" and
    // is text.
    if (end == rest.c_str() + at) return false;
    at = static_cast<std::size_t>(end - rest.c_str());
    while (at < rest.size() && (rest[at] == ',' || rest[at] == ' ')) ++at;
  }
  // Empty text never enters the loop, and without this check it would count as numeric.
  return !rest.empty();
}

// Runs each kind in both renderer modes and with the mapping off and on, so a new kind is covered
// without adding a row.
TEST(LayerDescription, NumbersAndBooleansAreTypedAndTextIsOnlyText) {
  for (const ElementSettingsInfo& kind : elementSettingsKinds())
    for (const bool scanline : {false, true})
      for (const double mapped : {0.0, 1.0}) {
        // The loops share one test body, so the trace is what tells which kind and mode a failure
        // belongs to.
        SCOPED_TRACE(testing::Message()
                     << kind.shortName << (scanline ? " scanline" : "") << " mapped " << mapped);
        LayerContext context;
        context.scanline = scanline;
        context.metresPerUnit = 0.01;
        // The same change is passed for all kinds; bagWith ignores it where a kind has no setting
        // called clampColorSpace.
        const auto attributes =
            describeLayer(kind, "Some Class", bagWith(kind, {{"clampColorSpace", mapped}}), context);
        for (const mr::ExrAttribute& a : attributes) {
          // For a typed number get_if gives null and the attribute passes; only strings are
          // searched for numbers in disguise.
          if (const auto* t = std::get_if<std::string>(&a.value)) {
            EXPECT_FALSE(looksNumeric(*t)) << a.name << " = " << *t;
          }
        }
        // Every boolean setting is an int of 0 or 1.
        for (const SettingInfo& setting : kind.settings)
          if (setting.type == SettingType::Bool) {
            // text() puts "int " in front only for an int attribute, so a boolean written as a
            // string "true", or left out and read as "(missing)", fails the next check.
            const std::string got = text(attributes, "settings/" + std::string(setting.name));
            EXPECT_TRUE(got == "int 0" || got == "int 1") << setting.name << " = " << got;
          }
        // Only the type is checked, through the prefix that text() gives a vector; the values
        // differ between kinds and modes and are left to the table.
        EXPECT_EQ(text(attributes, "background").rfind("v3f (", 0), 0u) << text(attributes, "background");
      }
}

// Of the four combinations, only the orthographic camera without scanline must carry the extra
// phrase.
TEST(LayerDescription, ScreenVelocityUnderAnOrthographicCameraSaysWhatThePixelsAreDividedBy) {
  // The shader's screen conversion is a perspective camera's; under an orthographic camera the
  // header says what its numbers then are. The scanline path's pixels are exact for both.
  const ElementSettingsInfo& kind = kindNamed("velocity");
  for (const bool scanline : {false, true})
    for (const bool orthographic : {false, true}) {
      SCOPED_TRACE(testing::Message() << "scanline " << scanline << ", orthographic " << orthographic);
      LayerContext context;
      context.scanline = scanline;
      context.orthographic = orthographic;
      // The defaults are enough here, since an unchanged velocity bag describes screen space, as
      // the VelocityScreenPixels row shows.
      const std::string units = text(describeLayer(kind, "Some Class", bagWith(kind, {}), context), "units");
      // Two booleans are compared, so the phrase is required in one combination and forbidden in
      // the other three.
      EXPECT_EQ(units.find("distance from the camera's plane") != std::string::npos,
                orthographic && !scanline)
          << units;
      // Whatever is added must follow these words, so a reader that looks at the start of the text
      // finds the unit in all four combinations.
      EXPECT_EQ(units.rfind("pixels per frame", 0), 0u) << units;
    }
}

// Each array gets a different length and a value in its last element, so a mix-up of arrays or an
// index off by one shows.
TEST(LayerBag, ReadsTheArraysOfATranslatedInstance) {
  const auto declarations = mr::ShaderDeclaration::parseText(
      "declare shader color \"QuorvaneShader\" (integer \"module\", array integer \"i_data\", array scalar "
      "\"f_data\", array boolean \"b_data\") version 1 end declare",
      "test");
  mr::ShaderInstance instance("x", declarations.front());
  // Elements are counted from 0: with a count of 3, index 2 is the last one. The bag must keep
  // that index unchanged.
  instance.setArrayCount("i_data", 3);
  instance.setInteger("i_data", 2, 7);
  instance.setArrayCount("f_data", 2);
  instance.setScalar("f_data", 1, 2.5f);
  instance.setArrayCount("b_data", 4);
  instance.setBoolean("b_data", 3, true);
  const LayerBag bag = bagOf(instance);
  EXPECT_EQ(bag.integer(2), 7);
  // 2.5 has an exact binary form, so plain equality is sound here.
  EXPECT_EQ(bag.number(1), 2.5f);
  EXPECT_TRUE(bag.boolean(3));
  EXPECT_EQ(bag.integer(40), 0) << "beyond the array reads as zero";
}

}  // namespace
}  // namespace quorvane::max
