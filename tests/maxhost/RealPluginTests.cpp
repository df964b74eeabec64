// The application host with the real plug-in and the real shader library: the six classes,
// their elements, their translation into QuorvaneShader instances, and renders through mental
// ray and through the scanline path.
#include <gtest/gtest.h>
#include <max.h>
#include <quorvane/max/Application.h>
#include <quorvane/max/ElementSettings.h>

#include <ImfChannelList.h>
#include <ImfHeader.h>
#include <ImfMultiPartInputFile.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>

#include "QuorvaneVersion.h"
#include "TestScenes.h"

namespace {

namespace fs = std::filesystem;
using quorvane::max::Application;

// What the host should report for one class: its two names, the halves of its Class_ID, and the
// value expected in the shader's "module" parameter.
struct Kind {
  const char* className;
  const char* internalName;
  std::uint32_t a, b;
  std::uint32_t moduleWord;
};

// The order matters: the tests use one index for this table, the plug-in's class list, the
// elements added in turn, their shader instances and the settings kinds. The top byte of the
// module word counts from 1 to 6 in the same order, and the version is or-ed into the word.
constexpr Kind kKinds[] = {
    {"Quorvane World Position", "QuorvaneWPP", 0x2DB879DA, 0x7BD55F74, 0x01100000u | kQuorvaneVersion},
    {"Quorvane Normal", "QuorvaneNormal", 0x65A47C4F, 0x7FC513B4, 0x02100000u | kQuorvaneVersion},
    {"Quorvane UVW Pass", "QuorvaneUVW", 0x3B671BEF, 0x179D1BAE, 0x03100000u | kQuorvaneVersion},
    {"Quorvane Velocity", "QuorvaneVelocity", 0x59EB40BB, 0x153317FF, 0x04100000u | kQuorvaneVersion},
    {"Quorvane Curvature", "QuorvaneCurvature", 0x3E4E2C75, 0x65C80FAA, 0x05100000u | kQuorvaneVersion},
    {"Quorvane Thickness", "QuorvaneThickness", 0x7D0545D7, 0x26A03D79, 0x06100000u | kQuorvaneVersion},
};

// The declaration is looked up beside the shader library, so the two have to stay in one
// directory.
fs::path declarationFile() {
  return fs::path(QUORVANE_MR_LIB).parent_path() / "QuorvaneShader.mi";
}

TEST(RealPlugin, ListsTheSixClassesAndCreatesEachElement) {
  // Taken before the plug-in is loaded and compared after the inner scope has destroyed the
  // application. The six elements are still in it at that point, so the application has to free
  // them on its way out.
  std::size_t heapBefore = MAX_live_blocks();
  {
    Application app(QUORVANE_MAX_DLN);
    ASSERT_EQ(app.classes().size(), 6u);
    const std::string version = std::string("(").append(kQuorvaneVersionText).append(")");
    EXPECT_NE(app.pluginDescription().find(version), std::string::npos) << app.pluginDescription();
    for (int i = 0; i < 6; ++i) {
      const auto& info = app.classes()[static_cast<std::size_t>(i)];
      const Kind& kind = kKinds[i];
      EXPECT_EQ(info.className, kind.className);
      EXPECT_EQ(info.internalName, kind.internalName);
      EXPECT_EQ(info.classIdA, kind.a);
      EXPECT_EQ(info.classIdB, kind.b);
      EXPECT_EQ(info.superClassId, 0x1150u);
      // addElement returns the element's index, which counts up from 0 in a new application. A new
      // element is enabled and carries its class's name until it is renamed.
      EXPECT_EQ(app.addElement(kind.internalName), i);
      EXPECT_EQ(app.elementName(i), kind.className);
      EXPECT_TRUE(app.elementEnabled(i));
      EXPECT_EQ(app.element(i)->ClassID(), Class_ID(kind.a, kind.b));
    }
    // The clone of element 4 takes over its name, so two elements are called "Quorvane Curvature"
    // until the clone is removed.
    int clone = app.cloneElement(4);
    EXPECT_EQ(app.elementName(clone), "Quorvane Curvature");
    app.removeElement(clone);
  }
  EXPECT_EQ(MAX_live_blocks(), heapBefore);
}

TEST(RealPluginSettings, AppliedSettingsAreWhatTheRolloutShowsAfterwards) {
  Application app(QUORVANE_MAX_DLN);
  const int wpp = app.addElement("QuorvaneWPP");
  // The assignments come in another order than the rollout's and leave out axisRed and axisBlue. A
  // list setting can be given by its text, as with "camera", or by its position, as with 5.
  app.applySettings(wpp, {{"coordinateSpace", std::string("camera"), ""},
                          {"axisGreen", 5.0, ""},
                          {"center", std::array<double, 3>{1, -2, 0.5}, ""},
                          {"radius", 0.25, ""},
                          {"clampColorSpace", true, ""}});
  using Reading = quorvane::max::SettingReading;
  // All seven settings are expected in rollout order, with the two unassigned ones at 0 and 4.
  // Lists read back as positions, so "camera" is 2, and a check box reads as 0 or 1. The fractions
  // 0.25 and 0.5 are exact in binary, which allows an exact comparison.
  const std::vector<Reading> want = {{"axisRed", {0}},         {"axisGreen", {5}},       {"axisBlue", {4}},
                                     {"coordinateSpace", {2}}, {"center", {1, -2, 0.5}}, {"radius", {0.25}},
                                     {"clampColorSpace", {1}}};
  const std::vector<Reading> got = app.readSettings(wpp);
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].key, want[i].key);
    EXPECT_EQ(got[i].values, want[i].values) << want[i].key;
  }
}

