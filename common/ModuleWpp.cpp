// World position: chosen point coordinates, raw or placed in a reference sphere's bounding cube.
#include "ModuleMath.h"
#include "SharedModule.h"

SharedModuleWpp::SharedModuleWpp() {
  SharedModuleWpp::setDefaults();
}

void SharedModuleWpp::setDefaults() {
  axisRed() = 0;
  axisGreen() = 2;
  axisBlue() = 4;
  coordinateSpace() = 0;
  center()[0] = center()[1] = center()[2] = 0.0f;
  radius() = 50.0f;
  clampColorSpace() = false;
  moduleKind = static_cast<std::int32_t>(ModuleKind::Wpp);
}

void SharedModuleWpp::evaluate(ModuleColor& out, const void* input) const {
  const ModuleVector& in = *static_cast<const ModuleVector*>(input);
  float p[3] = {in.x, in.y, in.z};
  float base = 0.0f;
  if (boolData[9]) {
    const float r = floatData[8];
    for (int i = 0; i < 3; ++i) p[i] = modulemath::limitUnit(((p[i] - floatData[5 + i]) + r) / (r * 2.0f));
    base = 1.0f;
  }
  // An unknown axis code gives the channel's own axis.
  out.r = modulemath::selectAxis(intData[1], p, base, p[0]);
  out.g = modulemath::selectAxis(intData[2], p, base, p[1]);
  out.b = modulemath::selectAxis(intData[3], p, base, p[2]);
  out.a = 1.0f;
}

void SharedModuleWpp::backgroundColor(ModuleColor& out) const {
  // With clamping, the colour of the sphere's centre, but transparent.
  if (boolData[9])
    out = {0.5f, 0.5f, 0.5f, 0.0f};
  else
    out = {0.0f, 0.0f, 0.0f, 0.0f};
}
