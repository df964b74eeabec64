// Translation of an element into an instance of the mental ray shader: the request to the
// translator, and the module word and arrays written into the instance's parameters.
#include <map>
#include <ostream>
#include <utility>
#include <vector>

#include "PluginTestSupport.h"

namespace {

// Creates render elements by kind index, translates them into shader instances, and compares what
// each instance's parameters then hold with literal expectations. The kind indices here count from
// 0, while the top byte of the module word counts from 1, so kThickness (5) shows up as 0x06. The
// table cases run through translate() and expectArrays(), which also require 0 in the slots a case
// does not list. The remaining tests vary the declaration, the element's name or the target
// instance to cover lookup, skipping and absent parameter blocks.
constexpr int kWpp = 0, kVelocity = 3, kThickness = 5;

/// Translates `element` into `shader` as the translator does.
void translate(MaxRenderElement& element, imrShader* shader) {
  NullTranslation translation;
  Interval valid(10, 20);
  // Time 5 lies outside the interval 10 to 20, so a translation that narrowed or replaced the
  // validity it was handed would be caught by the comparison that follows.
  translationOf(element)->TranslateParameters(translation, shader, 5, valid);
  EXPECT_EQ(valid, Interval(10, 20));  // left as it came
}

/// Expects exactly `ints`, `floats`, `bools` at their indices, 0 everywhere else, 50 of each.
void expectArrays(TestShader& shader, std::map<int, int> ints, std::map<int, float> floats,
                  std::map<int, int> bools) {
  // The counts are asserted first because the loop below reads all 50 slots of each array. A
  // failed ASSERT leaves only this helper; the calling test carries on.
  ASSERT_EQ(shader.count("i_data"), 50);
  ASSERT_EQ(shader.count("f_data"), 50);
  ASSERT_EQ(shader.count("b_data"), 50);
  for (int j = 0; j < 50; ++j) {
    SCOPED_TRACE(j);
    // The maps list non-zero slots only. Testing count(j) first makes an unlisted slot expect 0,
    // so a value written to the wrong index fails twice: once where it landed and once where it is
    // missing.
    EXPECT_EQ(shader.intAt("i_data", j), ints.count(j) ? ints[j] : 0);
    EXPECT_EQ(shader.floatAt("f_data", j), floats.count(j) ? floats[j] : 0.0f);
    EXPECT_EQ(shader.intAt("b_data", j), bools.count(j) ? bools[j] : 0);
  }
}

TEST(ShaderRequest, AsksForTheShaderByItsDeclarationNameAndTheElementName) {
  ElementPtr e = createElement(kWpp);
  RecordingShaderCreation creation;
  imrShaderTranslation* translation = translationOf(*e);
  imrShader* first = translation->GetMRShader(creation);
  // Renaming between two requests on the same translation object shows that the element's name is
  // read at each request and not kept from the first one.
  e->SetElementName("position_pass");
  imrShader* second = translation->GetMRShader(creation);

  ASSERT_EQ(creation.calls.size(), 2u);
  EXPECT_EQ(creation.calls[0].declarationName, "QuorvaneShader");
  EXPECT_EQ(creation.calls[1].declarationName, "QuorvaneShader");  // not unscrambled twice
  EXPECT_EQ(creation.calls[0].shaderName, "Quorvane World Position");
  EXPECT_EQ(creation.calls[1].shaderName, "position_pass");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_STREQ(second->GetName(), "position_pass");
  translation->ReleaseMRShader();  // frees nothing: the instances are the translator's
}

TEST(ShaderRequest, NoDeclarationGivesNoShader) {
  ElementPtr e = createElement(kThickness);
  RecordingShaderCreation creation("SomeOtherShader");
  EXPECT_EQ(translationOf(*e)->GetMRShader(creation), nullptr);
  // The one recorded call shows that the translator was asked, and asked once, before null came
  // back.
  EXPECT_EQ(creation.calls.size(), 1u);
}

/// What one translation writes: the element's kind and the settings changed through its
/// rollouts, then the module word and the arrays the instance must hold.
struct BlockCase {
  // Becomes the last part of the test's name through the generator lambda, so it must be unique in
  // the table and hold only letters, digits or underscores.
  const char* name;
  int kind;
  bool beganFirst;  ///< RenderBegin before the changes, so that translation must pack again
  // Pairs of control ID and new value, applied in this order. Integer and on/off settings are
  // given as doubles too.
  std::vector<std::pair<int, double>> changes;
  std::uint32_t word;
  std::map<int, int> ints;
  std::map<int, float> floats;
  std::map<int, int> bools;
};

// GoogleTest finds this by argument-dependent lookup. Without it, a failing case would be printed
// as the raw bytes of the struct.
void PrintTo(const BlockCase& c, std::ostream* os) {
  *os << c.name;
}

class ShaderParametersTable : public ::testing::TestWithParam<BlockCase> {};

TEST_P(ShaderParametersTable, TranslationWritesExactlyTheBlock) {
  const BlockCase& c = GetParam();
  ElementPtr e = createElement(c.kind);
  if (c.beganFirst) e->RenderBegin(0);
  if (!c.changes.empty()) {
    // The rollouts live only inside this block, so they are gone again before the translation
    // starts.
    Rollouts rollouts(*e);
    for (const auto& [control, value] : c.changes) rollouts.set(control, value);
  }
  TestShader shader("s", shaderDeclaration());
  translate(*e, &shader);
  EXPECT_EQ(static_cast<std::uint32_t>(shader.intAt("module")), c.word);
  expectArrays(shader, c.ints, c.floats, c.bools);
  // No case expects content in these two arrays, yet both must still be sized to 50.
  EXPECT_EQ(shader.count("s_data"), 50);
  EXPECT_EQ(shader.count("c_data"), 50);
  for (int j = 0; j < 50; ++j) EXPECT_EQ(shader.intAt("s_data", j), 0) << j;
}

// In the velocity case, red 5 lands in i_data[1], mode 2 in i_data[4], the maximum 12.5 in
// f_data[5] and the clamp in b_data[6], while i_data[2] and i_data[3] keep their defaults 2 and 4.
// World position has red axis 0, which is why index 1 is absent from its list.
INSTANTIATE_TEST_SUITE_P(Translation, ShaderParametersTable,
                         ::testing::Values(BlockCase{"ThicknessDefaults",
                                                     kThickness,
                                                     false,
                                                     {},
                                                     0x06100000u | kQuorvaneVersion,
                                                     {{1, 16}},
                                                     {{2, 10.0f}},
                                                     {{3, 1}}},
                                           BlockCase{"WorldPositionDefaults",
                                                     kWpp,
                                                     false,
                                                     {},
                                                     0x01100000u | kQuorvaneVersion,
                                                     {{2, 2}, {3, 4}},
                                                     {{8, 50.0f}},
                                                     {}},
                                           BlockCase{"VelocityChangedAfterRenderBegin",
                                                     kVelocity,
                                                     true,
                                                     {{IDC_VELOCITY_RED, 5},
                                                      {IDC_VELOCITY_MODE, 2},
                                                      {IDC_VELOCITY_MAX, 12.5},
                                                      {IDC_VELOCITY_CLAMP, 1}},
                                                     0x04100000u | kQuorvaneVersion,
                                                     {{1, 5}, {2, 2}, {3, 4}, {4, 2}},
                                                     {{5, 12.5f}},
                                                     {{6, 1}}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ShaderParameters, ModuleWordNamesEachKind) {
  // Entry k carries k + 1 in the top byte and has bit 20 set; the version fills the low bits.
  const std::uint32_t words[] = {0x01100000u | kQuorvaneVersion, 0x02100000u | kQuorvaneVersion,
                                 0x03100000u | kQuorvaneVersion, 0x04100000u | kQuorvaneVersion,
                                 0x05100000u | kQuorvaneVersion, 0x06100000u | kQuorvaneVersion};
  for (int kind = 0; kind < 6; ++kind) {
    ElementPtr e = createElement(kind);
    TestShader shader("k", shaderDeclaration());
    translate(*e, &shader);
    EXPECT_EQ(static_cast<std::uint32_t>(shader.intAt("module")), words[kind]) << "kind index " << kind;
  }
}

TEST(ShaderParameters, NamesAreFoundWithoutRegardToCase) {
  Declaration declaration = shaderDeclaration();
  // Only the spelling changes. Order and types stay as declared, so a failure here can come only
  // from how names are compared.
  declaration[0].name = "Module";
  declaration[1].name = "I_DATA";
  declaration[2].name = "F_Data";
  ElementPtr e = createElement(kThickness);
  TestShader shader("t", declaration);
  translate(*e, &shader);
  EXPECT_EQ(static_cast<std::uint32_t>(shader.intAt("Module")), (0x06100000u | kQuorvaneVersion));
  ASSERT_EQ(shader.count("I_DATA"), 50);
  EXPECT_EQ(shader.intAt("I_DATA", 1), 16);
  EXPECT_EQ(shader.floatAt("F_Data", 2), 10.0f);
}

TEST(ShaderParameters, MissingParameterIsSkippedAndTheOthersWritten) {
  Declaration declaration = shaderDeclaration();
  declaration.erase(declaration.begin() + 3);  // no b_data
  ElementPtr e = createElement(kThickness);
  TestShader shader("t", declaration);
  // Guards the position used in the erase: had another entry stood at index 3, b_data would still
  // be found and the test would stop here.
  ASSERT_EQ(shader.idOf("b_data"), -1);
  translate(*e, &shader);
  EXPECT_EQ(static_cast<std::uint32_t>(shader.intAt("module")), (0x06100000u | kQuorvaneVersion));
  // i_data and f_data come before the gap, s_data and c_data after it, so these checks show that a
  // missing name does not end the writing early.
  EXPECT_EQ(shader.count("i_data"), 50);
  EXPECT_EQ(shader.intAt("i_data", 1), 16);
  EXPECT_EQ(shader.count("f_data"), 50);
  EXPECT_EQ(shader.floatAt("f_data", 2), 10.0f);
  EXPECT_EQ(shader.count("s_data"), 50);
  EXPECT_EQ(shader.count("c_data"), 50);
}

TEST(ShaderParameters, FirstOfTwoMatchingNamesIsWritten) {
  Declaration declaration = shaderDeclaration();
  // Appended last, so the lower-case "module" at index 0 is met first and this one must keep its
  // 0.
  declaration.push_back(DeclaredParam{"MODULE", TYPE_INT, 0, {}});
  ElementPtr e = createElement(kWpp);
  TestShader shader("w", declaration);
  translate(*e, &shader);
  EXPECT_EQ(static_cast<std::uint32_t>(shader.intAt("module")), (0x01100000u | kQuorvaneVersion));
  EXPECT_EQ(shader.intAt("MODULE"), 0);
}

/// A shader instance without a parameter block.
class BlocklessShader : public imrShader {
 public:
  const MCHAR* GetName() override { return "none"; }
  IParamBlock2* GetParametersParamBlock() override { return nullptr; }
};

TEST(ShaderParameters, NothingToWriteIntoIsNotAnError) {
  // Neither call has anything to write into; the element stays usable, and a later
  // translation into a real instance writes everything.
  ElementPtr e = createElement(kWpp);
  BlocklessShader blockless;
  translate(*e, &blockless);
  // A null instance is a separate path from an instance whose parameter block is null, so both are
  // tried on the same element.
  translate(*e, nullptr);
  TestShader shader("w", shaderDeclaration());
  translate(*e, &shader);
  EXPECT_EQ(static_cast<std::uint32_t>(shader.intAt("module")), (0x01100000u | kQuorvaneVersion));
  EXPECT_EQ(shader.count("i_data"), 50);
  EXPECT_EQ(shader.intAt("i_data", 2), 2);  // axisGreen: Y
}

}  // namespace