TEST(RealPluginSettings, ABadAssignmentChangesNothing) {
  Application app(QUORVANE_MAX_DLN);
  const int thickness = app.addElement("QuorvaneThickness");
  // A name of its own lets the checks below see that the error message says which element was
  // meant.
  app.setElementName(thickness, "Depth");
  const auto before = app.readSettings(thickness);
  // In the first two sets a good assignment comes before the bad one. If settings were applied one
  // by one, maxDepth would already be 2 or quality 32 when the error came, so the whole set has to
  // be checked before anything is written.
  const std::vector<std::vector<quorvane::max::SettingAssignment>> bad = {
      {{"maxDepth", 2.0, ""}, {"depth", 1.0, ""}},                   // the second is unknown
      {{"quality", 32.0, ""}, {"clampColorSpace", 1.0, ""}},         // a number for a check box
      {{"maxDepth", std::array<double, 3>{1, 2, 3}, "setup.json"}},  // three numbers for one
  };
  for (const auto& settings : bad) {
    // ADD_FAILURE records the problem and goes on, so the remaining sets are still tried. An
    // exception of another type is not caught here and fails the test.
    try {
      app.applySettings(thickness, settings);
      ADD_FAILURE() << "accepted";
    } catch (const quorvane::max::HostError& e) {
      EXPECT_NE(std::string(e.what()).find("\"Depth\""), std::string::npos) << e.what();
    }
    // Read again after each set, because the values must match the first reading even after
    // several refused attempts.
    const auto after = app.readSettings(thickness);
    for (std::size_t i = 0; i < before.size(); ++i) EXPECT_EQ(after[i].values, before[i].values);
  }
}

TEST(RealPlugin, TranslationWritesTheModuleWordAndTheBagArrays) {
  Application app(QUORVANE_MAX_DLN);
  for (const Kind& kind : kKinds) app.addElement(kind.internalName);
  app.setElementName(5, "Thick");
  // Instances come in the order of the elements, so instance i belongs to kKinds[i], and each is
  // named after its element, as "Thick" shows.
  auto instances = app.translate(declarationFile());
  ASSERT_EQ(instances.size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(static_cast<std::uint32_t>(instances[i].integer("module")), kKinds[i].moduleWord) << i;
    // The length is 50 for every kind, however few entries it uses.
    for (const char* array : {"i_data", "f_data", "b_data", "s_data", "c_data"})
      EXPECT_EQ(instances[i].arrayCount(array), 50) << kKinds[i].className << " " << array;
  }
  // Thickness with its defaults: quality 16, maxDepth 10, clampColorSpace on, nothing else.
  const auto& thickness = instances[5];
  EXPECT_EQ(thickness.name(), "Thick");
  // The settings share one numbering across the three arrays, starting at 1: quality is entry 1 of
  // i_data, maxDepth entry 2 of f_data and clampColorSpace entry 3 of b_data.
  EXPECT_EQ(thickness.integer("i_data", 1), 16);
  EXPECT_FLOAT_EQ(thickness.scalar("f_data", 2), 10.0f);
  EXPECT_TRUE(thickness.boolean("b_data", 3));
  EXPECT_EQ(thickness.integer("i_data", 0), 0);
  // Position 2 belongs to maxDepth, which lives in f_data, so the same position in i_data stays 0.
  EXPECT_EQ(thickness.integer("i_data", 2), 0);
  EXPECT_FALSE(thickness.boolean("b_data", 1));
}

