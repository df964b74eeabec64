// Render elements as the host's render-element list uses them: creation, the parameter block
// values, interfaces, references, cloning and deletion.
#include "PluginTestSupport.h"

namespace {

// Written out as numbers, while translationOf asks by the header's constant, so the interface test
// also checks that the two agree.
const Interface_ID kTranslationID(0x1C396ABD, 0x5F964E0C);
const Interface_ID kRequirementsID(0x1804343C, 0x614C2FDF);

// Gives each test a new element of the kind under test. The fatal check in SetUp skips the test
// body when creation fails, so the tests dereference the element without checking it.
class ElementByKind : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    element = createElement(GetParam());
    ASSERT_NE(element, nullptr);
  }
  ClassDesc2* desc() const { return classDescAt(GetParam()); }
  ElementPtr element;
};

TEST_P(ElementByKind, StartsWithTheBlockDefaultsAndItsDisplayName) {
  MaxRenderElement& e = *element;
  EXPECT_EQ(e.ClassID(), desc()->ClassID());
  EXPECT_EQ(e.SuperClassID(), 0x1150u);
  EXPECT_STREQ(e.GetName(), desc()->ClassName());
  MSTR className;
  e.GetClassName(className);
  EXPECT_STREQ(className, desc()->ClassName());

  EXPECT_STREQ(e.ElementName(), desc()->ClassName());
  EXPECT_TRUE(e.IsEnabled());
  EXPECT_FALSE(e.IsFilterEnabled());
  // Starts non-null, so the check below passes only if GetPBBitmap itself writes null for an
  // element without a bitmap.
  PBBitmap* bitmap = reinterpret_cast<PBBitmap*>(&e);  // anything but null
  e.GetPBBitmap(bitmap);
  EXPECT_EQ(bitmap, nullptr);

  EXPECT_TRUE(e.BlendOnMultipass());
  EXPECT_FALSE(e.AtmosphereApplied());
  EXPECT_FALSE(e.ShadowsApplied());
}

TEST_P(ElementByKind, AccessorsWriteTheParameterBlock) {
  MaxRenderElement& e = *element;
  IParamBlock2* block = e.GetParamBlock(0);
  ASSERT_NE(block, nullptr);

  // Both flags are set to the opposite of their defaults, so a setter that did nothing would be
  // noticed.
  e.SetEnabled(FALSE);
  e.SetFilterEnabled(TRUE);
  e.SetElementName("beauty_position");
  PBBitmap output{"passes/position.exr"};
  PBBitmap* in = &output;
  e.SetPBBitmap(in);

  EXPECT_FALSE(e.IsEnabled());
  EXPECT_TRUE(e.IsFilterEnabled());
  EXPECT_STREQ(e.ElementName(), "beauty_position");
  // Compares addresses, not characters: a copy with the same text would fail.
  EXPECT_EQ(e.ElementName(), block->GetStr(2));  // the block's own string
  PBBitmap* out = nullptr;
  e.GetPBBitmap(out);
  ASSERT_NE(out, nullptr);
  EXPECT_STREQ(out->fileName, "passes/position.exr");
  // Parameters 0 and 1 are enabledOn and filterOn, read here past the accessors.
  EXPECT_EQ(block->GetInt(0), 0);
  EXPECT_EQ(block->GetInt(1), 1);
  EXPECT_STREQ(e.SubAnimName(0), "Parameters");
}

TEST_P(ElementByKind, HoldsItsBlockAsReferenceZeroAndSubAnim) {
  MaxRenderElement& e = *element;
  IParamBlock2* block = e.GetParamBlock(0);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(e.NumRefs(), 1);
  EXPECT_EQ(e.GetReference(0), block);
  EXPECT_EQ(e.GetReference(1), nullptr);
  EXPECT_EQ(quorvane::max::RecordedReference(&e, 0), block);
  EXPECT_EQ(e.NumSubs(), 1);
  EXPECT_EQ(e.SubAnim(0), block);
  EXPECT_EQ(e.SubAnim(1), nullptr);
  EXPECT_STREQ(e.SubAnimName(0), "Parameters");
  EXPECT_STREQ(e.SubAnimName(1), "");
  EXPECT_EQ(e.NumParamBlocks(), 1);
  // The lookup by index gives the single block even for 7, whereas the lookup by identifier on the
  // next lines tells 0 from 1.
  EXPECT_EQ(e.GetParamBlock(7), block);
  EXPECT_EQ(e.GetParamBlockByID(0), block);
  EXPECT_EQ(e.GetParamBlockByID(1), nullptr);
  EXPECT_EQ(block->GetDesc(), desc()->GetParamBlockDesc(0));

  e.SetReference(1, nullptr);  // ignored
  EXPECT_EQ(e.GetReference(0), block);
  PartID part = 0;
  EXPECT_EQ(e.NotifyRefChanged(FOREVER, block, part, 0, TRUE), REF_SUCCEED);
}

