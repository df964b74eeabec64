// What the six render elements share: the parameter block (reference 0) with the values that
// the render-element list edits, the pass module's life at render time, the scanline value,
// and the element's translation into a mental ray shader instance.
#pragma once

#include <max.h>

#include "ElementKinds.h"
#include "SharedModule.h"

/// Parameters of an element's block.
enum ElementParamID : ParamID {
  kEnabledOn = 0,
  kFilterOn = 1,
  kElementName = 2,
  kBitmap = 3,
};

/// Identifier of the element's parameter block.
inline constexpr BlockID kElementBlockID = 0;
/// The block's two rollouts.
inline constexpr MapID kElementRolloutMap = 0;
inline constexpr MapID kSettingsRolloutMap = 1;

/// The class descriptor of a kind 1 to 6; lives as long as the library.
ClassDesc2& elementClassDesc(ModuleKind kind);

class BaseRenderElement : public MaxRenderElement, public imrShaderTranslation {
 public:
  ~BaseRenderElement() override;

  // InterfaceServer / Animatable
  BaseInterface* GetInterface(Interface_ID id) override;
  void* GetInterface(ULONG id) override;
  void DeleteThis() override;
  void GetClassName(MSTR& s) override;
  SClass_ID SuperClassID() override;
  Class_ID ClassID() override;
  int NumSubs() override;
  Animatable* SubAnim(int i) override;
  MSTR SubAnimName(int i) override;
  int RenderBegin(TimeValue t, ULONG flags = 0) override;
  int NumParamBlocks() override;
  IParamBlock2* GetParamBlock(int i) override;
  IParamBlock2* GetParamBlockByID(BlockID id) override;

  // ReferenceMaker
  int NumRefs() override;
  ReferenceTarget* GetReference(int i) override;
  void SetReference(int i, ReferenceTarget* target) override;
  /// The pass module's settings as chunks of the element (ElementPersistence.cpp).
  IOResult Save(ISave* isave) override;
  IOResult Load(ILoad* iload) override;
  RefResult NotifyRefChanged(const Interval& changeInt, ReferenceTarget* hTarget, PartID& partID,
                             RefMessage message, BOOL propagate) override;

  // SpecialFX
  MSTR GetName() override;
  void Update(TimeValue t, Interval& valid) override;
  IRenderElementParamDlg* CreateParamDialog(IRendParams* ip) override;

  // IRenderElement
  void SetEnabled(BOOL enabled) override;
  BOOL IsEnabled() const override;
  void SetFilterEnabled(BOOL filterEnabled) override;
  BOOL IsFilterEnabled() const override;
  BOOL BlendOnMultipass() const override;
  BOOL AtmosphereApplied() const override;
  BOOL ShadowsApplied() const override;
  void SetElementName(const MCHAR* newName) override;
  const MCHAR* ElementName() const override;
  void SetPBBitmap(PBBitmap*& pPBBitmap) const override;
  void GetPBBitmap(PBBitmap*& pPBBitmap) const override;

  // MaxRenderElement
  void Update(TimeValue timeValue) override;
  void PostIllum(ShadeContext& sc, IllumParams& ip) override;
  void PostAtmosphere(ShadeContext& sc, float z, float prevZ) override;

  // imrShaderTranslation
  imrShader* GetMRShader(imrShaderCreation& shaderCreation) override;
  void ReleaseMRShader() override;
  bool NeedsAutomaticParamBlock2Translation() override;
  void TranslateParameters(imrTranslation& translationInterface, imrShader* shader, TimeValue t,
                           Interval& valid) override;
  void GetAdditionalReferenceDependencies(imrAdditionalDependencyTable& refTargets) override;

  const ElementKindInfo& kindInfo() const { return kind_; }
  /// The element's own pass module.
  virtual SharedModuleBase& passModuleBase() = 0;

 protected:
  explicit BaseRenderElement(const ElementKindInfo& kind);
  /// Second half of construction, run once the concrete class's module exists: the class
  /// descriptor makes the parameter block, and the element takes its display name.
  void makeParamBlock();

 private:
  /// The colour of a sample with a shader; false when the kind cannot compute one there.
  bool scanlineColor(ShadeContext& sc, AColor& out);

  const ElementKindInfo& kind_;
  IParamBlock2* paramBlock = nullptr;  ///< reference 0, owned by the host's reference system
  bool settingsPacked = false;         ///< result of the last packing at render start
};

/// One kind of element: holds its module by value and knows how to make another of itself.
template <class Element, class Module, ModuleKind Kind>
class RenderElementOf : public BaseRenderElement {
 public:
  RenderElementOf() : BaseRenderElement(elementKindInfo(Kind)) { makeParamBlock(); }

  SharedModuleBase& passModuleBase() override { return passModule; }

  ReferenceTarget* Clone(RemapDir& remap) override {
    Element* copy = nullptr;
    try {
      copy = new (std::nothrow) Element();
      if (copy == nullptr) return nullptr;
      // The copy carries the user's settings, not its kind's defaults.
      copy->passModule = passModule;
      copy->ReplaceReference(0, remap.CloneRef(GetReference(0)));
      BaseClone(this, copy, remap);
      return copy;
    } catch (...) {
      if (copy != nullptr) copy->DeleteThis();
      return nullptr;
    }
  }

 protected:
  Module passModule;
};
