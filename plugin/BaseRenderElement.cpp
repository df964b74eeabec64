/*
 * Carries the behaviour that render elements share, serving two renderers from one object. For
 * scanline, RenderBegin packs the settings into the module and PostIllum then turns each shaded
 * sample into a colour. For mental ray, GetMRShader creates a shader instance and
 * TranslateParameters fills it from the same module. The kind record supplies identifiers, names
 * and fixed colours, while the parameter block holds the user's values. The block must exist
 * before the enable, filter, name or bitmap accessors are called, because they use it without a
 * null check.
 */
#include "BaseRenderElement.h"

#include <cmath>

#include "ShaderName.h"
#include "ShaderParameters.h"

BaseRenderElement::BaseRenderElement(const ElementKindInfo& kind) : kind_(kind) {}

BaseRenderElement::~BaseRenderElement() = default;

void BaseRenderElement::makeParamBlock() {
  // The descriptor hands the new block back through SetReference(0, ...).
  elementClassDesc(kind_.kind).MakeAutoParamBlocks(this);
  // Has to follow block creation, since the name is stored in the block.
  SetElementName(kind_.displayName);
}

// ---------------------------------------------------------------------------
// InterfaceServer / Animatable

BaseInterface* BaseRenderElement::GetInterface(Interface_ID id) {
  if (id == IMRSHADERTRANSLATION_INTERFACE_ID) return static_cast<imrShaderTranslation*>(this);
  return MaxRenderElement::GetInterface(id);
}

void* BaseRenderElement::GetInterface(ULONG id) {
  // The result travels as a void pointer, so the cast decides which base subobject's address the
  // caller receives.
  if (id == IREND_ELEM_INTERFACE) return static_cast<MaxRenderElement*>(this);
  return MaxRenderElement::GetInterface(id);
}

void BaseRenderElement::DeleteThis() {
  delete this;
}

void BaseRenderElement::GetClassName(MSTR& s) {
  s = GetName();
}

SClass_ID BaseRenderElement::SuperClassID() {
  return RENDER_ELEMENT_CLASS_ID;
}

Class_ID BaseRenderElement::ClassID() {
  return kind_.classId;
}

int BaseRenderElement::NumSubs() {
  return 1;
}

Animatable* BaseRenderElement::SubAnim(int i) {
  return i == 0 ? paramBlock : nullptr;
}

MSTR BaseRenderElement::SubAnimName(int i) {
  return i == 0 ? MSTR("Parameters") : MSTR("");
}

// Packs the settings ahead of sampling. An exception from packing stops here and becomes a cleared
// flag; the return value is still 1, and PostIllum then writes opaque black for every sample.
int BaseRenderElement::RenderBegin(TimeValue t, ULONG /*flags*/) {
  Interval valid = FOREVER;
  Update(t, valid);
  try {
    settingsPacked = passModuleBase().packSettings();
  } catch (...) {
    settingsPacked = false;
  }
  return 1;
}

int BaseRenderElement::NumParamBlocks() {
  return 1;
}

// The index is ignored, so any value yields the one block.
IParamBlock2* BaseRenderElement::GetParamBlock(int /*i*/) {
  return paramBlock;
}

IParamBlock2* BaseRenderElement::GetParamBlockByID(BlockID id) {
  return paramBlock != nullptr && paramBlock->ID() == id ? paramBlock : nullptr;
}

// ---------------------------------------------------------------------------
// ReferenceMaker

int BaseRenderElement::NumRefs() {
  return 1;
}

ReferenceTarget* BaseRenderElement::GetReference(int i) {
  return i == 0 ? paramBlock : nullptr;
}

// The cast is unchecked: whatever arrives at index 0 must be a parameter block or null. Other
// indices are dropped.
void BaseRenderElement::SetReference(int i, ReferenceTarget* target) {
  if (i == 0) paramBlock = static_cast<IParamBlock2*>(target);
}

// Parameter changes trigger no work here; the settings are packed again at the next RenderBegin.
RefResult BaseRenderElement::NotifyRefChanged(const Interval& /*changeInt*/, ReferenceTarget* /*hTarget*/,
                                              PartID& /*partID*/, RefMessage /*message*/,
                                              BOOL /*propagate*/) {
  return REF_SUCCEED;
}

