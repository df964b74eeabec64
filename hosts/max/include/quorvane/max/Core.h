// The host's side of the SDK: the concrete parameter block, the remap directory used for
// cloning, and parameter blocks built from descriptions that no plug-in owns (the shader
// instances' blocks, built from a shader declaration).
#pragma once

#include <max.h>

#include <map>
#include <memory>
#include <optional>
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
  ReferenceMaker* GetOwner() override;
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

// ---------------------------------------------------------------------------
// Rollouts

/// The render dialog's panel as the host offers it to CreateParamDialog.
class HostRendParams : public IRendParams {
 public:
  explicit HostRendParams(HWND panel = nullptr, TimeValue time = 0) : panel_(panel), time_(time) {}
  TimeValue GetTime() override { return time_; }
  HWND GetPanel() override { return panel_; }

 private:
  HWND panel_;
  TimeValue time_;
};

/// One open rollout: a parameter map on a block, its dialog and the user procedure that
/// receives the dialog's messages.
class HostParamMap2 : public IParamMap2 {
 public:
  /// Opens the rollout from dialog template `ui.dialogTemplate` of `module`; IsOpen tells
  /// whether the dialog was made.
  HostParamMap2(IParamBlock2* block, const ParamBlockDesc2::AutoUI& ui, HINSTANCE module, HWND parent,
                TimeValue time, std::string title);
  ~HostParamMap2() override;
  HostParamMap2(const HostParamMap2&) = delete;
  HostParamMap2& operator=(const HostParamMap2&) = delete;

  IParamBlock2* GetParamBlock() override { return block_; }
  HWND GetHWnd() override { return hwnd_; }
  MapID GetMapID() override { return ui_.mapID; }
  void SetUserDlgProc(ParamMap2UserDlgProc* proc = nullptr) override { ui_.dlgProc = proc; }
  ParamMap2UserDlgProc* GetUserDlgProc() override { return ui_.dlgProc; }
  void Invalidate() override;

  bool IsOpen() const { return hwnd_ != nullptr; }
  int DialogTemplate() const { return ui_.dialogTemplate; }
  const std::string& Title() const { return title_; }
  /// Closes the dialog (the user procedure sees WM_DESTROY).
  void Close();

 private:
  static INT_PTR CALLBACK dialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

  IParamBlock2* block_;
  ParamBlockDesc2::AutoUI ui_;
  TimeValue time_;
  std::string title_;
  HWND hwnd_ = nullptr;
};

/// The rollouts of one render element, in the order they opened.
class HostRenderElementParamDlg : public IRenderElementParamDlg {
 public:
  explicit HostRenderElementParamDlg(ReferenceTarget* thing) : thing_(thing) {}
  ~HostRenderElementParamDlg() override;

  Class_ID ClassID() override { return thing_ != nullptr ? thing_->ClassID() : Class_ID(); }
  void SetThing(ReferenceTarget* m) override { thing_ = m; }
  ReferenceTarget* GetThing() override { return thing_; }
  void SetTime(TimeValue t) override { (void)t; }
  void ReloadDialog() override;
  void DeleteThis() override { delete this; }

  std::vector<std::unique_ptr<HostParamMap2>>& Maps() { return maps_; }
  /// Dialog templates of rollouts that could not be opened.
  std::vector<int>& Failed() { return failed_; }

 private:
  ReferenceTarget* thing_;
  std::vector<std::unique_ptr<HostParamMap2>> maps_;
  std::vector<int> failed_;
};

/// Plays a user typing `text` into a CustEdit and pressing Return: the text is entered, a
/// linked spinner takes the value (and notifies its dialog), and the edit reports the entry.
/// False when `edit` is not a CustEdit.
bool TypeIntoCustEdit(HWND edit, const std::string& text);

/// Plays a user's change of control `id` of an open rollout to `value`: a drop-down list
/// gets entry `value` picked (CBN_SELCHANGE), a check box is clicked when it does not show
/// the state already (BN_CLICKED), a CustEdit gets the number typed and Return pressed, a
/// spinner is turned to the value. False when there is no such control or it takes no value.
bool SetControlAsUser(HWND dialog, int id, double value);
/// Plays a user's click on control `id` (BM_CLICK). False when there is no such control.
bool ClickAsUser(HWND dialog, int id);
/// What control `id` shows: a list's selected entry (-1 for none), a check box's state (0 or
/// 1), the value of a spinner or of the spinner linked to a CustEdit. False when it shows none.
bool ControlValue(HWND dialog, int id, double& value);

}  // namespace quorvane::max
