// UVW pass: chosen texture coordinates of one map channel, or one minus them.
#include "SharedModule.h"

SharedModuleUVWPass::SharedModuleUVWPass() {
  SharedModuleUVWPass::setDefaults();
}

void SharedModuleUVWPass::setDefaults() {
  axisRed = 0;
  axisGreen = 2;
  axisBlue = 4;
  mapChannel = 1;
  moduleKind = static_cast<std::int32_t>(ModuleKind::UVWPass);
}

namespace {

// Tiled coordinates are written as they are, also outside 0..1.
float uvwAxis(int code, const ModuleVector& t) {
  switch (code) {
    case 0:
      return t.x;
    case 1:
      return 1.0f - t.x;
    case 2:
      return t.y;
    case 3:
      return 1.0f - t.y;
    case 4:
      return t.z;
    case 5:
      return 1.0f - t.z;
    default:
      return 0.0f;
  }
}

}  // namespace

void SharedModuleUVWPass::evaluate(ModuleColor& out, const void* input) const {
  const ModuleVector& t = *static_cast<const ModuleVector*>(input);
  out.r = uvwAxis(intData[1], t);
  out.g = uvwAxis(intData[2], t);
  out.b = uvwAxis(intData[3], t);
  out.a = 1.0f;
}

void SharedModuleUVWPass::backgroundColor(ModuleColor& out) const {
  out = {0.0f, 0.0f, 0.0f, 0.0f};
}
