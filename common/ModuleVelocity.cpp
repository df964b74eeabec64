// Velocity: the motion of the point, as a displacement on the image in pixels or as a vector.
#include <cmath>

#include "ModuleMath.h"
#include "SharedModule.h"

SharedModuleVelocity::SharedModuleVelocity() {
  SharedModuleVelocity::setDefaults();
}

void SharedModuleVelocity::setDefaults() {
  axisRed = 0;
  axisGreen = 2;
  axisBlue = 4;
  velocityMode = static_cast<std::int32_t>(VelocityMode::ScreenPixels);
  maxVelocity = 50.0f;
  clampColorSpace = false;
  moduleKind = static_cast<std::int32_t>(ModuleKind::Velocity);
}

namespace {

// Channel value for an axis code; an unknown code (negative ones included) gives the
// channel's own component `own` (0 x, 1 y, 2 z).
float velocityAxis(int code, int own, const float v[3], float base) {
  switch (code) {
    case 0:
      return v[0];
    case 1:
      return base - v[0];
    case 2:
      return v[1];
    case 3:
      return base - v[1];
    case 4:
      return v[2];
    case 5:
      return base - v[2];
    default:
      return v[own];
  }
}

}  // namespace

void SharedModuleVelocity::evaluate(ModuleColor& out, const void* input) const {
  const VelocityInput& in = *static_cast<const VelocityInput*>(input);
  float v[3] = {0.0f, 0.0f, 0.0f};
  switch (intData[4]) {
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
  if (boolData[6]) {
    const float m = floatData[5];
    for (float& c : v) c = modulemath::limitUnit((c + m) / (m * 2.0f));
    base = 1.0f;
  }
  out.r = velocityAxis(intData[1], 0, v, base);
  out.g = velocityAxis(intData[2], 1, v, base);
  out.b = velocityAxis(intData[3], 2, v, base);
  out.a = 1.0f;
}

void SharedModuleVelocity::backgroundColor(ModuleColor& out) const {
  out = {0.0f, 0.0f, 0.0f, 0.0f};
}