TEST(RealPlugin, TranslationFindsParametersWhateverTheirCaseAndSkipsMissingOnes) {
  // The process id keeps test programs that run at the same time from writing to each other's
  // file.
  fs::path mi = fs::temp_directory_path() / ("maxhost_upper_" + std::to_string(::getpid()) + ".mi");
  // I_DATA is in capitals and b_data is left out. The stream is a temporary that closes at the end
  // of this statement, so the text is complete on disk before translate reads it.
  std::ofstream(mi) << R"(declare shader color "QuorvaneShader" (
    integer "module", array integer "I_DATA", array scalar "f_data", array integer "s_data",
    array vector "c_data") version )"
                    << kQuorvaneVersion << " end declare\n";
  Application app(QUORVANE_MAX_DLN);
  app.addElement("QuorvaneThickness");
  auto instances = app.translate(mi);
  // Removed before the first assertion, since a failing ASSERT leaves the test at once and would
  // leave the file behind.
  fs::remove(mi);
  ASSERT_EQ(instances.size(), 1u);
  // The instance keeps the spelling of the declaration, so the lookups below use I_DATA as well.
  EXPECT_EQ(instances[0].declaration().params[1].name, "I_DATA");
  EXPECT_EQ(static_cast<std::uint32_t>(instances[0].integer("module")), (0x06100000u | kQuorvaneVersion));
  EXPECT_EQ(instances[0].arrayCount("I_DATA"), 50);
  EXPECT_EQ(instances[0].integer("I_DATA", 1), 16);
  // c_data is still filled, so the missing b_data did not stop the translation of the other
  // arrays.
  EXPECT_EQ(instances[0].arrayCount("c_data"), 50);
}

// The application knows the settings from the kinds' tables, never from the loaded plug-in:
// held against the plug-in, every setting of every kind shows its default in the rollout,
// takes a new value through its controls, and reaches the bag at the index the view gives.
TEST(RealPluginSettings, TheApplicationsViewOfEverySettingHoldsForTheLoadedPlugin) {
  using quorvane::max::SettingGroup;
  using quorvane::max::SettingType;
  Application app(QUORVANE_MAX_DLN);
  const auto kinds = quorvane::max::elementSettingsKinds();
  ASSERT_EQ(kinds.size(), 6u);
  // For each kind, the assigned numbers in setting order with one entry per component. The second
  // loop reads them back in exactly that order, so both loops must walk the settings alike.
  std::vector<std::vector<double>> changed(kinds.size());
  for (std::size_t k = 0; k < kinds.size(); ++k) {
    const auto& kind = kinds[k];
    SCOPED_TRACE(kind.shortName);
    // The rest of the loop uses k for both tables, so a different order has to stop the test here.
    ASSERT_EQ(kind.classIdA, kKinds[k].a);
    ASSERT_EQ(kind.classIdB, kKinds[k].b);
    const int element = app.addElement(kKinds[k].internalName);
    const auto fresh = app.readSettings(element);
    ASSERT_EQ(fresh.size(), kind.settings.size());
    std::vector<quorvane::max::SettingAssignment> assignments;
    for (std::size_t i = 0; i < kind.settings.size(); ++i) {
      const auto& s = kind.settings[i];
      // The defaults array can be longer than the setting, so only its first components are
      // compared.
      const std::vector<double> defaults(s.defaults.begin(), s.defaults.begin() + s.components);
      EXPECT_EQ(fresh[i].key, s.name);
      EXPECT_EQ(fresh[i].values, defaults) << s.name;
      // A value away from the default: the next list entry, one more, a half more, the other state.
      std::array<double, 3> value{};
      // The remainder wraps a list round: with three entries and a default of 2, fmod(3, 3) gives
      // 0, which is still a valid position. An int of 16 becomes 17, a float of 10 becomes 10.5,
      // and a check box that is on goes off.
      for (int c = 0; c < s.components; ++c) {
        const double d = s.defaults[static_cast<std::size_t>(c)];
        value[static_cast<std::size_t>(c)] = s.type == SettingType::List
                                                 ? std::fmod(d + 1, double(s.listValues.size()))
                                             : s.type == SettingType::Int  ? d + 1
                                             : s.type == SettingType::Bool ? 1 - d
                                                                           : d + 0.5;
        changed[k].push_back(value[static_cast<std::size_t>(c)]);
      }
      // Three components are tested first because they travel as one array. Lists go by their
      // text, and check boxes need a real bool, as a number is refused for them.
      if (s.components == 3)
        assignments.push_back({std::string(s.name), value, ""});
      else if (s.type == SettingType::List)
        assignments.push_back(
            {std::string(s.name), std::string(s.listValues[static_cast<std::size_t>(value[0])]), ""});
      else if (s.type == SettingType::Bool)
        assignments.push_back({std::string(s.name), value[0] != 0, ""});
      else
        assignments.push_back({std::string(s.name), value[0], ""});
    }
    app.applySettings(element, assignments);
  }
  const auto instances = app.translate(declarationFile());
  ASSERT_EQ(instances.size(), kinds.size());
  for (std::size_t k = 0; k < kinds.size(); ++k) {
    const auto& kind = kinds[k];
    SCOPED_TRACE(kind.shortName);
    std::size_t next = 0;
    for (const auto& s : kind.settings) {
      // Ints come first in the shared numbering, then floats, then bools, so each group starts
      // after the counts of those before it.
      const int base = s.group == SettingGroup::Int     ? 0
                       : s.group == SettingGroup::Float ? kind.intCount
                                                        : kind.intCount + kind.floatCount;
      for (int c = 0; c < s.components; ++c) {
        // The 1 is there because entry 0 is not used. For maxDepth of Thickness, one int comes
        // before it and its offset is 0, so the index is 1 + 0 + 0 + 1 = 2.
        const int index = base + s.offset + c + 1;
        // Moves on once per component whatever the group; doing so in only some branches would
        // shift all later comparisons.
        const double want = changed[k][next++];
        if (s.group == SettingGroup::Int)
          EXPECT_EQ(instances[k].integer("i_data", index), static_cast<int>(want)) << s.name;
        else if (s.group == SettingGroup::Float)
          EXPECT_FLOAT_EQ(instances[k].scalar("f_data", index), static_cast<float>(want)) << s.name;
        else
          EXPECT_EQ(instances[k].boolean("b_data", index), want != 0) << s.name;
      }
    }
  }
}

