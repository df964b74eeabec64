// Curvature: convex and concave bending, measured by the shader with probe rays.
#include "SharedModule.h"

SharedModuleCurvature::SharedModuleCurvature() {
  SharedModuleCurvature::setDefaults();
}

void SharedModuleCurvature::setDefaults() {
  modulesettings::applyDefaults(kSettings, ints, floats, nullptr);
  moduleKind = static_cast<std::int32_t>(ModuleKind::Curvature);
}

namespace {

// Code 3 is the dark channel; codes outside 0..3 name no value and are dark as well.
float curvatureAxis(int code, const CurvatureInput& c) {
  switch (code) {
    case 0:
      return c.convexity;
    case 1:
      return c.concavity;
    case 2:
      return c.curvatureBalance;
    default:
      return 0.0f;
  }
}

}  // namespace

void SharedModuleCurvature::evaluate(ModuleColor& out, const void* input) const {
  const CurvatureInput& c = *static_cast<const CurvatureInput*>(input);
  out.r = curvatureAxis(intData[kBagAxisRed], c);
  out.g = curvatureAxis(intData[kBagAxisGreen], c);
  out.b = curvatureAxis(intData[kBagAxisBlue], c);
  out.a = 1.0f;
}

void SharedModuleCurvature::backgroundColor(ModuleColor& out) const {
  out = {0.0f, 0.0f, 0.0f, 0.0f};
}