// ---------------------------------------------------------------------------
// SpecialFX / IRenderElement

MSTR BaseRenderElement::GetName() {
  return MSTR(kind_.displayName);
}

void BaseRenderElement::Update(TimeValue /*t*/, Interval& /*valid*/) {}

void BaseRenderElement::SetEnabled(BOOL enabled) {
  paramBlock->SetValue(kEnabledOn, 0, static_cast<int>(enabled));
}

BOOL BaseRenderElement::IsEnabled() const {
  return paramBlock->GetInt(kEnabledOn, 0);
}

void BaseRenderElement::SetFilterEnabled(BOOL filterEnabled) {
  paramBlock->SetValue(kFilterOn, 0, static_cast<int>(filterEnabled));
}

BOOL BaseRenderElement::IsFilterEnabled() const {
  return paramBlock->GetInt(kFilterOn, 0);
}

BOOL BaseRenderElement::BlendOnMultipass() const {
  return TRUE;
}

BOOL BaseRenderElement::AtmosphereApplied() const {
  return FALSE;
}

BOOL BaseRenderElement::ShadowsApplied() const {
  return FALSE;
}

// A null name is stored as an empty string.
void BaseRenderElement::SetElementName(const MCHAR* newName) {
  paramBlock->SetValue(kElementName, 0, newName != nullptr ? newName : "");
}

const MCHAR* BaseRenderElement::ElementName() const {
  const MCHAR* name = paramBlock->GetStr(kElementName, 0);
  return name != nullptr ? name : "";
}

void BaseRenderElement::SetPBBitmap(PBBitmap*& pPBBitmap) const {
  paramBlock->SetValue(kBitmap, 0, pPBBitmap);
}

void BaseRenderElement::GetPBBitmap(PBBitmap*& pPBBitmap) const {
  Interval valid = FOREVER;
  paramBlock->GetValue(kBitmap, 0, pPBBitmap, valid);
}

IRenderElementParamDlg* BaseRenderElement::CreateParamDialog(IRendParams* ip) {
  return elementClassDesc(kind_.kind).CreateParamDialogs(ip, this);
}

// ---------------------------------------------------------------------------
// MaxRenderElement: the scanline renderer

void BaseRenderElement::Update(TimeValue /*timeValue*/) {}

namespace {

ModuleColor toModule(const AColor& c) {
  return {c.r, c.g, c.b, c.a};
}

AColor fromModule(const ModuleColor& c) {
  return AColor(c.r, c.g, c.b, c.a);
}

/// The frame that a coordinateSpace code names: 0 world, 1 object, anything else camera.
RefFrame frameOf(std::int32_t coordinateSpace) {
  switch (coordinateSpace) {
    case 0:
      return REF_WORLD;
    case 1:
      return REF_OBJECT;
    default:
      return REF_CAMERA;
  }
}

/// One component of the scanline velocity colour. A maxVelocity of 0 would make it infinite
/// or not a number; such a value is written as the shader's mapping writes it: 1 above, 0 below.
float velocityComponent(float v, float m) {
  // Maps -m..m linearly onto 0..1: with m = 10, a v of 5 gives 15 / 20 = 0.75 and a v of 0 gives
  // 0.5. Finite results are not clamped, so a v of 30 gives 2.
  const float c = (v + m) / (2.0f * m);
  if (std::isfinite(c)) return c;
  // With m = 0, a v of 2 gives infinity and becomes 1, while -2 becomes 0. A v of 0 gives 0 / 0,
  // which fails the comparison and also becomes 0.
  return c > 0.0f ? 1.0f : 0.0f;
}

}  // namespace