TEST_P(ElementByKind, HandsOutItsInterfaces) {
  MaxRenderElement& e = *element;
  // GetInterface is overloaded on ULONG and Interface_ID; the cast selects the numeric one, which
  // must return the element's own address as a void pointer.
  EXPECT_EQ(e.GetInterface(static_cast<ULONG>(IREND_ELEM_INTERFACE)), static_cast<void*>(&e));
  EXPECT_EQ(e.GetInterface(static_cast<ULONG>(0x12345678)), nullptr);

  imrShaderTranslation* translation = translationOf(e);
  ASSERT_NE(translation, nullptr);
  EXPECT_EQ(translation->GetID(), kTranslationID);
  EXPECT_FALSE(translation->NeedsAutomaticParamBlock2Translation());
  EXPECT_EQ(translation->LifetimeControl(), noRelease);
  // With noRelease there is no count to keep, so acquiring yields the same object, and cloning
  // yields null.
  EXPECT_EQ(translation->AcquireInterface(), translation);
  EXPECT_EQ(translation->CloneInterface(), nullptr);
  EXPECT_FALSE(translation->HasAdditionalData());
  // The translation part answers the element's interfaces.
  EXPECT_EQ(translation->GetInterface(kTranslationID), translation);
  EXPECT_EQ(e.GetInterface(Interface_ID(1, 2)), nullptr);

  // Index 3 is Velocity, the one kind expected to offer the requirements interface.
  const bool isVelocity = GetParam() == 3;
  BaseInterface* requirements = e.GetInterface(kRequirementsID);
  // Must hold for every kind: asking the element or its translation part gives the same pointer,
  // or null from both.
  EXPECT_EQ(translation->GetInterface(kRequirementsID), requirements);
  if (!isVelocity) {
    EXPECT_EQ(requirements, nullptr);
    return;
  }
  ASSERT_NE(requirements, nullptr);
  auto* req = static_cast<IRenderElementRequirements*>(requirements);
  EXPECT_EQ(req->GetID(), kRequirementsID);
  EXPECT_TRUE(req->HasRequirement(0));
  EXPECT_FALSE(req->HasRequirement(1));
  EXPECT_FALSE(req->HasRequirement(-1));
  // The way back: from the requirements part a caller can reach the translation part again.
  EXPECT_EQ(req->GetInterface(kTranslationID), translation);
}

TEST_P(ElementByKind, CloneCarriesBlockValuesAndModuleSettings) {
  MaxRenderElement& e = *element;
  e.SetElementName("renamed");
  e.SetFilterEnabled(TRUE);
  const std::vector<int>& controls = kSettingControls[GetParam()];
  const std::vector<double>& changed = kChangedSettings[GetParam()];
  {
    // The enclosing block closes these rollouts before the element is cloned.
    Rollouts rollouts(e);
    for (std::size_t i = 0; i < controls.size(); ++i) rollouts.set(controls[i], changed[i]);
    // Read back while still open, so a control that refused its value is not mistaken for a fault
    // in cloning. Exact comparison works because the values are whole numbers or multiples of a
    // quarter, which floats hold without rounding.
    EXPECT_EQ(rollouts.values(), changed);
  }

  quorvane::max::HostRemapDir remap;
  ElementPtr copy(static_cast<MaxRenderElement*>(e.Clone(remap)));
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy.get(), &e);
  EXPECT_EQ(copy->ClassID(), e.ClassID());
  EXPECT_STREQ(copy->ElementName(), "renamed");
  EXPECT_TRUE(copy->IsFilterEnabled());
  // The clone needs a block of its own, registered as its reference 0; a shared one would let a
  // change to either element show in both.
  EXPECT_NE(copy->GetParamBlock(0), e.GetParamBlock(0));
  EXPECT_EQ(quorvane::max::RecordedReference(copy.get(), 0), copy->GetParamBlock(0));

  EXPECT_EQ(Rollouts(*copy).values(), changed);

  // The two are independent from here on.
  copy->SetElementName("copy");
  // The new value must differ from the one already set, or independence would not be shown: 1
  // becomes 2, while Curvature's 2 and Thickness's 300 become 1.
  setThroughRollouts(*copy, {{controls[0], changed[0] == 1 ? 2 : 1}});
  EXPECT_STREQ(e.ElementName(), "renamed");
  EXPECT_EQ(Rollouts(e).values(), changed);
}

// Range excludes its end, so the parameters are 0 to 5.
INSTANTIATE_TEST_SUITE_P(Kinds, ElementByKind, ::testing::Range(0, 6), kindTestName);

TEST(ElementLifetime, CreateCloneAndDeleteGiveEveryHeapBlockBack) {
  // Fetched before the count is taken, because its allocation would otherwise look like a block
  // that was never given back.
  RemapDir& remap = NoRemap();  // the host's own, made on first use
  const std::size_t before = MAX_live_blocks();
  for (int kind = 0; kind < 6; ++kind) {
    ElementPtr e = createElement(kind);
    ASSERT_NE(e, nullptr);
    ElementPtr copy(static_cast<MaxRenderElement*>(e->Clone(remap)));
    ASSERT_NE(copy, nullptr);
    // Both elements are still alive here, so this proves that the counter does see their memory.
    // They are deleted at the end of each pass, the copy first.
    EXPECT_GT(MAX_live_blocks(), before);
  }
  EXPECT_EQ(MAX_live_blocks(), before);
}

}  // namespace
