// World position: chosen point coordinates, raw or placed in a reference sphere's bounding cube.
#include "ModuleMath.h"
#include "SharedModule.h"

SharedModuleWpp::SharedModuleWpp() {
  SharedModuleWpp::setDefaults();
}

void SharedModuleWpp::setDefaults() {
  modulesettings::applyDefaults(kSettings, ints, floats, bools);
  moduleKind = static_cast<std::int32_t>(ModuleKind::Wpp);
}

void SharedModuleWpp::evaluate(ModuleColor& out, const void* input) const {
  const ModuleVector& in = *static_cast<const ModuleVector*>(input);
  float p[3] = {in.x, in.y, in.z};
  float base = 0.0f;
  if (boolData[kBagClampColorSpace]) {
    const float r = floatData[kBagRadius];
    for (int i = 0; i < 3; ++i)
      p[i] = modulemath::limitUnit(((p[i] - floatData[kBagCenterX + i]) + r) / (r * 2.0f));
    base = 1.0f;
  }
  // An unknown axis code gives the channel's own axis.
  out.r = modulemath::selectAxis(intData[kBagAxisRed], p, base, p[0]);
  out.g = modulemath::selectAxis(intData[kBagAxisGreen], p, base, p[1]);
  out.b = modulemath::selectAxis(intData[kBagAxisBlue], p, base, p[2]);
  out.a = 1.0f;
}

void SharedModuleWpp::backgroundColor(ModuleColor& out) const {
  // With clamping, the colour of the sphere's centre, but transparent.
  if (boolData[kBagClampColorSpace])
    out = {0.5f, 0.5f, 0.5f, 0.0f};
  else
    out = {0.0f, 0.0f, 0.0f, 0.0f};
}