// Computes the colour for one sample from the source its kind selects. Returns false, leaving
// `out` untouched, only when the context offers no velocity interface.
bool BaseRenderElement::scanlineColor(ShadeContext& sc, AColor& out) {
  const SharedModuleBase& module = passModuleBase();
  // Seeds the colour with the kind's constant, which is the final result for the Constant source
  // and the starting value handed to evaluate for the others.
  ModuleColor colour = toModule(kind_.scanlineConstant);
  switch (kind_.scanline) {
    case ScanlineSource::Point: {
      const RefFrame frame = frameOf(module.intData[SharedModuleWpp::kBagCoordinateSpace]);
      const Point3 camera = sc.P();
      // The context delivers camera space, so only the world and object frames need a conversion.
      const Point3 p = frame == REF_CAMERA ? camera : sc.PointTo(camera, frame);
      const ModuleVector input{p.x, p.y, p.z};
      module.evaluate(colour, &input);
      break;
    }
    case ScanlineSource::Normal: {
      const RefFrame frame = frameOf(module.intData[SharedModuleNormal::kBagCoordinateSpace]);
      const Point3 camera = sc.Normal();
      // Converted as a vector, not as a point, so that the frame's translation does not shift the
      // direction.
      const Point3 n = frame == REF_CAMERA ? camera : sc.VectorTo(camera, frame);
      const ModuleVector input{n.x, n.y, n.z};
      module.evaluate(colour, &input);
      break;
    }
    case ScanlineSource::Uvw: {
      const Point3 uvw = sc.UVW(module.intData[SharedModuleUVWPass::kBagMapChannel]);
      const ModuleVector input{uvw.x, uvw.y, uvw.z};
      module.evaluate(colour, &input);
      break;
    }
    case ScanlineSource::Velocity: {
      auto* velocity = static_cast<IShadeContextVelocity*>(sc.GetInterface(IID_SHADE_CONTEXT_VELOCITY));
      if (velocity == nullptr) return false;
      const Point3 v = velocity->GetVelocity();
      const float m = module.floatData[SharedModuleVelocity::kBagMaxVelocity];
      // Bypasses evaluate. The y component is negated before mapping: a v.y of 5 with m = 10 gives
      // (-5 + 10) / 20 = 0.25. Blue stays at the 0.5 midpoint, as for zero motion.
      colour = {velocityComponent(v.x, m), velocityComponent(-v.y, m), 0.5f, 1.0f};
      break;
    }
    case ScanlineSource::Constant:
      break;
  }
  out = fromModule(colour);
  return true;
}

void BaseRenderElement::PostIllum(ShadeContext& sc, IllumParams& ip) {
  // The slot comes from the renderer; one outside the shade output is not written at all.
  if (mShadeOutputIndex < 0 || mShadeOutputIndex >= N_MAX_RENDER_ELEMENTS) return;
  AColor& slot = sc.out.elementVals[mShadeOutputIndex];
  if (!settingsPacked) {
    slot = AColor(0.0f, 0.0f, 0.0f, 1.0f);
    return;
  }
  AColor colour;
  // Without a shader the colour is not computed at all; that case and a failed computation both
  // end in the kind's fallback colour.
  if (ip.pShader == nullptr || !scanlineColor(sc, colour)) {
    slot = kind_.scanlineFallback;
    return;
  }
  slot = colour;
  // Reached only after a computed colour was stored; the early returns leave the flag as it was.
  sc.filterMaps = FALSE;
}

void BaseRenderElement::PostAtmosphere(ShadeContext& /*sc*/, float /*z*/, float /*prevZ*/) {}

// ---------------------------------------------------------------------------
// imrShaderTranslation

imrShader* BaseRenderElement::GetMRShader(imrShaderCreation& shaderCreation) {
  const char* declaration = shaderDeclarationName();
  // A kind without a declaration name gets no mental ray shader.
  if (declaration == nullptr) return nullptr;
  return shaderCreation.CreateShader(declaration, ElementName());
}

void BaseRenderElement::ReleaseMRShader() {}

bool BaseRenderElement::NeedsAutomaticParamBlock2Translation() {
  // Automatic translation is declined because TranslateParameters writes the values itself.
  return false;
}

void BaseRenderElement::TranslateParameters(imrTranslation& /*translationInterface*/, imrShader* shader,
                                            TimeValue /*t*/, Interval& /*valid*/) {
  // Values come from the module rather than from the block at time `t`, and the validity interval
  // is left unchanged.
  writeShaderParameters(shader, kind_.kind, passModuleBase());
}

void BaseRenderElement::GetAdditionalReferenceDependencies(imrAdditionalDependencyTable& /*refTargets*/) {}
