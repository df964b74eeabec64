// The SDK runtime: parameter blocks from static descriptions and from run-time declared, the
// reference system's bookkeeping and deletion, cloning through a remap, and the counted heap.
#include <gtest/gtest.h>
#include <max.h>
#include <quorvane/max/Core.h>

#include <memory>

namespace {

using quorvane::max::BlockParam;
using quorvane::max::CreateParameterBlockFromParams;
using quorvane::max::HostRemapDir;
using quorvane::max::ParamBlock2;
using quorvane::max::RecordedReference;

/// A plain reference target that counts its own deletions.
class CountedTarget : public ReferenceTarget {
 public:
  // The counter belongs to the test and has to outlive the target, because the destructor writes
  // through this pointer.
  explicit CountedTarget(int* deleted) : deleted_(deleted) {}
  ~CountedTarget() override { ++*deleted_; }
  SClass_ID SuperClassID() override { return 0x1234; }
  RefResult NotifyRefChanged(const Interval&, ReferenceTarget*, PartID&, RefMessage, BOOL) override {
    return REF_SUCCEED;
  }
  // The remap is ignored and each call makes a new object, so any sharing of clones has to come
  // from the caller. The copy reports its deletion to the same counter, while clones goes up only
  // on the object that was copied.
  ReferenceTarget* Clone(RemapDir&) override {
    ++clones;
    return new CountedTarget(deleted_);
  }
  int clones = 0;

