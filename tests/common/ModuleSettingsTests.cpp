// The kinds' settings tables: the named bag indices against where packing puts each setting,
// and the check that refuses a table no module could keep.
#include <functional>
#include <string>

#include "ModuleTestSupport.h"

namespace {

namespace ms = modulesettings;

// One setting written through its module's accessor, and the bag entry its name gives.
struct NamedIndexCase {
  const char* what;
  int kind;
  ms::Group group;
  int bagIndex;
  std::function<void(SharedModuleBase&)> write;  // writes 7 (or true) through the accessor
};

// Wraps a function on one module class so that it can be called on the base. The cast is
// unchecked, so a row's kind number must belong to the class M named beside it. M is given
// explicitly because it cannot be deduced from a lambda.
template <class M>
std::function<void(SharedModuleBase&)> through(void (*f)(M&)) {
  return [f](SharedModuleBase& m) { f(static_cast<M&>(m)); };
}

using W = SharedModuleWpp;
using N = SharedModuleNormal;
using U = SharedModuleUVWPass;
using V = SharedModuleVelocity;
using C = SharedModuleCurvature;
using T = SharedModuleThickness;
constexpr ms::Group kI = ms::Group::Int, kF = ms::Group::Float, kB = ms::Group::Bool;

// The centre has one named index, and its other components are found by adding to it: center z is
// expected at kBagCenterX + 2, which is 5 + 2 = 7.
const NamedIndexCase kNamedIndexCases[] = {
    {"Wpp axisRed", 1, kI, W::kBagAxisRed, through<W>([](W& m) { m.axisRed() = 7; })},
    {"Wpp axisGreen", 1, kI, W::kBagAxisGreen, through<W>([](W& m) { m.axisGreen() = 7; })},
    {"Wpp axisBlue", 1, kI, W::kBagAxisBlue, through<W>([](W& m) { m.axisBlue() = 7; })},
    {"Wpp coordinateSpace", 1, kI, W::kBagCoordinateSpace, through<W>([](W& m) { m.coordinateSpace() = 7; })},
    {"Wpp center x", 1, kF, W::kBagCenterX, through<W>([](W& m) { m.center()[0] = 7; })},
    {"Wpp center z", 1, kF, W::kBagCenterX + 2, through<W>([](W& m) { m.center()[2] = 7; })},
    {"Wpp radius", 1, kF, W::kBagRadius, through<W>([](W& m) { m.radius() = 7; })},
    {"Wpp clampColorSpace", 1, kB, W::kBagClampColorSpace,
     through<W>([](W& m) { m.clampColorSpace() = true; })},
    {"Normal axisBlue", 2, kI, N::kBagAxisBlue, through<N>([](N& m) { m.axisBlue() = 7; })},
    {"Normal coordinateSpace", 2, kI, N::kBagCoordinateSpace,
     through<N>([](N& m) { m.coordinateSpace() = 7; })},
    {"Normal clampColorSpace", 2, kB, N::kBagClampColorSpace,
     through<N>([](N& m) { m.clampColorSpace() = true; })},
    {"UVWPass axisRed", 3, kI, U::kBagAxisRed, through<U>([](U& m) { m.axisRed() = 7; })},
    {"UVWPass mapChannel", 3, kI, U::kBagMapChannel, through<U>([](U& m) { m.mapChannel() = 7; })},
    {"Velocity axisGreen", 4, kI, V::kBagAxisGreen, through<V>([](V& m) { m.axisGreen() = 7; })},
    {"Velocity velocityMode", 4, kI, V::kBagVelocityMode, through<V>([](V& m) { m.velocityMode() = 7; })},
    {"Velocity maxVelocity", 4, kF, V::kBagMaxVelocity, through<V>([](V& m) { m.maxVelocity() = 7; })},
    {"Velocity clampColorSpace", 4, kB, V::kBagClampColorSpace,
     through<V>([](V& m) { m.clampColorSpace() = true; })},
    {"Curvature axisBlue", 5, kI, C::kBagAxisBlue, through<C>([](C& m) { m.axisBlue() = 7; })},
    {"Curvature sampleRadius", 5, kF, C::kBagSampleRadius, through<C>([](C& m) { m.sampleRadius() = 7; })},
    {"Thickness quality", 6, kI, T::kBagQuality, through<T>([](T& m) { m.quality() = 7; })},
    {"Thickness maxDepth", 6, kF, T::kBagMaxDepth, through<T>([](T& m) { m.maxDepth() = 7; })},
    {"Thickness clampColorSpace", 6, kB, T::kBagClampColorSpace,
     through<T>([](T& m) { m.clampColorSpace() = true; })},
};

TEST(ModuleSettings, NamedBagIndexIsWherePackingPutsTheSetting) {
  for (const NamedIndexCase& c : kNamedIndexCases) {
    SCOPED_TRACE(c.what);
    ModulePtr m = makeModule(c.kind);
    // Every other setting away from the marker, so that only the written one can show it.
    for (int i = 0; i < m->intCount(); ++i) m->intSettings()[i] = -1;
    for (int i = 0; i < m->floatCount(); ++i) m->floatSettings()[i] = -1.0f;
    for (int i = 0; i < m->boolCount(); ++i) m->boolSettings()[i] = false;
    c.write(*m);
    ASSERT_TRUE(m->packSettings());
    for (int i = 0; i < kBagSize; ++i) {
      const bool here = i == c.bagIndex;
      // Each line is an equivalence, so it fails both when the marker is missing from its entry
      // and when it turns up anywhere else. For Wpp radius, 7 may stand at floatData[8] and
      // nowhere else.
      EXPECT_EQ(m->intData[i] == 7, here && c.group == kI) << "intData " << i;
      EXPECT_EQ(m->floatData[i] == 7.0f, here && c.group == kF) << "floatData " << i;
      EXPECT_EQ(m->boolData[i], here && c.group == kB) << "boolData " << i;
    }
  }
}

// Tables a module could not keep, each one fault away from a good one.
constexpr ms::ListEntry kTwo[] = {{"a", "A"}, {"b", "B"}};

// kTwo has entries 0 and 1, so those are the valid defaults. offset is the position within the
// integer group, not a bag index.
constexpr ms::Setting list(int offset, double def = 0) {
  return {"l", ms::Control::List, ms::Group::Int, offset, 1, {100, 0, 0}, {0, 0, 0}, {def, 0, 0}, 0, 0, kTwo};
}
// Takes as many consecutive positions in the float group as it has components, starting at offset.
// The default must lie in the range 0 to 10.
constexpr ms::Setting number(int offset, double def = 1, int components = 1) {
  ms::Setting s{"f",
                ms::Control::FloatField,
                ms::Group::Float,
                offset,
                components,
                {200, 0, 0},
                {201, 0, 0},
                {def, 0, 0},
                0,
                10,
                {}};
  // A 0 stands for a control that is not there, so a setting of three components needs more ids:
  // component 1 gets 203 and 213, component 2 gets 204 and 214.
  for (int c = 1; c < components; ++c) {
    s.controls[c] = 202 + c;
    s.spinners[c] = 212 + c;
  }
  return s;
}
// Unlike a number field, a check box needs no spinner: kGood contains this one and is well formed.
constexpr ms::Setting check(int offset) {
  return {"c", ms::Control::Check, ms::Group::Bool, offset, 1, {300, 0, 0}, {0, 0, 0}, {1, 0, 0}, 0, 0, {}};
}

// The two lists share control 100, so the check accepts ids repeated between settings. Offsets
// count from 0 in each group: integers 0 and 1, floats 0 to 2 and then 3, boolean 0.
constexpr ms::Setting kGood[] = {list(0), list(1), number(0, 1, 3), number(3), check(0)};
constexpr ms::Setting kGap[] = {list(0), list(2)};
// The first setting covers positions 0 to 2, so the second lands on the last of them.
constexpr ms::Setting kOverlap[] = {number(0, 1, 3), number(2)};
constexpr ms::Setting kGroupsOutOfOrder[] = {number(0), list(0)};
constexpr ms::Setting kListDefaultPastEntries[] = {list(0, 2)};
constexpr ms::Setting kListDefaultFraction[] = {list(0, 0.5)};
constexpr ms::Setting kFieldDefaultOutsideRange[] = {number(0, 11)};
constexpr ms::Setting kCheckInIntGroup[] = {
    {"c", ms::Control::Check, ms::Group::Int, 0, 1, {300, 0, 0}, {0, 0, 0}, {0, 0, 0}, 0, 0, {}}};
// The default 0 would name the first entry, but here there is none to point at.
constexpr ms::Setting kListWithoutEntries[] = {
    {"l", ms::Control::List, ms::Group::Int, 0, 1, {100, 0, 0}, {0, 0, 0}, {0, 0, 0}, 0, 0, {}}};
constexpr ms::Setting kFieldWithoutSpinner[] = {
    {"f", ms::Control::FloatField, ms::Group::Float, 0, 1, {200, 0, 0}, {0, 0, 0}, {1, 0, 0}, 0, 10, {}}};
// The spinners are complete; the 0 in place of the third control is the one thing wrong.
constexpr ms::Setting kPointWithoutThirdControl[] = {{"p",
                                                      ms::Control::FloatField,
                                                      ms::Group::Float,
                                                      0,
                                                      3,
                                                      {200, 201, 0},
                                                      {210, 211, 212},
                                                      {0, 0, 0},
                                                      0,
                                                      10,
                                                      {}}};
// 17 points of three values make 51, two more than the 49 that fit; the offsets themselves run on
// without a gap.
constexpr ms::Setting kBagFull[] = {number(0, 1, 3),  number(3, 1, 3),  number(6, 1, 3),  number(9, 1, 3),
                                    number(12, 1, 3), number(15, 1, 3), number(18, 1, 3), number(21, 1, 3),
                                    number(24, 1, 3), number(27, 1, 3), number(30, 1, 3), number(33, 1, 3),
                                    number(36, 1, 3), number(39, 1, 3), number(42, 1, 3), number(45, 1, 3),
                                    number(48, 1, 3)};

// The span refers to the arrays above without copying them. The other fields are the same for good
// and bad tables, so a refusal comes from the settings.
constexpr ms::KindSettings table(std::span<const ms::Setting> settings) {
  return {ModuleKind::Wpp, 1, 2, "t", 10, 11, 12, 0, settings};
}

TEST(ModuleSettings, TablesAModuleCannotKeepAreRefused) {
  // Gives the refusals below their meaning: the same fields around good settings pass, and this is
  // settled while compiling.
  static_assert(ms::isWellFormed(table(kGood)));
  // The point brings three floats and the single field one, which makes 4. The check box follows 2
  // integers and 4 floats, and indices start at 1, so it lands at 1 + 2 + 4 = 7.
  static_assert(ms::countOf(table(kGood), ms::Group::Float) == 4 &&
                ms::bagIndex(table(kGood), kGood[4]) == 7);
  const struct {
    const char* what;
    std::span<const ms::Setting> settings;
  } cases[] = {
      {"a gap in a group", kGap},
      {"two settings on one position", kOverlap},
      {"floats before integers", kGroupsOutOfOrder},
      {"a list default past its entries", kListDefaultPastEntries},
      {"a list default between entries", kListDefaultFraction},
      {"a field default outside its range", kFieldDefaultOutsideRange},
      {"a check box among the integers", kCheckInIntGroup},
      {"a list without entries", kListWithoutEntries},
      {"a field without its spinner", kFieldWithoutSpinner},
      {"a point without its third control", kPointWithoutThirdControl},
      {"more values than the bag holds", kBagFull},
  };
  for (const auto& c : cases) EXPECT_FALSE(ms::isWellFormed(table(c.settings))) << c.what;
}

}  // namespace
