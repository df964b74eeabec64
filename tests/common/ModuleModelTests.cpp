// The pass-module model: kinds, defaults, the bag and its packing, copies and the module word.
#include <climits>
#include <cstring>
#include <string>
#include <typeinfo>
#include <vector>

#include "ModuleTestSupport.h"

namespace {

// What each finished kind must look like: its counts, defaults and the bag indices at
// which its settings travel, written out as the transport table lists them.
struct KindCase {
  const char* name;
  int kind;
  std::vector<std::int32_t> intDefaults;
  std::vector<float> floatDefaults;
  std::vector<bool> boolDefaults;
  std::vector<int> intIndices, floatIndices, boolIndices;
  std::uint32_t word;
};

// Bag indices start at 1 and run on from integers to floats to booleans: Wpp has four integers at
// 1 to 4, four floats at 5 to 8 and its boolean at 9. In the module word the top byte is the kind
// and 0x00100000 says that settings are present; the version fills the lower bits, so Velocity's
// word starts from 0x04100000.
const KindCase kKinds[] = {
    {"Wpp",
     1,
     {0, 2, 4, 0},
     {0.0f, 0.0f, 0.0f, 50.0f},
     {false},
     {1, 2, 3, 4},
     {5, 6, 7, 8},
     {9},
     0x01100000u | kQuorvaneVersion},
    {"Normal", 2, {0, 2, 4, 0}, {}, {false}, {1, 2, 3, 4}, {}, {5}, 0x02100000u | kQuorvaneVersion},
    {"UVWPass", 3, {0, 2, 4, 1}, {}, {}, {1, 2, 3, 4}, {}, {}, 0x03100000u | kQuorvaneVersion},
    {"Velocity", 4, {0, 2, 4, 0}, {50.0f}, {false}, {1, 2, 3, 4}, {5}, {6}, 0x04100000u | kQuorvaneVersion},
    {"Curvature", 5, {0, 1, 3}, {1.0f}, {}, {1, 2, 3}, {4}, {}, 0x05100000u | kQuorvaneVersion},
    {"Thickness", 6, {16}, {10.0f}, {true}, {1}, {2}, {3}, 0x06100000u | kQuorvaneVersion},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// KindCase. Without it a failing parameter would be printed as raw bytes.
void PrintTo(const KindCase& c, std::ostream* os) {
  *os << c.name;
}

class EveryKind : public ::testing::TestWithParam<KindCase> {};

// The names become part of the test names, so they must be unique and hold just letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Modules, EveryKind, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(EveryKind, FreshModuleHasKindCountsAndDefaults) {
  const KindCase& c = GetParam();
  ModulePtr m = makeModule(c.kind);
  EXPECT_EQ(m->moduleKind, c.kind);
  // These are ASSERTs because the loops below index the module's arrays by the expected sizes; a
  // smaller count would let them read past the settings.
  ASSERT_EQ(m->intCount(), static_cast<int>(c.intDefaults.size()));
  ASSERT_EQ(m->floatCount(), static_cast<int>(c.floatDefaults.size()));
  ASSERT_EQ(m->boolCount(), static_cast<int>(c.boolDefaults.size()));
  EXPECT_EQ(m->stringCount(), 0);
  EXPECT_EQ(m->vectorCount(), 0);
  EXPECT_EQ(m->stringSettings(), nullptr);
  EXPECT_EQ(m->vectorSettings(), nullptr);

  // An accessor is null exactly where its count is 0, and reads the defaults as an array.
  EXPECT_EQ(m->intSettings() == nullptr, c.intDefaults.empty());
  EXPECT_EQ(m->floatSettings() == nullptr, c.floatDefaults.empty());
  EXPECT_EQ(m->boolSettings() == nullptr, c.boolDefaults.empty());
  for (size_t i = 0; i < c.intDefaults.size(); ++i) EXPECT_EQ(m->intSettings()[i], c.intDefaults[i]) << i;
  for (size_t i = 0; i < c.floatDefaults.size(); ++i)
    EXPECT_EQ(m->floatSettings()[i], c.floatDefaults[i]) << i;
  for (size_t i = 0; i < c.boolDefaults.size(); ++i) EXPECT_EQ(m->boolSettings()[i], c.boolDefaults[i]) << i;

  // Construction sets the typed settings but packs nothing, so the defaults must not show in the
  // bag yet.
  expectBagCleared(*m);
  EXPECT_TRUE(m->blob.empty());
}

TEST_P(EveryKind, PackingPutsEachSettingAtItsBagIndexAndClearsTheRest) {
  const KindCase& c = GetParam();
  ModulePtr m = makeModule(c.kind);
  // With junk in place first, an entry that packing forgets to clear is caught.
  fillBagWithJunk(*m);
  // Distinct values, so that a setting landing at a neighbour's index shows.
  for (int i = 0; i < m->intCount(); ++i) m->intSettings()[i] = 100 + i;
  for (int i = 0; i < m->floatCount(); ++i) m->floatSettings()[i] = 0.25f + static_cast<float>(i);
  for (int i = 0; i < m->boolCount(); ++i) m->boolSettings()[i] = true;

  ASSERT_TRUE(m->packSettings());

  std::vector<bool> used(kBagSize, false);
  for (size_t i = 0; i < c.intIndices.size(); ++i) {
    EXPECT_EQ(m->intData[c.intIndices[i]], 100 + static_cast<int>(i));
    used[c.intIndices[i]] = true;
  }
  for (size_t i = 0; i < c.floatIndices.size(); ++i) {
    EXPECT_EQ(m->floatData[c.floatIndices[i]], 0.25f + static_cast<float>(i));
    used[c.floatIndices[i]] = true;
  }
  for (size_t i = 0; i < c.boolIndices.size(); ++i) {
    EXPECT_TRUE(m->boolData[c.boolIndices[i]]);
    used[c.boolIndices[i]] = true;
  }
  EXPECT_FALSE(used[0]);
  // Each index carries one setting in one array; the other arrays hold their cleared value there.
  for (int i = 0; i < kBagSize; ++i) {
    // An index may be filled in one array and must be clear in the others: for Velocity, index 5
    // holds maxVelocity in floatData, while intData[5] must be 0 and boolData[5] false.
    bool hasInt = false, hasFloat = false, hasBool = false;
    for (int j : c.intIndices) hasInt |= j == i;
    for (int j : c.floatIndices) hasFloat |= j == i;
    for (int j : c.boolIndices) hasBool |= j == i;
    if (!hasInt) {
      EXPECT_EQ(m->intData[i], 0) << "intData " << i;
    }
    if (!hasFloat) {
      EXPECT_EQ(m->floatData[i], 0.0f) << "floatData " << i;
    }
    if (!hasBool) {
      EXPECT_FALSE(m->boolData[i]) << "boolData " << i;
    }
    EXPECT_TRUE(m->stringData[i].empty()) << i;
    EXPECT_EQ(m->vectorData[i].x, 0.0f) << i;
  }
}

TEST_P(EveryKind, ModuleWordOfThePackedElement) {
  const KindCase& c = GetParam();
  ModulePtr m = makeModule(c.kind);
  // The result of packSettings becomes the settings-present flag, so a failed packing would leave
  // the word without its kind.
  const std::uint32_t word = moduleword::make(m->moduleKind, m->packSettings());
  EXPECT_EQ(word, c.word);
  EXPECT_EQ(moduleword::kind(word), c.kind);
  EXPECT_EQ(moduleword::version(word), kQuorvaneVersion);
  // Without the settings-present flag the word names no kind, whatever its top byte says.
  EXPECT_EQ(moduleword::make(c.kind, false), static_cast<std::uint32_t>(kQuorvaneVersion));
  // Clearing the flag digit leaves the top byte alone: 0x04100000 becomes 0x04000000, which still
  // contains 4 but must read as kind 0.
  EXPECT_EQ(moduleword::kind(word & ~0x00F00000u), 0);
}

TEST_P(EveryKind, CloneIsAnIndependentDeepCopy) {
  const KindCase& c = GetParam();
  ModulePtr original = makeModule(c.kind);
  original->blob = {1, 2, 3, 4};
  // Set before packing, so that 11 reaches both the typed setting and its bag entry.
  original->intSettings()[0] = 11;
  original->packSettings();
  // Bag entries that packing would not produce are copied as they are.
  original->stringData[3] = "kept";
  // Written after packing, which would have cleared it. Index 0 carries no setting, so a clone
  // that just packed its settings again would lose this value.
  original->floatData[0] = 0.5f;

  // clone returns a raw pointer that the caller owns; wrapping it at once keeps a failing ASSERT
  // from leaking it.
  ModulePtr copy(original->clone());
  ASSERT_NE(copy, nullptr);
  // typeid on the objects compares their dynamic classes, so a copy cut down to a base class would
  // fail here.
  EXPECT_EQ(typeid(*copy), typeid(*original));
  EXPECT_EQ(copy->moduleKind, c.kind);
  EXPECT_EQ(copy->blob, original->blob);
  EXPECT_EQ(copy->stringData[3], "kept");
  EXPECT_EQ(copy->intSettings()[0], 11);
  EXPECT_EQ(copy->intData[bagIndexOf(0)], 11);
  EXPECT_EQ(copy->floatData[0], 0.5f);
  EXPECT_EQ(std::memcmp(copy->intData, original->intData, sizeof copy->intData), 0);
  EXPECT_EQ(std::memcmp(copy->boolData, original->boolData, sizeof copy->boolData), 0);

  // From here each change goes to the copy, through its members as well as its accessors. An
  // accessor that still pointed into the original would overwrite the original's settings.
  copy->blob[0] = 99;
  copy->blob.push_back(5);
  copy->stringData[3] = "changed";
  copy->intSettings()[0] = 22;
  copy->intData[bagIndexOf(0)] = 22;
  // Normal and UVWPass have no floats, and their accessor is null.
  if (copy->floatCount() > 0) copy->floatSettings()[0] = -1.0f;
  // The extra parentheses keep the commas inside the braces from being read as separate macro
  // arguments.
  EXPECT_EQ(original->blob, (std::vector<std::uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(original->stringData[3], "kept");
  EXPECT_EQ(original->intSettings()[0], 11);
  EXPECT_EQ(original->intData[bagIndexOf(0)], 11);
  if (original->floatCount() > 0) {
    EXPECT_EQ(original->floatSettings()[0], c.floatDefaults[0]);
  }
}

TEST_P(EveryKind, SetDefaultsRestoresSettingsAndLeavesBagAndBlob) {
  const KindCase& c = GetParam();
  ModulePtr m = makeModule(c.kind);
  for (int i = 0; i < m->intCount(); ++i) m->intSettings()[i] = -9;
  for (int i = 0; i < m->floatCount(); ++i) m->floatSettings()[i] = -9.0f;
  // The opposite of the default, because a fixed value would equal the default of some kinds:
  // false for Wpp, true for Thickness.
  for (int i = 0; i < m->boolCount(); ++i) m->boolSettings()[i] = !c.boolDefaults[i];
  // Fills the bag with the changed settings. If setDefaults packed or cleared the bag, the
  // comparisons with the snapshot below would show it.
  m->packSettings();
  m->intData[0] = 5;
  m->stringData[0] = "bag";
  m->blob = {7, 7};
  m->moduleKind = 99;
  ModulePtr before(m->clone());

  m->setDefaults();

  EXPECT_EQ(m->moduleKind, c.kind);
  for (size_t i = 0; i < c.intDefaults.size(); ++i) EXPECT_EQ(m->intSettings()[i], c.intDefaults[i]);
  for (size_t i = 0; i < c.floatDefaults.size(); ++i) EXPECT_EQ(m->floatSettings()[i], c.floatDefaults[i]);
  for (size_t i = 0; i < c.boolDefaults.size(); ++i) EXPECT_EQ(m->boolSettings()[i], c.boolDefaults[i]);
  EXPECT_EQ(std::memcmp(m->intData, before->intData, sizeof m->intData), 0);
  EXPECT_EQ(std::memcmp(m->floatData, before->floatData, sizeof m->floatData), 0);
  EXPECT_EQ(std::memcmp(m->boolData, before->boolData, sizeof m->boolData), 0);
  EXPECT_EQ(m->stringData[0], "bag");
  EXPECT_EQ(m->blob, before->blob);
}

// The plug-in writes a setting through its named accessor and the pass reads it at its named
// bag index: each value, distinct from every other and from the defaults, must arrive where
// the pass looks for it.
TEST(ModuleAccessors, WhatAnAccessorWritesIsWhatThePassReadsAtItsBagIndex) {
  // The codes 5, 1, 3 and 2 differ from each other and, place by place, from the defaults 0, 2, 4
  // and 0, so neither a swapped pair nor a setting left at its default can pass.
  SharedModuleWpp wpp;
  wpp.axisRed() = 5;
  wpp.axisGreen() = 1;
  wpp.axisBlue() = 3;
  wpp.coordinateSpace() = 2;
  wpp.center()[0] = 1.5f;
  wpp.center()[1] = -2.0f;
  wpp.center()[2] = 3.25f;
  wpp.radius() = 7.0f;
  wpp.clampColorSpace() = true;
  ASSERT_TRUE(wpp.packSettings());
  EXPECT_EQ(wpp.intData[SharedModuleWpp::kBagAxisRed], 5);
  EXPECT_EQ(wpp.intData[SharedModuleWpp::kBagAxisGreen], 1);
  EXPECT_EQ(wpp.intData[SharedModuleWpp::kBagAxisBlue], 3);
  EXPECT_EQ(wpp.intData[SharedModuleWpp::kBagCoordinateSpace], 2);
  EXPECT_EQ(wpp.floatData[SharedModuleWpp::kBagCenterX], 1.5f);
  EXPECT_EQ(wpp.floatData[SharedModuleWpp::kBagCenterX + 1], -2.0f);
  EXPECT_EQ(wpp.floatData[SharedModuleWpp::kBagCenterX + 2], 3.25f);
  EXPECT_EQ(wpp.floatData[SharedModuleWpp::kBagRadius], 7.0f);
  EXPECT_TRUE(wpp.boolData[SharedModuleWpp::kBagClampColorSpace]);

  SharedModuleNormal normal;
  normal.axisRed() = 5;
  normal.axisGreen() = 1;
  normal.axisBlue() = 3;
  normal.coordinateSpace() = 2;
  normal.clampColorSpace() = true;
  ASSERT_TRUE(normal.packSettings());
  EXPECT_EQ(normal.intData[SharedModuleNormal::kBagAxisRed], 5);
  EXPECT_EQ(normal.intData[SharedModuleNormal::kBagAxisGreen], 1);
  EXPECT_EQ(normal.intData[SharedModuleNormal::kBagAxisBlue], 3);
  EXPECT_EQ(normal.intData[SharedModuleNormal::kBagCoordinateSpace], 2);
  EXPECT_TRUE(normal.boolData[SharedModuleNormal::kBagClampColorSpace]);

  SharedModuleUVWPass uvw;
  uvw.axisRed() = 5;
  uvw.axisGreen() = 1;
  uvw.axisBlue() = 3;
  uvw.mapChannel() = 7;
  ASSERT_TRUE(uvw.packSettings());
  EXPECT_EQ(uvw.intData[SharedModuleUVWPass::kBagAxisRed], 5);
  EXPECT_EQ(uvw.intData[SharedModuleUVWPass::kBagAxisGreen], 1);
  EXPECT_EQ(uvw.intData[SharedModuleUVWPass::kBagAxisBlue], 3);
  EXPECT_EQ(uvw.intData[SharedModuleUVWPass::kBagMapChannel], 7);

  SharedModuleVelocity velocity;
  velocity.axisRed() = 5;
  velocity.axisGreen() = 1;
  velocity.axisBlue() = 3;
  velocity.velocityMode() = 2;
  velocity.maxVelocity() = 12.5f;
  velocity.clampColorSpace() = true;
  ASSERT_TRUE(velocity.packSettings());
  EXPECT_EQ(velocity.intData[SharedModuleVelocity::kBagAxisRed], 5);
  EXPECT_EQ(velocity.intData[SharedModuleVelocity::kBagAxisGreen], 1);
  EXPECT_EQ(velocity.intData[SharedModuleVelocity::kBagAxisBlue], 3);
  EXPECT_EQ(velocity.intData[SharedModuleVelocity::kBagVelocityMode], 2);
  EXPECT_EQ(velocity.floatData[SharedModuleVelocity::kBagMaxVelocity], 12.5f);
  EXPECT_TRUE(velocity.boolData[SharedModuleVelocity::kBagClampColorSpace]);

  SharedModuleCurvature curvature;
  // Curvature codes run from 0 to 3, so these stay in that range while each differs from its
  // channel's default: 0, 1 and 3.
  curvature.axisRed() = 2;
  curvature.axisGreen() = 0;
  curvature.axisBlue() = 1;
  curvature.sampleRadius() = 2.5f;
  ASSERT_TRUE(curvature.packSettings());
  EXPECT_EQ(curvature.intData[SharedModuleCurvature::kBagAxisRed], 2);
  EXPECT_EQ(curvature.intData[SharedModuleCurvature::kBagAxisGreen], 0);
  EXPECT_EQ(curvature.intData[SharedModuleCurvature::kBagAxisBlue], 1);
  EXPECT_EQ(curvature.floatData[SharedModuleCurvature::kBagSampleRadius], 2.5f);

  SharedModuleThickness thickness;
  thickness.quality() = 64;
  thickness.maxDepth() = 2.5f;
  thickness.clampColorSpace() = false;
  ASSERT_TRUE(thickness.packSettings());
  EXPECT_EQ(thickness.intData[SharedModuleThickness::kBagQuality], 64);
  EXPECT_EQ(thickness.floatData[SharedModuleThickness::kBagMaxDepth], 2.5f);
  EXPECT_FALSE(thickness.boolData[SharedModuleThickness::kBagClampColorSpace]);
}

TEST(ModuleFactory, KindsOutsideOneToSixGiveTheEmptyModule) {
  // The values sit just outside the range on both sides and at the extremes of int, so a factory
  // that looked at just the low byte or skipped one bound would be caught.
  for (int kind : {0, 7, 255, -1, INT_MIN, INT_MAX}) {
    SCOPED_TRACE(kind);
    ModulePtr m = makeModule(kind);
    ASSERT_NE(dynamic_cast<SharedModuleNone*>(m.get()), nullptr);
    EXPECT_EQ(m->moduleKind, 0);
    EXPECT_EQ(m->intCount() + m->floatCount() + m->boolCount() + m->stringCount() + m->vectorCount(), 0);
    EXPECT_EQ(m->intSettings(), nullptr);
    EXPECT_EQ(m->floatSettings(), nullptr);
    EXPECT_EQ(m->boolSettings(), nullptr);
    ModuleColor c{};
    const ThicknessInput anything{0.7f};
    m->evaluate(c, &anything);
    expectColor(c, {0.2f, 0.2f, 0.2f, 1.0f});
    m->backgroundColor(c);
    expectColor(c, {0.2f, 0.2f, 0.2f, 1.0f});
    // Having no settings is not a failure: packing succeeds and leaves a cleared bag.
    EXPECT_TRUE(m->packSettings());
    expectBagCleared(*m);
  }
}

TEST(ModuleFactory, KindsOneToSixGiveTheirOwnClass) {
  const struct {
    int kind;
    // A reference, because std::type_info cannot be copied.
    const std::type_info& type;
  } cases[] = {{1, typeid(SharedModuleWpp)},       {2, typeid(SharedModuleNormal)},
               {3, typeid(SharedModuleUVWPass)},   {4, typeid(SharedModuleVelocity)},
               {5, typeid(SharedModuleCurvature)}, {6, typeid(SharedModuleThickness)}};
  for (const auto& c : cases) {
    ModulePtr m = makeModule(c.kind);
    EXPECT_EQ(typeid(*m), c.type) << c.kind;
  }
}

TEST(ModulePacking, ClearsFirstAndTouchesOnlyTheBag) {
  SharedModuleCurvature m;
  // Curvature uses indices 1 to 4, so 0 and 7 lie outside its settings on both sides. Junk there
  // must go even though no setting is written over it.
  m.intData[0] = 41;
  m.intData[7] = 42;
  m.floatData[0] = 1.5f;
  m.boolData[0] = true;
  m.stringData[0] = "left over";
  m.vectorData[0] = {1.0f, 1.0f, 1.0f};
  m.blob = {9, 8};
  m.sampleRadius() = 2.5f;

  EXPECT_TRUE(m.packSettings());

  EXPECT_TRUE(isClearedAt(m, 0));
  EXPECT_EQ(m.intData[7], 0);
  EXPECT_EQ(m.intData[SharedModuleCurvature::kBagAxisRed], 0);
  EXPECT_EQ(m.intData[SharedModuleCurvature::kBagAxisGreen], 1);
  EXPECT_EQ(m.intData[SharedModuleCurvature::kBagAxisBlue], 3);
  EXPECT_EQ(m.floatData[SharedModuleCurvature::kBagSampleRadius], 2.5f);
  EXPECT_EQ(m.blob, (std::vector<std::uint8_t>{9, 8}));
  EXPECT_EQ(m.sampleRadius(), 2.5f);
  EXPECT_EQ(m.axisBlue(), 3);
  EXPECT_EQ(m.moduleKind, 5);
}

// A module of the base behaviour only, and one whose groups are set per test: they show the
// base slots and how packing runs k across groups that no finished kind has.
class PlainModule final : public SharedModuleBaseCRTP<PlainModule> {
 public:
  void setDefaults() override { moduleKind = 0; }
};

class SyntheticModule final : public SharedModuleBaseCRTP<SyntheticModule> {
 public:
  // Room for kBagSize values, one more than the bag can take, so the case with 50 integers has
  // real storage behind its count.
  std::int32_t ints[kBagSize] = {};
  std::string strings[2];
  ModuleVector vectors[2] = {};
  int nInts = 0, nStrings = 0, nVectors = 0;
  // Makes intSettings return null while intCount still reports nInts, the mismatch that packing
  // must refuse.
  bool hideInts = false;

  void setDefaults() override { moduleKind = 0; }
  // The counts are plain members, so one object can be packed again with other sizes. The float
  // and boolean counts are not overridden and keep the base value of 0.
  int intCount() const override { return nInts; }
  int stringCount() const override { return nStrings; }
  int vectorCount() const override { return nVectors; }
  std::int32_t* intSettings() override { return hideInts ? nullptr : ints; }
  std::string* stringSettings() override { return strings; }
  ModuleVector* vectorSettings() override { return vectors; }
};

TEST(ModuleBase, SlotsKeepTheirBaseBehaviour) {
  PlainModule m;
  ModuleColor c{};
  // The base evaluate must not touch its input, as null is passed. Its colour and that of
  // backgroundColor differ in red and green, so a call that reached the wrong one would show.
  m.evaluate(c, nullptr);
  expectColor(c, {0.0f, 0.25f, 0.5f, 1.0f});
  m.backgroundColor(c);
  expectColor(c, {0.25f, 0.0f, 0.5f, 1.0f});
  EXPECT_EQ(m.intCount() + m.floatCount() + m.boolCount() + m.stringCount() + m.vectorCount(), 0);
  EXPECT_EQ(m.intSettings(), nullptr);
  EXPECT_EQ(m.vectorSettings(), nullptr);
  ModulePtr copy(m.clone());
  // The clone has the derived class although PlainModule defines no clone of its own: the base
  // gets the class from its template argument.
  EXPECT_EQ(typeid(*copy), typeid(PlainModule));
}

// Empty groups use up no index: with no floats or booleans, the integers take 1 and 2, the strings
// 3 and 4 and the vector 5.
TEST(ModulePacking, IndexRunsOnThroughStringsAndVectors) {
  SyntheticModule m;
  m.nInts = 2;
  m.nStrings = 2;
  m.nVectors = 1;
  m.ints[0] = 5;
  m.ints[1] = 6;
  m.strings[0] = "first";
  m.strings[1] = "second";
  m.vectors[0] = {1.0f, 2.0f, 3.0f};
  ASSERT_TRUE(m.packSettings());
  EXPECT_EQ(m.intData[1], 5);
  EXPECT_EQ(m.intData[2], 6);
  EXPECT_EQ(m.stringData[3], "first");
  EXPECT_EQ(m.stringData[4], "second");
  EXPECT_EQ(m.vectorData[5].z, 3.0f);
  EXPECT_TRUE(m.stringData[1].empty());
  EXPECT_EQ(m.vectorData[4].x, 0.0f);
}

// Index 0 is never used, so 49 settings fill the bag; one more must not spill past its end
// (intData[50] would be floatData[0]). A group that reports settings but shows none cannot be
// packed either. Both report false and leave the bag cleared.
TEST(ModulePacking, RefusesSettingsThatDoNotFitTheBag) {
  SyntheticModule m;
  // Value i + 1 at position i means that each bag index holds its own number, so the last one to
  // fit is 49 at index 49.
  for (int i = 0; i < kBagSize; ++i) m.ints[i] = i + 1;
  m.nInts = kBagSize - 1;
  ASSERT_TRUE(m.packSettings());
  EXPECT_EQ(m.intData[kBagSize - 1], kBagSize - 1);

  const struct {
    const char* what;
    int ints, vectors;
    bool hide;
  } refused[] = {{"50 integers", kBagSize, 0, false},
                 {"49 integers and a vector", kBagSize - 1, 1, false},
                 {"negative count", -1, 0, false},
                 {"integers without storage", 3, 0, true}};
  for (const auto& r : refused) {
    SCOPED_TRACE(r.what);
    // A refusal must clear the bag too, so junk goes in before each try.
    fillBagWithJunk(m);
    // 49 integers would take indices 1 to 49, and a vector after them would need 50, which does
    // not exist.
    m.nInts = r.ints;
    m.nVectors = r.vectors;
    m.hideInts = r.hide;
    EXPECT_FALSE(m.packSettings());
    expectBagCleared(m);
  }
}

}  // namespace
