// The library as 3ds Max sees it at start-up: its exports and its six class descriptors.
#include <cstring>
#include <regex>

#include "PluginTestSupport.h"

namespace {

// What one class descriptor must answer. The last two fields are string table identifiers, not
// texts.
struct KindIdentity {
  int index;
  const char* displayName;
  const char* internalName;
  Class_ID classId;
  int nameString;
  int titleString;
};

// In the order of LibClassDesc's indices. The string identifiers jump from 6 to 11 because 7 to 10
// hold the parameter names.
const KindIdentity kKinds[] = {
    {0, "Quorvane World Position", "QuorvaneWPP", Class_ID(0x2DB879DA, 0x7BD55F74), 1, 4},
    {1, "Quorvane Normal", "QuorvaneNormal", Class_ID(0x65A47C4F, 0x7FC513B4), 2, 5},
    {2, "Quorvane UVW Pass", "QuorvaneUVW", Class_ID(0x3B671BEF, 0x179D1BAE), 3, 6},
    {3, "Quorvane Velocity", "QuorvaneVelocity", Class_ID(0x59EB40BB, 0x153317FF), 11, 12},
    {4, "Quorvane Curvature", "QuorvaneCurvature", Class_ID(0x3E4E2C75, 0x65C80FAA), 13, 14},
    {5, "Quorvane Thickness", "QuorvaneThickness", Class_ID(0x7D0545D7, 0x26A03D79), 15, 16},
};

// GoogleTest finds this by argument-dependent lookup when it prints the parameter; without it, it
// would dump the struct's bytes, pointer values included.
void PrintTo(const KindIdentity& kind, std::ostream* os) {
  *os << kind.internalName;
}

TEST(PluginExports, CountVersionAndLifecycle) {
  EXPECT_EQ(plugin().LibNumberClasses(), 6);
  EXPECT_EQ(plugin().LibVersion(), 0x36B02600u);
  // The same number by its parts: 14000 is 0x36B0 in the high word, and 38 is 0x26 in the byte
  // above the lowest.
  EXPECT_EQ(plugin().LibVersion(), 14000u * 65536u + 38u * 256u);
  // The test environment has already called LibInitialize once, so this checks that a repeated
  // call succeeds too.
  EXPECT_EQ(plugin().LibInitialize(), 1);
}

TEST(PluginExports, ClassDescOutsideTheSixIsNull) {
  EXPECT_EQ(plugin().LibClassDesc(6), nullptr);
  EXPECT_EQ(plugin().LibClassDesc(-1), nullptr);
  EXPECT_EQ(plugin().LibClassDesc(1000), nullptr);
}

TEST(PluginExports, DescriptionIsStableAndShaped) {
  // Copied into a string at once, so that the comparison holds two texts even if both calls return
  // the same buffer.
  const std::string first = plugin().LibDescription();
  const std::string second = plugin().LibDescription();
  EXPECT_EQ(first, second);
  EXPECT_LE(first.size(), 206u);
  // "<first text> (<version text>) (<second text>)"
  std::string version;
  // The version goes into a regular expression, where a bare dot would match any character: 1.2
  // has to become 1\.2.
  for (const char* c = kQuorvaneVersionText; *c != '\0'; ++c)
    version.append(*c == '.' ? "\\." : std::string(1, *c));
  // The length limits of the two outer texts, 12 and 23 characters, are part of the shape. The
  // anchors make the whole description count.
  std::string shape = R"(^.{1,12} \()";
  shape.append(version).append(R"(\) \(.{1,23}\)$)");
  EXPECT_TRUE(std::regex_match(first, std::regex(shape))) << first;
}

class ClassDescByKind : public ::testing::TestWithParam<KindIdentity> {};

TEST_P(ClassDescByKind, AnswersItsKindsIdentity) {
  const KindIdentity& kind = GetParam();
  ClassDesc2* cd = classDescAt(kind.index);
  ASSERT_NE(cd, nullptr);
  EXPECT_EQ(cd->IsPublic(), 1);
  EXPECT_STREQ(cd->ClassName(), kind.displayName);
  EXPECT_STREQ(cd->InternalName(), kind.internalName);
  EXPECT_EQ(cd->SuperClassID(), 0x1150u);
  EXPECT_EQ(cd->ClassID(), kind.classId);
  EXPECT_STREQ(cd->Category(), "");
  EXPECT_NE(cd->HInstance(), nullptr);
  // The same object on every call: the descriptors are the library's statics.
  EXPECT_EQ(plugin().LibClassDesc(kind.index), plugin().LibClassDesc(kind.index));
}

TEST_P(ClassDescByKind, OwnsOneParameterBlockDescriptionWithTwoRollouts) {
  const KindIdentity& kind = GetParam();
  ClassDesc2* cd = classDescAt(kind.index);
  ASSERT_EQ(cd->NumParamBlockDescs(), 1);
  ParamBlockDesc2* pbd = cd->GetParamBlockDesc(0);
  ASSERT_NE(pbd, nullptr);
  EXPECT_EQ(pbd->ID, 0);
  EXPECT_STREQ(pbd->int_name, "Quorvane");
  // The description must point back to the descriptor that owns it, not to that of another kind.
  EXPECT_EQ(pbd->cd, cd);
  EXPECT_EQ(pbd->flags, P_AUTO_CONSTRUCT | P_AUTO_UI | P_MULTIMAP);
  EXPECT_EQ(pbd->ref_no, 0);
  EXPECT_EQ(pbd->ui.dialogTemplate, IDD_ELEMENT);
  EXPECT_EQ(pbd->ui.testFlags, 0);
  EXPECT_EQ(pbd->ui.rollupFlags, 0);
  // A fatal check, because the next lines call through this pointer.
  ASSERT_NE(pbd->ui.dlgProc, nullptr);
  EXPECT_EQ(pbd->ui.dlgProc->DlgProc(0, nullptr, nullptr, 0, 0, 0), FALSE);
  pbd->ui.dlgProc->DeleteThis();  // a static: must stay usable
  EXPECT_EQ(pbd->ui.dlgProc->DlgProc(0, nullptr, nullptr, 0, 0, 0), FALSE);
  // Names come from the library's string table.
  EXPECT_STREQ(cd->GetRsrcString(pbd->local_name), kind.displayName);
  EXPECT_EQ(pbd->local_name, kind.nameString);
  EXPECT_EQ(pbd->ui.title, kind.titleString);
  // Below the element rollout, the kind's settings rollout, titled with the kind's name.
  ASSERT_EQ(pbd->maps.size(), 2u);
  EXPECT_EQ(pbd->maps[0].dialogTemplate, IDD_ELEMENT);
  EXPECT_EQ(pbd->maps[1].dialogTemplate, kSettingsTemplates[kind.index]);
  // Map 1 carries the short kind name, whereas the title checked above is the longer text that
  // ends in "Parameters".
  EXPECT_EQ(pbd->maps[1].title, kind.nameString);
  // The two rollouts of one block are told apart by map identifier, and each has its own dialog
  // procedure.
  EXPECT_NE(pbd->maps[1].mapID, pbd->maps[0].mapID);
  ASSERT_NE(pbd->maps[1].dlgProc, nullptr);
  EXPECT_NE(pbd->maps[1].dlgProc, pbd->maps[0].dlgProc);

  struct Expected {
    ParamID id;
    const char* name;
    int type;
    const char* localName;
  };
  // The identifiers matter as much as the names: the element tests read the block by number, with
  // 0 for enabled, 1 for filtering and 2 for the name.
  const Expected params[] = {{0, "enabledOn", TYPE_BOOL, "enabled"},
                             {1, "filterOn", TYPE_BOOL, "FilteringOn"},
                             {2, "elementName", TYPE_STRING, "ElementName"},
                             {3, "bitmap", TYPE_BITMAP, "Bitmap"}};
  ASSERT_EQ(pbd->Count(), 4);
  for (const Expected& p : params) {
    SCOPED_TRACE(p.name);
    const ParamDef& def = pbd->GetParamDef(p.id);
    EXPECT_STREQ(def.int_name, p.name);
    EXPECT_EQ(def.type, p.type);
    EXPECT_EQ(def.flags & P_ANIMATABLE, 0);
    EXPECT_STREQ(cd->GetRsrcString(def.local_name), p.localName);
  }
  // A new element is therefore enabled and unfiltered, which the element tests see again through
  // IsEnabled and IsFilterEnabled.
  EXPECT_EQ(pbd->GetParamDef(0).def.i, 1);
  EXPECT_EQ(pbd->GetParamDef(1).def.i, 0);
}

TEST(ClassDescTitles, ComeFromTheStringTable) {
  // Listed by class descriptor index, since the loop uses i for both the descriptor and its title.
  const char* titles[] = {"World Position Parameters", "Normal Parameters",    "UVW Pass Parameters",
                          "Velocity Parameters",       "Curvature Parameters", "Thickness Parameters"};
  for (int i = 0; i < 6; ++i) {
    ClassDesc2* cd = classDescAt(i);
    EXPECT_STREQ(cd->GetRsrcString(cd->GetParamBlockDesc(0)->ui.title), titles[i]);
  }
}

// Tests are named by internal name because GoogleTest accepts only letters, digits and underscores
// there, and the display names contain spaces.
INSTANTIATE_TEST_SUITE_P(Kinds, ClassDescByKind, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.internalName); });

}  // namespace
