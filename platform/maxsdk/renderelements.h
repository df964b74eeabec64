// Render elements: extra output images of a render.
#pragma once

#include "iparamb2.h"
#include "iparamm2.h"
#include "shadectx.h"

/// Something that takes part in rendering with a name and a set of parameters.
class SpecialFX : public ReferenceTarget {
 public:
  MSTR name;

  SClass_ID SuperClassID() override = 0;
  virtual MSTR GetName() { return MSTR(); }
  virtual void Update(TimeValue t, Interval& valid) {
    (void)t;
    (void)valid;
  }
  /// Opens the object's rollouts in the render dialog; null when it has none.
  virtual IRenderElementParamDlg* CreateParamDialog(IRendParams* ip) {
    (void)ip;
    return nullptr;
  }
};

/// The interface of every render element.
class IRenderElement : public SpecialFX {
 public:
  virtual void SetEnabled(BOOL enabled) = 0;
  virtual BOOL IsEnabled() const = 0;
  virtual void SetFilterEnabled(BOOL filterEnabled) = 0;
  virtual BOOL IsFilterEnabled() const = 0;
  virtual BOOL BlendOnMultipass() const = 0;
  virtual BOOL AtmosphereApplied() const = 0;
  virtual BOOL ShadowsApplied() const = 0;
  virtual void SetElementName(const MCHAR* newName) = 0;
  virtual const MCHAR* ElementName() const = 0;
  virtual void SetPBBitmap(PBBitmap*& pPBBitmap) const = 0;
  virtual void GetPBBitmap(PBBitmap*& pPBBitmap) const = 0;
};

/// A render element that the scanline renderer fills sample by sample.
class MaxRenderElement : public IRenderElement {
 public:
  /// Slot of this element in a shade output; set by the renderer.
  int mShadeOutputIndex = 0;

  int ShadeOutputIndex() const { return mShadeOutputIndex; }
  void SetShadeOutputIndex(int index) { mShadeOutputIndex = index; }

  using SpecialFX::Update;
  virtual void Update(TimeValue timeValue) { (void)timeValue; }
  virtual void PostIllum(ShadeContext& sc, IllumParams& ip) = 0;
  virtual void PostAtmosphere(ShadeContext& sc, float z, float prevZ) = 0;
};

/// Identifier of the requirements interface of a render element.
#define IRENDERELEMENTREQUIREMENTS_INTERFACE_ID Interface_ID(0x1804343c, 0x614c2fdf)

/// What a render element needs of the renderer beyond the usual.
class IRenderElementRequirements : public BaseInterface {
 public:
  /// Requirement 0: the renderer must compute motion (velocity) for every sample.
  enum Requirement { kVelocity = 0 };
  Interface_ID GetID() override { return IRENDERELEMENTREQUIREMENTS_INTERFACE_ID; }
  virtual bool HasRequirement(int requirement) = 0;
};
