// The six render elements. Everything but the module class and, for velocity, the renderer
// requirement comes from BaseRenderElement and the kind table.
#pragma once

#include "BaseRenderElement.h"

class WppRenderElement final : public RenderElementOf<WppRenderElement, SharedModuleWpp, ModuleKind::Wpp> {};

class NormalRenderElement final
    : public RenderElementOf<NormalRenderElement, SharedModuleNormal, ModuleKind::Normal> {};

class UVWPassRenderElement final
    : public RenderElementOf<UVWPassRenderElement, SharedModuleUVWPass, ModuleKind::UVWPass> {};

/// Asks the renderer for the motion of every sample.
class VelocityRenderElement final
    : public RenderElementOf<VelocityRenderElement, SharedModuleVelocity, ModuleKind::Velocity>,
      public IRenderElementRequirements {
 public:
  BaseInterface* GetInterface(Interface_ID id) override;
  void* GetInterface(ULONG id) override;
  bool HasRequirement(int requirement) override;
};

class CurvatureRenderElement final
    : public RenderElementOf<CurvatureRenderElement, SharedModuleCurvature, ModuleKind::Curvature> {};

class ThicknessRenderElement final
    : public RenderElementOf<ThicknessRenderElement, SharedModuleThickness, ModuleKind::Thickness> {};
