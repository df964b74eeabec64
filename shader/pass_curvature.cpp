// Curvature branch: two probes along the normal find the room above and below
// the surface, then a fan of 32 probes sweeps around the point within the sample
// radius, alternately from above and from below. Every close hit on the same
// instance adds the angle between the two normals, to the convex or the concave
// sum depending on where the normal lines pass each other.
#include <cmath>

#include "pass_arccos.h"
#include "pass_branches.h"
#include "pass_math.h"

namespace qv {

namespace {

constexpr float kEighthTurn = 0.3926991f;   // pi / 8
constexpr float kQuarterTurn = 1.5707964f;  // pi / 2
constexpr int kFanTurns = 16;

// The hit state of a probe, or null when it hit nothing.
const miState* probe(miState* state, const miVector& direction, const miVector& origin) {
  if (!mi_trace_probe(state, &direction, &origin)) return nullptr;
  return state->child;
}

constexpr int kFanProbes = 2 * kFanTurns;

// x within [-1, 1], NaN taken as 1.
float clampedCosine(float x) {
  x = 1.0f > x ? x : 1.0f;
  return x > -1.0f ? x : -1.0f;
}

float limitQuarterTurn(float x) {
  x = kQuarterTurn > x ? x : kQuarterTurn;
  return x > 0.0f ? x : 0.0f;
}

// Cosine and sine of the fan's turns j * pi / 8, j = 0 to 16 (the last probe from below ends on
// the full turn), worked out once when the library loads from the very expressions the fan would
// evaluate for each sample.
struct FanTurns {
  float cosine[kFanTurns + 1];
  float sine[kFanTurns + 1];
};

FanTurns fanTurns() {
  FanTurns t{};
  for (int j = 0; j <= kFanTurns; ++j) {
    const float theta = static_cast<float>(j) * kEighthTurn;
    t.cosine[j] = std::cos(theta);
    t.sine[j] = std::sin(theta);
  }
  return t;
}

const FanTurns kFan = fanTurns();

// The fan's counted hits: the cosine of each bent one's normal angle in the order the probes
// found them, and whether it bends the concave way. Their angles are taken together at the end.
struct FanHits {
  float cosine[kFanProbes];
  bool concave[kFanProbes];
  int bent = 0;
  int flat = 0;
};

}  // namespace

CurvatureInput gatherCurvature(miState* state, const SharedModuleBase& module) {
  const miTag instance = state->instance;
  if (instance == miNULLTAG) return {0.0f, 0.0f, 0.0f};

  const float radius = module.floatData[SharedModuleCurvature::kBagSampleRadius];
  const double hitLimit = static_cast<double>(2.0f * radius);
  const miVector N = state->normal;
  const miVector P = state->point;
  const miVector n = normalized(N);

  void* const savedPri = state->pri;
  const miVector savedOrg = state->org;

  // Room above and below, probed with the state as it came.
  float above = radius;
  if (const miState* hit = probe(state, n, P)) {
    above = static_cast<float>(hit->dist);
    if (above > radius) above = radius;
  }
  float below = radius;
  if (const miState* hit = probe(state, -n, P)) {
    below = static_cast<float>(hit->dist);
    if (below > radius) below = radius;
  }

  const miVector upper = P + n * above;
  const miVector lower = P - n * below;
  const miVector T = perpendicularTo(N);
  const miVector B = cross(N, T);
  FanHits hits;

  auto count = [&](const miState* hit, float normalDot) {
    if (hit == nullptr || hit->instance != instance || !(hitLimit > hit->dist)) return;
    const miVector H = hit->normal;
    const miVector K = cross(N, H);
    const float k2 = dot(K, K);
    if (k2 == 0.0f) {
      ++hits.flat;
      return;
    }
    // Signed distance along N from P to where P's normal line passes closest to
    // the hit's: behind the surface is convex, in front of it concave.
    const float s = dot(hit->point - P, cross(H, K)) / k2;
    if (s == 0.0f || s != s) {
      ++hits.flat;
      return;
    }
    hits.cosine[hits.bent] = clampedCosine(normalDot);
    hits.concave[hits.bent] = s > 0.0f;
    ++hits.bent;
  };

  auto fanTarget = [&](int step, float rad) {
    return P + rad * (kFan.cosine[step] * T + kFan.sine[step] * B);
  };

  for (int j = 0; j < kFanTurns;) {
    const float rad = radius * (static_cast<float>(j % 2) * 0.5f + 0.5f);

    const miVector down = normalized(fanTarget(j, rad) - upper);
    state->org = upper;
    state->pri = nullptr;
    if (const miState* hit = probe(state, down, upper)) count(hit, dot(N, hit->normal));

    ++j;

    const miVector up = normalized(fanTarget(j, rad) - lower);
    state->org = lower;
    state->pri = nullptr;
    if (const miState* hit = probe(state, up, lower)) count(hit, -dot(N, hit->normal));
  }

  state->org = savedOrg;
  state->pri = savedPri;

  // The angles, four at a time, summed in the order of the hits.
  float convex = 0.0f, concave = 0.0f;  // S-, S+
  for (int i = 0; i < hits.bent; i += 4) {
    Float4 cosines = {1.0f, 1.0f, 1.0f, 1.0f};
    for (int k = 0; k < 4 && i + k < hits.bent; ++k) cosines[k] = hits.cosine[i + k];
    const Float4 angles = arcCosine4(cosines);
    for (int k = 0; k < 4 && i + k < hits.bent; ++k) (hits.concave[i + k] ? concave : convex) += angles[k];
  }

  // Both means are taken over every counted hit, flat ones included.
  const int total = hits.flat + hits.bent;
  float meanConvex = 0.0f, meanConcave = 0.0f;
  if (total != 0) {
    meanConvex = convex / static_cast<float>(total);
    meanConcave = concave / static_cast<float>(total);
  }

  CurvatureInput input;
  input.convexity = limitQuarterTurn(meanConvex) / kQuarterTurn;
  input.concavity = limitQuarterTurn(meanConcave) / kQuarterTurn;
  input.curvatureBalance = (input.convexity - input.concavity + 1.0f) * 0.5f;
  return input;
}

}  // namespace qv
