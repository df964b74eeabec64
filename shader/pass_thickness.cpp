// Thickness branch: a cone of probes into the object around the inward
// direction, in rings, plus one straight probe. A probe passes through every
// surface that is not the back side of the sample's own instance; the distance
// to that exit, measured from the last point passed through, is averaged.
#include <cmath>

#include "pass_branches.h"
#include "pass_math.h"

namespace qv {

namespace {

constexpr float kFullTurn = 6.2831855f;
constexpr float kConeSpread = 3.5f;
constexpr float kMinDepth = 0.00001f;
constexpr float kNoDepthLimit = 3.4028235e38f;

// A probe may pass through this many surfaces before it is given up: a renderer
// that keeps reporting the surface a step starts on cannot hold the render.
constexpr int kMaxProbeSteps = 64;

struct ExitSum {
  double sum = 0.0;
  int exits = 0;
};

// Follows one probe from `origin` along `direction` until it leaves `instance`
// through a back side, and adds that exit's distance, at most `depthLimit`.
void traceToExit(miState* state, miTag instance, const miVector& direction, miVector origin,
                 double depthLimit, ExitSum& exits) {
  for (int step = 0; step < kMaxProbeSteps; ++step) {
    state->org = origin;
    state->pri = nullptr;
    if (!mi_trace_probe(state, &direction, &origin)) return;
    const miState* hit = state->child;
    if (hit == nullptr) return;
    if (hit->instance == instance && hit->inv_normal) {
      exits.sum += depthLimit > hit->dist ? hit->dist : depthLimit;
      ++exits.exits;
      return;
    }
    origin = hit->point;
  }
}

}  // namespace

ThicknessInput gatherThickness(miState* state, const SharedModuleBase& module) {
  int q = module.intData[SharedModuleThickness::kBagQuality];
  q = q >= 256 ? 256 : q;
  q = q <= 4 ? 4 : q;
  const int rings = q / 4 + 1;
  const bool relative = module.boolData[SharedModuleThickness::kBagClampColorSpace];
  const float maxDepth = module.floatData[SharedModuleThickness::kBagMaxDepth];
  const float depthLimit = relative ? (maxDepth > kMinDepth ? maxDepth : kMinDepth) : kNoDepthLimit;
  const float angleStep = kFullTurn / static_cast<float>(q);
  const float ringStep = kConeSpread / static_cast<float>(rings);

  const miTag instance = state->instance;
  if (instance == miNULLTAG) return {0.0f};

  void* const savedPri = state->pri;
  const miVector savedOrg = state->org;
  ExitSum exits;

  const miVector N = state->normal;
  const miVector P = state->point;
  const miVector inward = normalized(-N);
  const miVector T = perpendicularTo(N);
  const miVector B = cross(N, T);
  const double limit = static_cast<double>(depthLimit);

  // Successive rings are turned by half an angle step against each other.
  for (int j = 0; j < rings * q; ++j) {
    const int ring = j / q;
    const float phi = (angleStep * static_cast<float>(ring)) * 0.5f + static_cast<float>(j) * angleStep;
    const float rho = static_cast<float>(ring + 1) * ringStep;
    const miVector direction = normalized(inward + rho * (std::cos(phi) * T + std::sin(phi) * B));
    traceToExit(state, instance, direction, P, limit, exits);
  }
  traceToExit(state, instance, inward, P, limit, exits);

  state->org = savedOrg;
  state->pri = savedPri;

  double thickness = exits.sum;
  if (exits.exits != 0) thickness /= static_cast<double>(exits.exits);
  if (relative) thickness /= limit;
  return {static_cast<float>(thickness)};
}

}  // namespace qv