 private:
  int* deleted_;
};

/// A maker with two slots that mirrors what the host hands it through SetReference.
class TwoSlotMaker : public ReferenceTarget {
 public:
  SClass_ID SuperClassID() override { return 0x4321; }
  int NumRefs() override { return 2; }
  ReferenceTarget* GetReference(int i) override { return i >= 0 && i < 2 ? slots[i] : nullptr; }
  // Stores the pointer and nothing more; keeping the dependents and deleting targets is left to
  // ReplaceReference and the host's other calls. An index other than 0 or 1 is ignored, just as
  // GetReference answers it with null.
  void SetReference(int i, ReferenceTarget* t) override {
    if (i >= 0 && i < 2) slots[i] = t;
  }
  RefResult NotifyRefChanged(const Interval&, ReferenceTarget*, PartID&, RefMessage, BOOL) override {
    return REF_SUCCEED;
  }
  ReferenceTarget* slots[2] = {nullptr, nullptr};
};

// A class description for ParamBlockDesc2 objects to register with. Create can give null because
// the tests make their blocks and makers directly.
class ElementLikeDesc : public ClassDesc2 {
 public:
  int IsPublic() override { return TRUE; }
  void* Create(BOOL) override { return nullptr; }
  const MCHAR* ClassName() override { return "Element"; }
  SClass_ID SuperClassID() override { return RENDER_ELEMENT_CLASS_ID; }
  Class_ID ClassID() override { return Class_ID(1, 2); }
  const MCHAR* Category() override { return ""; }
};

TEST(MaxHeap, CountsBlocksThatAreOut) {
  // Blocks may already be out at this point, so the counts are relative: up 2 after both requests,
  // up 1 after the first free, and back here after the last.
  std::size_t before = MAX_live_blocks();
  void* a = MAX_malloc(16);
  void* b = MAX_malloc(0);  // a zero-size request still gives a block of its own
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(MAX_live_blocks(), before + 2);
  MAX_free(a);
  MAX_free(nullptr);  // no block, no change
  EXPECT_EQ(MAX_live_blocks(), before + 1);
  MAX_free(b);
  EXPECT_EQ(MAX_live_blocks(), before);
}

TEST(ParamBlockDescription, RegistersWithItsClassAndAnswersByIdAndIndex) {
  ElementLikeDesc cd;
  {
    // The inner scope ends the description before its class, so that the unregistering can be seen
    // from outside. The ids 10 and 20 are unlike the indexes 0 and 1, so a mix-up of the two would
    // show.
    ParamBlockDesc2 desc(
        7, "Block", 0, &cd, P_AUTO_CONSTRUCT, 0, {},
        {{10, "first", TYPE_INT, 0, 0, {3}, 0}, {20, "second", TYPE_FLOAT_TAB, 0, 0, {0, 1.5f}, 2}});
    ASSERT_EQ(cd.NumParamBlockDescs(), 1);
    EXPECT_EQ(cd.GetParamBlockDescByID(7), &desc);
    EXPECT_EQ(cd.GetParamBlockDescByID(8), nullptr);
    EXPECT_EQ(desc.Count(), 2);
    EXPECT_EQ(desc.IDtoIndex(20), 1);
    EXPECT_EQ(desc.IDtoIndex(30), -1);
    EXPECT_EQ(desc.IndextoID(0), 10);
    EXPECT_EQ(desc.IndextoID(2), -1);
    EXPECT_STREQ(desc.GetParamDef(20).int_name, "second");
    // An unknown id is answered with a definition whose name is null, so a caller has to look at
    // int_name before using it as text.
    EXPECT_EQ(desc.GetParamDef(99).int_name, nullptr);
  }
  // A description that goes unregisters itself.
  EXPECT_EQ(cd.NumParamBlockDescs(), 0);
}

TEST(ParamBlock, DefaultsTypesAndTablesFollowTheDescription) {
  // The class is declared before the description because locals go in reverse order: the
  // description unregisters while its class is still there.
  ElementLikeDesc cd;
  // A default holds the whole number, then the float, then the text, which is why 2.5 follows one
  // 0 and "start" follows two. The last number of an entry is a table's starting length, so counts
  // begins as two entries of 9.
  ParamBlockDesc2 desc(0, "Block", 0, &cd, P_AUTO_CONSTRUCT, 0, {},
                       {{0, "enabledOn", TYPE_BOOL, 0, 0, {1}, 0},
                        {1, "scale", TYPE_FLOAT, 0, 0, {0, 2.5f}, 0},
                        {2, "elementName", TYPE_STRING, 0, 0, {0, 0, "start"}, 0},
                        {3, "bitmap", TYPE_BITMAP, 0, 0, {}, 0},
                        {4, "counts", TYPE_INT_TAB, 0, 0, {9}, 2},
                        {5, "where", TYPE_POINT3, 0, 0, {}, 0}});
  IParamBlock2* pb = CreateParameterBlock2(&desc, nullptr);
  ASSERT_NE(pb, nullptr);
  EXPECT_EQ(pb->NumParams(), 6);
  EXPECT_EQ(pb->GetDesc(), &desc);
  EXPECT_EQ(pb->GetInt(0), 1);
  EXPECT_FLOAT_EQ(pb->GetFloat(1), 2.5f);
  EXPECT_STREQ(pb->GetStr(2), "start");
  Interval valid = FOREVER;
  // Starts as a non-null value that must not be followed, so finding null afterwards proves that
  // GetValue wrote to it.
  PBBitmap* bitmap = reinterpret_cast<PBBitmap*>(1);
  EXPECT_TRUE(pb->GetValue(3, 0, bitmap, valid));
  EXPECT_EQ(bitmap, nullptr);
  EXPECT_EQ(pb->Count(4), 2);
  EXPECT_EQ(pb->GetInt(4, 0, 1), 9);
  EXPECT_EQ(pb->Count(0), 1);
  EXPECT_EQ(pb->Count(42), 0);

  // Tables grow with defaults and shrink; plain parameters keep a count of 1.
  EXPECT_EQ(pb->SetCount(4, 5), 5);
  // Entry 4 is the last of the five, added by the growth, and it holds the default 9 like the
  // first two.
  EXPECT_EQ(pb->GetInt(4, 0, 4), 9);
  EXPECT_EQ(pb->SetCount(4, 1), 1);
  EXPECT_EQ(pb->SetCount(0, 5), 1);
  // SetCount answers with the count now in force, so a refused length shows as the old one: still
  // 1 from the shrink above.
  EXPECT_EQ(pb->SetCount(4, -1), 1);

  // Values of the wrong type, of an unknown parameter or outside a table are refused.
  int i = 0;
  float f = 0;
  EXPECT_FALSE(pb->SetValue(1, 0, 3));
  EXPECT_FALSE(pb->SetValue(0, 0, 1.0f));
  // The table was cut to one entry above, which puts index 1 just past its end.
  EXPECT_FALSE(pb->SetValue(4, 0, 1, 1));
  EXPECT_FALSE(pb->SetValue(42, 0, 1));
  EXPECT_FALSE(pb->GetValue(2, 0, i, valid));
  EXPECT_FALSE(pb->GetValue(0, 0, f, valid));
  EXPECT_FALSE(pb->GetValue(4, 0, i, valid, -1));

  // Values of every kind go in and come back.
  EXPECT_TRUE(pb->SetValue(0, 0, 0));
  EXPECT_TRUE(pb->SetValue(1, 0, -4.0f));
  EXPECT_TRUE(pb->SetValue(2, 0, "renamed"));
  // The cast picks the text overload, since a bare nullptr would fit a bitmap pointer as well. The
  // null is stored as empty text, so GetStr gives "" and not null.
  EXPECT_TRUE(pb->SetValue(2, 0, static_cast<const MCHAR*>(nullptr)));
  EXPECT_STREQ(pb->GetStr(2), "");
  EXPECT_TRUE(pb->SetValue(5, 0, Point3(1, 2, 3)));
  Point3 p;
  EXPECT_TRUE(pb->GetValue(5, 0, p, valid));
  EXPECT_EQ(p.y, 2.0f);
  EXPECT_EQ(pb->GetInt(0), 0);
  EXPECT_FLOAT_EQ(pb->GetFloat(1), -4.0f);
  // The interval was passed through all the reads above and is still the one it started as, so
  // none of them narrowed it.
  EXPECT_EQ(valid, FOREVER);

  // The block keeps its own copy of a bitmap.
  {
    // This bitmap is gone before the value is read back; a block that kept only the pointer would
    // then hand out a dead object.
    PBBitmap mine;
    mine.fileName = "out.exr";
    EXPECT_TRUE(pb->SetValue(3, 0, &mine));
  }
  EXPECT_TRUE(pb->GetValue(3, 0, bitmap, valid));
  ASSERT_NE(bitmap, nullptr);
  EXPECT_STREQ(bitmap->fileName, "out.exr");
  EXPECT_TRUE(pb->SetValue(3, 0, static_cast<PBBitmap*>(nullptr)));
  EXPECT_TRUE(pb->GetValue(3, 0, bitmap, valid));
  EXPECT_EQ(bitmap, nullptr);
  // No maker refers to this block, so nothing else would delete it.
  pb->DeleteThis();
}

TEST(ParamBlock, FromRunTimeParamsNamesParametersAsDeclaredAndStartsTablesEmpty) {
  std::vector<BlockParam> declared = {{"module", TYPE_INT, 0, {}},
                                      {"i_data", TYPE_INT_TAB, 0, {}},
                                      {"f_data", TYPE_FLOAT_TAB, 0, {}},
                                      {"b_data", TYPE_BOOL_TAB, 0, {}},
                                      {"c_data", TYPE_POINT3_TAB, 0, {}}};
  // The declarations carry no ids, so the loop goes from index to id to definition. The calls
  // further down pass the position as the id: 1 for i_data, 3 for b_data, 4 for c_data.
  ParamBlock2* pb = CreateParameterBlockFromParams(0, "TestShader", declared);
  ASSERT_NE(pb, nullptr);
  ASSERT_EQ(pb->NumParams(), 5);
  for (int i = 0; i < pb->NumParams(); ++i) {
    ParamID id = pb->IndextoID(i);
    EXPECT_EQ(pb->GetParamDef(id).int_name, declared[static_cast<std::size_t>(i)].name) << i;
    EXPECT_EQ(pb->GetParamDef(id).type, declared[static_cast<std::size_t>(i)].type) << i;
  }
  EXPECT_EQ(pb->Count(1), 0);
  EXPECT_EQ(pb->SetCount(1, 50), 50);
  // Entry j holds 3 * j, so every entry differs: entry 49 reads 147 here, and entry 10 reads 30
  // from the clone later.
  for (int j = 0; j < 50; ++j) EXPECT_TRUE(pb->SetValue(1, 0, j * 3, j));
  EXPECT_EQ(pb->GetInt(1, 0, 49), 147);
  EXPECT_EQ(pb->SetCount(3, 2), 2);
  EXPECT_TRUE(pb->SetValue(3, 0, 1, 1));  // booleans take integers
  EXPECT_EQ(pb->GetInt(3, 0, 1), 1);
  EXPECT_EQ(pb->SetCount(4, 50), 50);
  EXPECT_STREQ(pb->GetLocalName(), "TestShader");

  // A clone is a copy that lives on its own, sharing the description.
  ReferenceTarget* copy = pb->Clone(NoRemap());
  ASSERT_NE(copy, nullptr);
  auto* clone = static_cast<IParamBlock2*>(copy);
  // The original goes first, so the reads below would fail if the clone borrowed its values or if
  // the description went with it.
  pb->DeleteThis();
  EXPECT_EQ(clone->Count(1), 50);
  EXPECT_EQ(clone->GetInt(1, 0, 10), 30);
  EXPECT_STREQ(clone->GetParamDef(clone->IndextoID(2)).int_name, "f_data");
  clone->DeleteThis();
}

TEST(ReferenceSystem, ReplaceReferenceMovesDependentsAndDeletesTheLastLetGo) {
  int deleted = 0;
  // The maker and the targets come from new because the reference system deletes them itself;
  // objects on the stack would not survive that.
  auto* maker = new TwoSlotMaker;
  auto* a = new CountedTarget(&deleted);
  auto* b = new CountedTarget(&deleted);

  EXPECT_EQ(maker->ReplaceReference(0, a), REF_SUCCEED);
  EXPECT_EQ(maker->slots[0], a);
  EXPECT_EQ(RecordedReference(maker, 0), a);
  ASSERT_EQ(a->Dependents().size(), 1u);
  EXPECT_EQ(a->Dependents()[0], maker);

  // The same target again changes nothing; moving it to the other slot keeps it alive.
  maker->ReplaceReference(0, a);
  EXPECT_EQ(a->Dependents().size(), 1u);
  maker->ReplaceReference(1, a);
  // Dependents has one entry per reference, not per maker, so the same maker is listed twice while
  // both slots hold a.
  EXPECT_EQ(a->Dependents().size(), 2u);
  maker->ReplaceReference(0, b);
  EXPECT_EQ(deleted, 0);
  EXPECT_EQ(a->Dependents().size(), 1u);

  // a loses its last dependent and is deleted; keepOld keeps b alive.
  maker->ReplaceReference(1, nullptr);
  EXPECT_EQ(deleted, 1);
  EXPECT_EQ(maker->slots[1], nullptr);
  // With keepOld set, b stays alive without dependents. It is then the caller's to delete or, as
  // below, to put back into a slot.
  maker->ReplaceReference(0, nullptr, TRUE);
  EXPECT_EQ(deleted, 1);
  EXPECT_TRUE(b->Dependents().empty());

  // A maker that goes drops its references.
  maker->ReplaceReference(0, b);
  // Slot 0 holds the only reference to b, so deleting the maker takes b along: a and b make 2.
  maker->DeleteThis();
  EXPECT_EQ(deleted, 2);
}

TEST(ReferenceSystem, DeleteAllRefsAndATargetDeletedUnderItsMaker) {
  int deleted = 0;
  auto* maker = new TwoSlotMaker;
  auto* a = new CountedTarget(&deleted);
  auto* b = new CountedTarget(&deleted);
  maker->ReplaceReference(0, a);
  maker->ReplaceReference(1, b);
  // Each target has this maker as its only dependent, so both are deleted. The maker itself stays
  // and takes a new reference below.
  EXPECT_EQ(maker->DeleteAllRefs(), REF_SUCCEED);
  EXPECT_EQ(deleted, 2);
  EXPECT_EQ(maker->slots[0], nullptr);
  EXPECT_EQ(maker->slots[1], nullptr);

  // A target deleted while still held leaves its maker's slot empty, not dangling.
  auto* c = new CountedTarget(&deleted);
  maker->ReplaceReference(0, c);
  // The deletion goes around the maker, so the host has to clear both the slot and its own record.
  // Otherwise deleting the maker below would let go of an object that no longer exists.
  c->DeleteThis();
  EXPECT_EQ(maker->slots[0], nullptr);
  EXPECT_EQ(RecordedReference(maker, 0), nullptr);
  maker->DeleteThis();
  EXPECT_EQ(deleted, 3);
}

TEST(ReferenceSystem, AutoParamBlocksAreOwnedThroughTheReference) {
  ElementLikeDesc cd;
  ParamBlockDesc2 autoDesc(0, "Auto", 0, &cd, P_AUTO_CONSTRUCT, 1, {},
                           {{0, "enabledOn", TYPE_BOOL, 0, 0, {1}, 0}});
  ParamBlockDesc2 manualDesc(1, "Manual", 0, &cd, 0, 0, {}, {{0, "x", TYPE_INT, 0, 0, {}, 0}});
  // Taken after the descriptions are built, so whatever they hold is already counted and only what
  // follows can change the number.
  std::size_t before = MAX_live_blocks();
  auto* maker = new TwoSlotMaker;
  cd.MakeAutoParamBlocks(maker);
  // Slot 0 is the reference number of manualDesc, which lacks P_AUTO_CONSTRUCT; autoDesc names
  // slot 1.
  EXPECT_EQ(maker->slots[0], nullptr);  // not automatic
  ASSERT_NE(maker->slots[1], nullptr);
  auto* block = static_cast<IParamBlock2*>(maker->slots[1]);
  EXPECT_EQ(block->GetDesc(), &autoDesc);
  EXPECT_EQ(block->GetInt(0), 1);
  // The block's only dependent is the maker, so it goes too. Deleting it here by hand as well
  // would delete it twice.
  maker->DeleteThis();
  EXPECT_EQ(MAX_live_blocks(), before);
}

TEST(Remap, EveryTargetIsClonedOnceAndSharedAfterwards) {
  int deleted = 0;
  auto* a = new CountedTarget(&deleted);
  HostRemapDir remap;
  EXPECT_EQ(remap.CloneRef(nullptr), nullptr);
  ReferenceTarget* first = remap.CloneRef(a);
  ReferenceTarget* second = remap.CloneRef(a);
  EXPECT_NE(first, a);
  EXPECT_EQ(first, second);
  // The count is kept on a, so 1 after two requests shows that the second was answered from the
  // directory.
  EXPECT_EQ(a->clones, 1);
  EXPECT_EQ(remap.FindMapping(a), first);
  // The default directory remembers nothing.
  ReferenceTarget* third = NoRemap().CloneRef(a);
  EXPECT_NE(third, first);
  EXPECT_EQ(NoRemap().FindMapping(a), nullptr);
  a->DeleteThis();
  first->DeleteThis();
  third->DeleteThis();
  // Three objects were made: a, the shared clone and the third. Since second is the same object as
  // first, it must not be deleted again.
  EXPECT_EQ(deleted, 3);
}

}  // namespace