TEST(RealPluginRender, MentalRayGivesOneLayerPerElement) {
  fs::path exr = fs::temp_directory_path() / ("maxhost_real_mr_" + std::to_string(::getpid()) + ".exr");
  Application app(QUORVANE_MAX_DLN);
  for (const Kind& kind : kKinds) app.addElement(kind.internalName);
  // The UVW pass is switched off, which leaves five images and moves the later ones up: image 2 is
  // now Velocity.
  app.setElementEnabled(2, false);
  auto scene = maxhost_test::squareScene(true);
  quorvane::max::MentalRayOptions options;
  options.shaderLibrary = QUORVANE_MR_LIB;
  options.render.width = 24;
  options.render.height = 24;
  auto result = app.renderMentalRay(scene, options, exr);
  ASSERT_EQ(result.images.size(), 5u);
  EXPECT_TRUE(result.stats.leakedCells.empty());
  EXPECT_GT(result.timings.render, 0.0);
  EXPECT_GT(result.timings.translation, 0.0);
  EXPECT_EQ(result.images[0].name, "Quorvane World Position");
  EXPECT_EQ(result.images[2].name, "Quorvane Velocity");
  // The square and the background differ in every pass.
  for (const auto& image : result.images) {
    // In a picture of 24 by 24, pixel (12, 12) lies on the square and (0, 0) on the background.
    // One differing channel is enough, since some passes may agree in the others.
    const float* centre = image.pixel(12, 12);
    const float* corner = image.pixel(0, 0);
    bool differs = false;
    for (int c = 0; c < 4; ++c) differs = differs || centre[c] != corner[c];
    EXPECT_TRUE(differs) << image.name;
  }

  Imf::MultiPartInputFile file(exr.c_str());
  std::set<std::string> layers;
  for (int part = 0; part < file.parts(); ++part)
    for (auto it = file.header(part).channels().begin(); it != file.header(part).channels().end(); ++it) {
      std::string name = it.name();
      // The layer is everything before the last dot, so "Quorvane Normal.R" gives "Quorvane
      // Normal". A channel without a dot keeps its whole name and would show up as an extra layer.
      layers.insert(name.substr(0, name.rfind('.')));
    }
  // The set folds the channels of a layer into one entry and ignores their order. It also shows
  // that the disabled UVW pass is missing from the file, not just from the result.
  EXPECT_EQ(layers, (std::set<std::string>{"Quorvane World Position", "Quorvane Normal", "Quorvane Velocity",
                                           "Quorvane Curvature", "Quorvane Thickness"}));
  fs::remove(exr);
}

