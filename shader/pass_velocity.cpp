// Velocity branch: the motion of the sample point and the camera terms that turn
// it into a displacement on the image.
#include <cmath>

#include "pass_branches.h"
#include "pass_math.h"

namespace qv {

namespace {

// Signed angle at the camera between (lateral, depth) and (lateral, depth + motionDepth),
// by the law of cosines; a degenerate triangle gives pi.
float depthAngle(float lateral, float depth, float motionDepth) {
  const float a = std::sqrt(lateral * lateral + depth * depth);
  const float moved = motionDepth + depth;
  const float b = std::sqrt(lateral * lateral + moved * moved);
  float c = (b * b + a * a - motionDepth * motionDepth) / (2.0f * a * b);
  c = c > -1.0f ? (1.0f > c ? c : 1.0f) : -1.0f;
  const float angle = std::acos(c);
  return motionDepth * lateral < 0.0f ? -angle : angle;
}

}  // namespace

VelocityInput gatherVelocity(miState* state, const SharedModuleBase& module) {
  miVector motion = state->motion;
  miVector origin = state->org;
  miVector point = state->point;

  const int mode = module.intData[SharedModuleVelocity::kBagVelocityMode];
  if (mode == 0 || mode == 1) mi_vector_to_camera(state, &motion, &motion);
  mi_point_to_camera(state, &origin, &origin);
  mi_point_to_camera(state, &point, &point);
  const miVector d = point - origin;

  VelocityInput input{};
  input.motion = toModule(motion);
  input.rayLength = static_cast<float>(state->dist);

  if (const miCamera* camera = state->camera) {
    const float hx = std::atan2(camera->aperture, 2.0f * camera->focal);
    const float hy = std::atan2(camera->aperture / camera->aspect, 2.0f * camera->focal);
    input.focalPixelsX = (static_cast<float>(camera->x_resolution) * 0.5f) / std::tan((hx * 2.0f) * 0.5f);
    input.focalPixelsY = (static_cast<float>(camera->y_resolution) * 0.5f) / std::tan((hy * 2.0f) * 0.5f);
  }

  input.depthAngleX = depthAngle(d.x, d.z, motion.z);
  input.depthAngleY = depthAngle(d.y, d.z, motion.z);
  return input;
}

}  // namespace qv
