// UVW pass: chosen texture coordinates of one map channel, or one minus them.
#include "ModuleMath.h"
#include "SharedModule.h"

SharedModuleUVWPass::SharedModuleUVWPass() {
  SharedModuleUVWPass::setDefaults();
}

void SharedModuleUVWPass::setDefaults() {
  modulesettings::applyDefaults(kSettings, ints, nullptr, nullptr);
  moduleKind = static_cast<std::int32_t>(ModuleKind::UVWPass);
}

void SharedModuleUVWPass::evaluate(ModuleColor& out, const void* input) const {
  // Tiled coordinates are written as they are, also outside 0..1; an unknown code gives 0.
  const ModuleVector& in = *static_cast<const ModuleVector*>(input);
  const float t[3] = {in.x, in.y, in.z};
  out.r = modulemath::selectAxis(intData[kBagAxisRed], t, 1.0f, 0.0f);
  out.g = modulemath::selectAxis(intData[kBagAxisGreen], t, 1.0f, 0.0f);
  out.b = modulemath::selectAxis(intData[kBagAxisBlue], t, 1.0f, 0.0f);
  out.a = 1.0f;
}

void SharedModuleUVWPass::backgroundColor(ModuleColor& out) const {
  out = {0.0f, 0.0f, 0.0f, 0.0f};
}
