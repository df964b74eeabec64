// Normal: chosen components of the shading normal, raw or mapped from -1..1 onto 0..1.
#include "SharedModule.h"

SharedModuleNormal::SharedModuleNormal() {
  SharedModuleNormal::setDefaults();
}

void SharedModuleNormal::setDefaults() {
  modulesettings::applyDefaults(kSettings, ints, nullptr, bools);
  moduleKind = static_cast<std::int32_t>(ModuleKind::Normal);
}

namespace {

float normalAxis(int code, const ModuleVector& n, bool mapped) {
  float v;
  switch (code) {
    case 0:
      v = n.x;
      break;
    case 1:
      v = -n.x;
      break;
    case 2:
      v = n.y;
      break;
    case 3:
      v = -n.y;
      break;
    case 4:
      v = n.z;
      break;
    case 5:
      v = -n.z;
      break;
    default:
      v = 0.0f;
      break;
  }
  // No further limit: a normal longer than 1 maps outside 0..1.
  return mapped ? (v + 1.0f) * 0.5f : v;
}

}  // namespace

void SharedModuleNormal::evaluate(ModuleColor& out, const void* input) const {
  const ModuleVector& n = *static_cast<const ModuleVector*>(input);
  const bool mapped = boolData[kBagClampColorSpace];
  out.r = normalAxis(intData[kBagAxisRed], n, mapped);
  out.g = normalAxis(intData[kBagAxisGreen], n, mapped);
  out.b = normalAxis(intData[kBagAxisBlue], n, mapped);
  out.a = 1.0f;
}

void SharedModuleNormal::backgroundColor(ModuleColor& out) const {
  // Mapped camera-space normals: the colour of a normal facing the camera, transparent.
  if (boolData[kBagClampColorSpace] && intData[kBagCoordinateSpace] == 2)
    out = {0.5f, 0.5f, 1.0f, 0.0f};
  else
    out = {0.0f, 0.0f, 0.0f, 0.0f};
}