TEST(RealPluginRender, ACloneRendersLikeItsOriginal) {
  Application app(QUORVANE_MAX_DLN);
  const int original = app.addElement("QuorvaneWPP");
  // Settings far from the defaults: normalised against a small sphere, with the axes inverted.
  app.applySettings(original, {{"clampColorSpace", true, ""},
                               {"radius", 2.0, ""},
                               {"center", std::array<double, 3>{0, 0, -5}, ""},
                               {"axisRed", std::string("-x"), ""},
                               {"axisGreen", std::string("-y"), ""},
                               {"axisBlue", 5.0, ""}});
  // Cloned after the settings are applied, because the copy is meant to carry them over.
  const int clone = app.cloneElement(original);
  app.setElementName(clone, "Clone");
  // A third element with default settings is the control: without it, two equal images could also
  // mean that neither had taken the settings.
  const int fresh = app.addElement("QuorvaneWPP");
  app.setElementName(fresh, "Fresh");

  auto scene = maxhost_test::squareScene(false);
  quorvane::max::MentalRayOptions options;
  options.shaderLibrary = QUORVANE_MR_LIB;
  options.render.width = 16;
  options.render.height = 16;
  auto result = app.renderMentalRay(scene, options, {});
  ASSERT_EQ(result.images.size(), 3u);
  const auto& a = result.images[0];
  const auto& b = result.images[1];
  const auto& defaults = result.images[2];
  bool differsFromDefaults = false;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      for (int c = 0; c < 4; ++c) {
        // Compared exactly, without a tolerance: both elements have the same settings and come
        // from the same render.
        EXPECT_EQ(a.pixel(x, y)[c], b.pixel(x, y)[c]) << x << "," << y << " channel " << c;
        differsFromDefaults = differsFromDefaults || a.pixel(x, y)[c] != defaults.pixel(x, y)[c];
      }
  EXPECT_TRUE(differsFromDefaults)
      << "the settings must show in the render for the comparison to mean anything";
}

TEST(RealPluginRender, ScanlineWritesTheElementsScanlineColours) {
  Application app(QUORVANE_MAX_DLN);
  app.addElement("QuorvaneCurvature");
  app.addElement("QuorvaneVelocity");
  app.addElement("QuorvaneWPP");
  quorvane::max::ScanlineOptions options;
  // An odd size gives a true middle pixel: 10 has ten pixels on either side, so its centre lies on
  // the view axis.
  options.width = 21;
  options.height = 21;

  auto still = maxhost_test::squareScene(false);
  auto result = app.renderScanline(still, options);
  ASSERT_EQ(result.images.size(), 3u);
  auto expectColour = [](const quorvane::mentalray::Image& image, int x, int y, std::array<float, 4> want) {
    const float* got = image.pixel(x, y);
    for (int c = 0; c < 4; ++c)
      EXPECT_NEAR(got[c], want[static_cast<std::size_t>(c)], 1e-5) << image.name << " " << c;
  };
  // Alpha tells the surface from the background here: both are black, with 1 on the square and 0
  // beside it.
  expectColour(result.images[0], 10, 10, {0, 0, 0, 1});
  expectColour(result.images[0], 0, 0, {0, 0, 0, 0});
  // Without motion the surface is still, not of unknown motion: the still colour, alpha 1; the
  // background keeps the fallback colour.
  expectColour(result.images[1], 10, 10, {0.5f, 0.5f, 0.5f, 1.0f});
  expectColour(result.images[1], 0, 0, {0.5f, 0.5f, 0.5f, 0.0f});
  expectColour(result.images[2], 0, 0, {0.5f, 0.5f, 0.5f, 0.0f});

  // Moving right: the screen velocity (x, 0) maps to ((x + 50) / 100, 0.5, 0.5, 1).
  auto moving = maxhost_test::squareScene(true);
  // The elements are unchanged, so image 1 is again Velocity.
  result = app.renderScanline(moving, options);
  // A perspective projection: 5 * tan(0.4) is about 2.114, the half-width of the view at depth 5,
  // and a move of 0.5 is 0.2365 of it. Half the picture is 10.5 pixels, which gives about 2.483
  // pixels and an expected red of 0.5248.
  double pixels = 0.5 / (5 * std::tan(0.4)) * 21 / 2;
  expectColour(result.images[1], 10, 10, {static_cast<float>((pixels + 50) / 100), 0.5f, 0.5f, 1.0f});
}

}  // namespace
