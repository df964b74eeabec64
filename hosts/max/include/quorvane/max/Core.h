// The host's side of the SDK: the concrete parameter block, the remap directory used for
// cloning, and parameter blocks built from descriptions that no plug-in owns (the shader
// instances' blocks, built from a shader declaration).
#pragma once

#include <max.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quorvane::max {

/// Super class of parameter blocks.
inline constexpr SClass_ID kParameterBlock2ClassID = 0x00000082;

/// One parameter of a block description built at run time.
struct BlockParam {
  std::string name;  ///< internal name
  int type = TYPE_INT;
  int tabSize = 0;   ///< initial count of a table
  ParamDefault def;  ///< def.s is ignored: strings start empty
};

/// A description owned by the blocks made from it; keeps the names its ParamDefs point at.
struct OwnedBlockDesc {
  std::vector<std::string> names;
  std::string blockName;
  ParamBlockDesc2 desc;
  OwnedBlockDesc(BlockID id, std::string name, const std::vector<BlockParam>& params);
  OwnedBlockDesc(const OwnedBlockDesc&) = delete;
  OwnedBlockDesc& operator=(const OwnedBlockDesc&) = delete;
};

/// The host's parameter block: one list of values per parameter, typed by its ParamDef.
/// A reference target of the host's reference system: it goes when its last dependent lets go.
class ParamBlock2 : public IParamBlock2 {
 public:
  /// A block of a plug-in's description (not owned) for `owner`.
  ParamBlock2(ParamBlockDesc2* desc, ReferenceMaker* owner);
  /// A block of a run-time description, shared with its clones.
  explicit ParamBlock2(std::shared_ptr<OwnedBlockDesc> desc);
  ~ParamBlock2() override;

  // Animatable / ReferenceMaker / ReferenceTarget
  SClass_ID SuperClassID() override { return kParameterBlock2ClassID; }
  Class_ID ClassID() override { return Class_ID(kParameterBlock2ClassID, 0); }
  void GetClassName(MSTR& s) override { s = "ParamBlock2"; }
  RefResult NotifyRefChanged(const Interval&, ReferenceTarget*, PartID&, RefMessage, BOOL) override {
    return REF_SUCCEED;
  }
  ReferenceTarget* Clone(RemapDir& remap) override;
  /// Every parameter's values, one chunk per parameter (paramblock.cpp).
  IOResult Save(ISave* isave) override;
  /// Values of the parameters this block's description has; a parameter the description does
  /// not have, or has with another type, is skipped. IO_ERROR on a damaged or short chunk.
  IOResult Load(ILoad* iload) override;

  // IParamBlock2
  BlockID ID() override { return desc_->ID; }
  ParamBlockDesc2* GetDesc() override { return desc_; }
  int NumParams() override { return desc_->Count(); }
  ParamID IndextoID(int index) override { return desc_->IndextoID(index); }
  int IDtoIndex(ParamID id) override { return desc_->IDtoIndex(id); }
  ParamDef& GetParamDef(ParamID id) override;
  MSTR GetLocalName() override;
  int Count(ParamID id) override;
  int SetCount(ParamID id, int n) override;

  BOOL SetValue(ParamID id, TimeValue t, int v, int tabIndex = 0) override;
  BOOL SetValue(ParamID id, TimeValue t, float v, int tabIndex = 0) override;
  BOOL SetValue(ParamID id, TimeValue t, const Point3& v, int tabIndex = 0) override;
  BOOL SetValue(ParamID id, TimeValue t, const MCHAR* v, int tabIndex = 0) override;
  BOOL SetValue(ParamID id, TimeValue t, PBBitmap* v, int tabIndex = 0) override;

  BOOL GetValue(ParamID id, TimeValue t, int& v, Interval& ivalid, int tabIndex = 0) override;
  BOOL GetValue(ParamID id, TimeValue t, float& v, Interval& ivalid, int tabIndex = 0) override;
  BOOL GetValue(ParamID id, TimeValue t, Point3& v, Interval& ivalid, int tabIndex = 0) override;
  BOOL GetValue(ParamID id, TimeValue t, const MCHAR*& v, Interval& ivalid, int tabIndex = 0) override;
  BOOL GetValue(ParamID id, TimeValue t, PBBitmap*& v, Interval& ivalid, int tabIndex = 0) override;

  ReferenceMaker* Owner() const { return owner_; }

 private:
  struct Value {
    int i = 0;
    float f = 0.0f;
    Point3 p;
    std::string s;
    std::unique_ptr<PBBitmap> bitmap;
  };
  ParamBlock2(const ParamBlock2& from);
  void initValues();
  Value defaultValue(const ParamDef& def) const;
  /// The value at (id, tabIndex) when the parameter's base type is one of `types`, else null.
  Value* slot(ParamID id, int tabIndex, std::initializer_list<int> types);

  ParamBlockDesc2* desc_;
  std::shared_ptr<OwnedBlockDesc> owned_;
  ReferenceMaker* owner_ = nullptr;
  std::vector<std::vector<Value>> values_;  ///< by parameter index
};

/// A block of a run-time description: parameter IDs are the indices of `params`.
ParamBlock2* CreateParameterBlockFromParams(BlockID id, const std::string& name,
                                            const std::vector<BlockParam>& params);

/// The remap directory of one cloning operation: every target is cloned once, and a target
/// reached twice maps to the same clone.
class HostRemapDir : public RemapDir {
 public:
  ReferenceTarget* CloneRef(ReferenceTarget* from) override;
  ReferenceTarget* FindMapping(ReferenceTarget* from) override;
  void AddEntry(ReferenceTarget* from, ReferenceTarget* to) override;

 private:
  std::map<ReferenceTarget*, ReferenceTarget*> map_;
};

/// Reference `which` of `maker` as the host's reference system records it; null when unset.
ReferenceTarget* RecordedReference(ReferenceMaker* maker, int which);

}  // namespace quorvane::max
