// Thickness: the mean distance at which probes into the object leave it, as grey.
#include "SharedModule.h"

SharedModuleThickness::SharedModuleThickness() {
  SharedModuleThickness::setDefaults();
}

void SharedModuleThickness::setDefaults() {
  modulesettings::applyDefaults(kSettings, ints, floats, bools);
  moduleKind = static_cast<std::int32_t>(ModuleKind::Thickness);
}

void SharedModuleThickness::evaluate(ModuleColor& out, const void* input) const {
  const float t = static_cast<const ThicknessInput*>(input)->thickness;
  out = {t, t, t, 1.0f};
}

void SharedModuleThickness::backgroundColor(ModuleColor& out) const {
  out = {0.0f, 0.0f, 0.0f, 0.0f};
}
