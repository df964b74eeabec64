// Class descriptors of the six render elements.
#pragma once

#include <max.h>

#include <new>

#include "ElementKinds.h"
#include "RenderElements.h"

/// The library's module instance handle, stored when the library was loaded.
HINSTANCE pluginInstance();

/// What the six descriptors answer alike; the names and identifiers come from the kind.
class ElementClassDesc : public ClassDesc2 {
 public:
  explicit ElementClassDesc(const ElementKindInfo& kind) : kind_(kind) {}

  int IsPublic() override { return TRUE; }
  const MCHAR* ClassName() override { return kind_.displayName; }
  SClass_ID SuperClassID() override { return RENDER_ELEMENT_CLASS_ID; }
  Class_ID ClassID() override { return kind_.classId; }
  const MCHAR* Category() override { return ""; }
  const MCHAR* InternalName() override { return kind_.internalName; }
  HINSTANCE HInstance() override { return pluginInstance(); }

 private:
  const ElementKindInfo& kind_;
};

template <class Element>
class ElementClassDescOf final : public ElementClassDesc {
 public:
  using ElementClassDesc::ElementClassDesc;

  /// A new element on the 3ds Max heap; null when it cannot be made. Nothing is thrown at
  /// the host: a constructor that fails has already given its storage back.
  void* Create(BOOL /*loading*/ = FALSE) override {
    try {
      return static_cast<MaxRenderElement*>(new (std::nothrow) Element());
    } catch (...) {
      return nullptr;
    }
  }
};

using WppClassDesc = ElementClassDescOf<WppRenderElement>;
using NormalClassDesc = ElementClassDescOf<NormalRenderElement>;
using UVWPassClassDesc = ElementClassDescOf<UVWPassRenderElement>;
using VelocityClassDesc = ElementClassDescOf<VelocityRenderElement>;
using CurvatureClassDesc = ElementClassDescOf<CurvatureRenderElement>;
using ThicknessClassDesc = ElementClassDescOf<ThicknessRenderElement>;
