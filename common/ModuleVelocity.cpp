// Velocity: the motion of the point, as a displacement on the image in pixels or as a vector.
#include <cmath>

#include "ModuleMath.h"
#include "SharedModule.h"

SharedModuleVelocity::SharedModuleVelocity() {
  SharedModuleVelocity::setDefaults();
}

void SharedModuleVelocity::setDefaults() {
  modulesettings::applyDefaults(kSettings, ints, floats, bools);
  moduleKind = static_cast<std::int32_t>(ModuleKind::Velocity);
}

void SharedModuleVelocity::evaluate(ModuleColor& out, const void* input) const {
  const VelocityInput& in = *static_cast<const VelocityInput*>(input);
  float v[3] = {0.0f, 0.0f, 0.0f};
  switch (intData[kBagVelocityMode]) {
    case static_cast<int>(VelocityMode::ScreenPixels):
      // The angle under which the point moves, seen from the camera, plus the part that
      // its motion in depth adds, projected onto the image plane at the focal distance.
      v[0] = std::tan(std::atan2(in.motion.x, in.rayLength) + in.depthAngleX) * in.focalPixelsX;
      v[1] = std::tan(std::atan2(in.motion.y, in.rayLength) + in.depthAngleY) * in.focalPixelsY;
      break;
    case static_cast<int>(VelocityMode::CameraVector):
    case static_cast<int>(VelocityMode::InternalVector):
      v[0] = in.motion.x;
      v[1] = in.motion.y;
      v[2] = in.motion.z;
      break;
    default:
      break;
  }
  float base = 0.0f;
  if (boolData[kBagClampColorSpace]) {
    const float m = floatData[kBagMaxVelocity];
    for (float& c : v) c = modulemath::limitUnit((c + m) / (m * 2.0f));
    base = 1.0f;
  }
  // An unknown axis code, negative ones included, gives the channel's own component.
  out.r = modulemath::selectAxis(intData[kBagAxisRed], v, base, v[0]);
  out.g = modulemath::selectAxis(intData[kBagAxisGreen], v, base, v[1]);
  out.b = modulemath::selectAxis(intData[kBagAxisBlue], v, base, v[2]);
  out.a = 1.0f;
}

void SharedModuleVelocity::backgroundColor(ModuleColor& out) const {
  out = {0.0f, 0.0f, 0.0f, 0.0f};
}
