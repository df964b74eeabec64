// Curvature and thickness on analytic shapes, through the loaded library: what
// geometry says they are, the probe counts, and the state they leave behind.
#include <cmath>
#include <vector>

#include "shader_harness.h"

namespace shadertest {
namespace {

class ProbeTest : public ShaderTest {};

// Selector 0 is the convex mean, 1 the concave mean and 2 the balance, 0.5 + (convex - concave) /
// 2. Another selector, such as 3, gives 0.
ParamRecord curvatureRecord(float sampleRadius, int red = 0, int green = 1, int blue = 2) {
  return ParamRecord::forModule(moduleWord(5), {{1, red}, {2, green}, {3, blue}}, {{4, sampleRadius}});
}

ParamRecord thicknessRecord(int quality, float maxDepth, bool clamp) {
  return ParamRecord::forModule(moduleWord(6), {{1, quality}}, {{2, maxDepth}}, {{3, clamp}});
}

// Shading and geometric normal are set alike, so a result cannot depend on which of them a pass
// reads.
void placeOnSurface(Sample& sample, miVector point, miVector normal) {
  sample.state.point = point;
  sample.state.normal = normal;
  sample.state.normal_geom = normal;
}

// The vector must not be zero, as its length is the divisor.
miVector unit(float x, float y, float z) {
  const float l = std::sqrt(x * x + y * y + z * z);
  return {x / l, y / l, z / l};
}

// ---------------------------------------------------------------------------
// Curvature

TEST_F(ProbeTest, SphereIsConvexAndMoreSoTheSmallerItIs) {
  // Starts high so that the smallest sphere has room; after that each radius must stay below the
  // value of the one before. The radii therefore have to be listed in rising order.
  float previous = 2.0f;
  for (float radius : {2.0f, 5.0f, 20.0f}) {
    mrfix::reset();
    mrfix::addSphere({0, 0, 0}, radius, 1);
    LiveInstance live(curvatureRecord(1.0f));
    for (miVector n : {unit(0, 0, 1), unit(1, 0, 0), unit(1, 1, 1), unit(-0.3f, 0.9f, -0.2f)}) {
      Sample sample(live.instance());
      placeOnSurface(sample, {n.x * radius, n.y * radius, n.z * radius}, n);
      // The counter runs on from one shading to the next; without this the second normal would
      // read 68.
      mrfix::resetProbeCount();
      const miColor c = live.shade(sample);
      SCOPED_TRACE(testing::Message()
                   << "radius " << radius << " normal " << n.x << "," << n.y << "," << n.z);
      // Two probes along the normal and a fan of 32, half from above and half from below.
      EXPECT_EQ(mrfix::probeCount(), 34);
      EXPECT_GT(c.r, 0.0f);
      EXPECT_LT(c.r, previous);
      EXPECT_EQ(c.g, 0.0f);  // no concave hit at all
      EXPECT_NEAR(c.b, 0.5f + c.r / 2, 1e-6f);
      EXPECT_EQ(c.a, 1.0f);
    }
    // Taken after the inner loop, so that all four normals are compared with the same smaller
    // sphere.
    Sample top(live.instance());
    placeOnSurface(top, {0, 0, radius}, {0, 0, 1});
    previous = live.shade(top).r;
  }
}

TEST_F(ProbeTest, HollowSphereSeenFromInsideIsConcave) {
  const float radius = 3.0f;
  mrfix::addHollowSphere({0, 0, 0}, radius, 1);
  LiveInstance live(curvatureRecord(1.0f));
  for (miVector out : {unit(0, 0, -1), unit(1, 0, 0), unit(1, -1, 1)}) {
    Sample sample(live.instance());
    // The normal points back to the centre, so the surface bends towards the viewer and only the
    // concave mean grows.
    placeOnSurface(sample, {out.x * radius, out.y * radius, out.z * radius}, {-out.x, -out.y, -out.z});
    const miColor c = live.shade(sample);
    EXPECT_EQ(c.r, 0.0f);
    EXPECT_GT(c.g, 0.0f);
    EXPECT_NEAR(c.b, 0.5f - c.g / 2, 1e-6f);
  }
}

struct FlatCase {
  const char* what;
  // A plain function pointer, so the scene lambdas cannot capture anything.
  void (*scene)();
  float sampleRadius;
  int red, green, blue;
  miColor expected;
};

// Every case without a bent counted hit: both means 0, balance 0.5.
TEST_F(ProbeTest, CurvatureWithoutBendingIsBalanced) {
  // The spheres touch the sample point from below and would count as convex; they drop out because
  // they belong to instance 2 or because the sample radius is not positive. The plane at -10 is
  // further away than 2 * 1, so its hits are not counted either.
  const FlatCase cases[] = {
      {"plane",
       [] {
         mrfix::addPlane({0, 0, 0}, {0, 0, 1}, 1);
       },
       1.0f,
       0,
       1,
       2,
       {0, 0, 0.5f, 1}},
      {"plane, default axes",
       [] {
         mrfix::addPlane({0, 0, 0}, {0, 0, 1}, 1);
       },
       1.0f,
       0,
       1,
       3,
       {0, 0, 0, 1}},
      {"plane, balance everywhere",
       [] {
         mrfix::addPlane({0, 0, 0}, {0, 0, 1}, 1);
       },
       1.0f,
       2,
       2,
       2,
       {0.5f, 0.5f, 0.5f, 1}},
      {"open space", [] {}, 1.0f, 0, 1, 2, {0, 0, 0.5f, 1}},
      {"other instance only",
       [] {
         mrfix::addSphere({0, 0, -5}, 5, 2);
       },
       1.0f,
       0,
       1,
       2,
       {0, 0, 0.5f, 1}},
      {"hits beyond twice the radius",
       [] {
         mrfix::addPlane({0, 0, -10}, {0, 0, 1}, 1);
       },
       1.0f,
       0,
       1,
       2,
       {0, 0, 0.5f, 1}},
      {"sample radius 0",
       [] {
         mrfix::addSphere({0, 0, -5}, 5, 1);
       },
       0.0f,
       0,
       1,
       2,
       {0, 0, 0.5f, 1}},
      {"sample radius negative",
       [] {
         mrfix::addSphere({0, 0, -5}, 5, 1);
       },
       -1.0f,
       0,
       1,
       2,
       {0, 0, 0.5f, 1}},
  };
  for (const FlatCase& c : cases) {
    // The reset must come before the scene is built, or it would clear the new shapes and leave
    // nothing to probe.
    mrfix::reset();
    c.scene();
    LiveInstance live(curvatureRecord(c.sampleRadius, c.red, c.green, c.blue));
    Sample sample(live.instance());
    placeOnSurface(sample, {0, 0, 0}, {0, 0, 1});
    SCOPED_TRACE(c.what);
    expectColour(live.shade(sample), c.expected.r, c.expected.g, c.expected.b, c.expected.a);
  }
}

TEST_F(ProbeTest, CurvatureWithoutInstanceProbesNothing) {
  mrfix::addSphere({0, 0, -5}, 5, 1);
  // Green and blue both ask for the balance, so a pass that ran on with empty means would show 0.5
  // there.
  LiveInstance live(curvatureRecord(1.0f, 0, 2, 2));
  Sample sample(live.instance());
  sample.state.instance = 0;
  expectColour(live.shade(sample), 0, 0, 0, 1);  // the record stays all zero, balance included
  EXPECT_EQ(mrfix::probeCount(), 0);
}

TEST_F(ProbeTest, CurvatureProbesFromAboveAndBelowAndRestoresTheState) {
  mrfix::addPlane({0, 0, 0}, {0, 0, 1}, 1);
  LiveInstance live(curvatureRecord(1.0f));
  Sample sample(live.instance());
  placeOnSurface(sample, {0, 0, 0}, {0, 0, 1});
  // Only the address matters: it lets the test recognise the state's own pointer in the log and
  // after shading.
  int primitive = 0;
  sample.state.org = {7, 8, 9};
  sample.state.pri = &primitive;
  mrfix::recordProbes(true);
  live.shade(sample);
  EXPECT_EQ(sample.state.org.x, 7.0f);
  EXPECT_EQ(sample.state.org.z, 9.0f);
  EXPECT_EQ(sample.state.pri, &primitive);

  const auto probes = mrfix::probeLog();
  // Stops the test on a wrong count, because the loop below indexes the first entries directly.
  ASSERT_EQ(probes.size(), 34u);
  // The two probes along the normal run with the state as it came.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(probes[i].statePri, &primitive);
    EXPECT_EQ(probes[i].stateOrg.x, 7.0f);
    EXPECT_EQ(probes[i].origin.z, 0.0f);
    EXPECT_EQ(probes[i].direction.z, i == 0 ? 1.0f : -1.0f);
  }
  // Nothing above or below the plane: the fan starts one radius above and below.
  for (std::size_t i = 2; i < probes.size(); ++i) {
    // The fan alternates: even entries start above the surface, odd ones below.
    const bool upper = i % 2 == 0;
    // During the fan, pri is cleared and org follows the probe's own start; the checks after
    // shading show that both are put back.
    EXPECT_EQ(probes[i].statePri, nullptr) << i;
    EXPECT_EQ(probes[i].stateOrg.z, probes[i].origin.z) << i;
    EXPECT_EQ(probes[i].origin.z, upper ? 1.0f : -1.0f) << i;
    EXPECT_NEAR(std::hypot(probes[i].direction.x, probes[i].direction.y, probes[i].direction.z), 1.0f, 1e-6f);
  }
}

// ---------------------------------------------------------------------------
// Thickness

// Mean exit distance of the whole cone through a slab of thickness t seen
// head-on: a probe at tangent offset rho travels t * sqrt(1 + rho^2).
double slabMean(double t, int q) {
  // The cone has q / 4 + 1 rings of q probes around one straight probe: quality 4 gives 2 * 4 + 1
  // = 9 probes.
  const int rings = q / 4 + 1;
  double sum = t;  // the straight probe
  for (int r = 0; r < rings; ++r) {
    // The outermost ring has tangent 3.5 and the rings are evenly spaced: 1.75 and 3.5 for quality
    // 4. With t = 2 the mean is (2 + 16.12 + 29.12) / 9, about 5.25.
    const double rho = (r + 1) * 3.5 / rings;
    sum += q * t * std::sqrt(1 + rho * rho);
  }
  return sum / (rings * q + 1);
}

TEST_F(ProbeTest, SlabThicknessFromTheCone) {
  const float t = 2.0f;
  mrfix::addSlab(0.0f, t, 1);
  for (int quality : {4, 16}) {
    // Clamp is off, so the colour is the mean distance in scene units.
    LiveInstance live(thicknessRecord(quality, 10.0f, false));
    Sample sample(live.instance());
    placeOnSurface(sample, {0, 0, 0}, {0, 0, 1});
    const miColor c = live.shade(sample);
    SCOPED_TRACE(quality);
    EXPECT_NEAR(c.r, slabMean(t, quality), 1e-4);
    EXPECT_GT(c.r, t);
    EXPECT_EQ(c.g, c.r);
    EXPECT_EQ(c.b, c.r);
    EXPECT_EQ(c.a, 1.0f);
    // The straight probe is the last: its exit lies the slab's thickness away.
    EXPECT_NEAR(sample.child.dist, t, 1e-5);
    // The exit is met from inside the slab, so the hit reports an inverted normal.
    EXPECT_TRUE(sample.child.inv_normal);
  }
}

TEST_F(ProbeTest, ThicknessProbeCountFollowsQuality) {
  mrfix::addSlab(0.0f, 1.0f, 1);
  // Quality is held to 4 to 256 and the probes number (q / 4 + 1) * q + 1, with whole-number
  // division: 5 gives 2 * 5 + 1 = 11 and 256 gives 65 * 256 + 1 = 16641. This holds while each
  // probe leaves at its first hit, as it does in this slab.
  const std::pair<int, long> cases[] = {{0, 9},  {1, 9},   {4, 9},       {-5, 9},      {5, 11},
                                        {7, 15}, {16, 81}, {256, 16641}, {1000, 16641}};
  for (auto [quality, probes] : cases) {
    LiveInstance live(thicknessRecord(quality, 10.0f, true));
    Sample sample(live.instance());
    placeOnSurface(sample, {0, 0, 0}, {0, 0, 1});
    mrfix::resetProbeCount();
    live.shade(sample);
    EXPECT_EQ(mrfix::probeCount(), probes) << quality;
  }
}

struct ThicknessCase {
  const char* what;
  float sphereRadius;  // a sphere centred on the sample: every exit lies this far
  float maxDepth;
  bool clamp;
  float expected;
};

TEST_F(ProbeTest, ThicknessDepthLimit) {
  // With clamp on, the mean is divided by maxDepth and cut at 1: 4 / 10 = 0.4, while 40 / 10 ends
  // at 1. A maxDepth of 0 or less gives 1 for these exits. With clamp off maxDepth is ignored, so
  // 4 stays 4 although maxDepth is 1.
  const ThicknessCase cases[] = {
      {"defaults, exits at 4", 4, 10, true, 0.4f},
      {"thicker than maxDepth", 40, 10, true, 1.0f},
      {"maxDepth 0", 4, 0, true, 1.0f},
      {"maxDepth negative", 4, -3, true, 1.0f},
      {"unclamped: scene units", 4, 1, false, 4.0f},
      {"unclamped: far", 40, 10, false, 40.0f},
  };
  for (const ThicknessCase& c : cases) {
    mrfix::reset();
    mrfix::addSphere({0, 0, 0}, c.sphereRadius, 1);
    LiveInstance live(thicknessRecord(16, c.maxDepth, c.clamp));
    Sample sample(live.instance());
    placeOnSurface(sample, {0, 0, 0}, {0, 0, 1});
    SCOPED_TRACE(c.what);
    expectColour(live.shade(sample), c.expected, c.expected, c.expected, 1.0f, 1e-4f);
  }
}

TEST_F(ProbeTest, ThicknessPassesThroughOtherSurfaces) {
  mrfix::addSlab(0.0f, 4.0f, 1);
  mrfix::addPlane({0, 0, -1}, {0, 0, 1}, 2);  // another object inside the slab
  LiveInstance live(thicknessRecord(4, 10.0f, false));
  Sample sample(live.instance());
  placeOnSurface(sample, {0, 0, 0}, {0, 0, 1});
  const miColor c = live.shade(sample);
  // Nine probes of two steps each: one to the plane of the other object, one from there to the
  // slab's far side.
  EXPECT_EQ(mrfix::probeCount(), 18);
  // Counted from the last point passed through: 3 of the slab's 4 units.
  EXPECT_NEAR(c.r, slabMean(3.0, 4), 1e-4);
}

TEST_F(ProbeTest, ThicknessWithoutExitIsZero) {
  struct Case {
    const char* what;
    void (*scene)();
    long probes;
  };
  // A miss ends a probe, so open geometry costs 9. A foreign sphere costs a second step, past its
  // surface into nothing: 18. The repeated surface ends after 64 steps per probe. With no exit to
  // average, the result is 0.
  const Case cases[] = {
      {"open geometry",
       [] {
         mrfix::addPlane({0, 0, 0}, {0, 0, 1}, 1);
       },
       9},
      {"only other instances",
       [] {
         mrfix::addSphere({0, 0, 0}, 3, 2);
       },
       18},
      {"nothing", [] {}, 9},
      // A renderer that keeps reporting the surface a probe starts on: every
      // probe is given up after its bounded number of steps.
      {"surface reported again and again", [] { mrfix::addStickySurface(2); }, 9 * 64},
  };
  for (const Case& c : cases) {
    mrfix::reset();
    c.scene();
    LiveInstance live(thicknessRecord(4, 10.0f, true));
    Sample sample(live.instance());
    placeOnSurface(sample, {0, 0, 0}, {0, 0, 1});
    SCOPED_TRACE(c.what);
    expectColour(live.shade(sample), 0, 0, 0, 1);
    EXPECT_EQ(mrfix::probeCount(), c.probes);
  }
}

TEST_F(ProbeTest, ThicknessWithoutInstanceProbesNothing) {
  // The slab would give a thickness above 0, so black here means that the missing instance stopped
  // the pass before it probed.
  mrfix::addSlab(0.0f, 1.0f, 1);
  LiveInstance live(thicknessRecord(16, 10.0f, true));
  Sample sample(live.instance());
  sample.state.instance = 0;
  expectColour(live.shade(sample), 0, 0, 0, 1);
  EXPECT_EQ(mrfix::probeCount(), 0);
}

TEST_F(ProbeTest, ThicknessProbesEvenWithoutSurfaceAndRestoresTheState) {
  mrfix::addSlab(0.0f, 1.0f, 1);
  LiveInstance live(thicknessRecord(16, 10.0f, true));
  Sample sample(live.instance());
  placeOnSurface(sample, {0, 0, 0}, {0, 0, 1});
  int primitive = 0;
  sample.state.org = {7, 8, 9};
  sample.state.pri = &primitive;
  // Marks the sample as background: the colour is empty with alpha 0, yet the probes below still
  // run.
  sample.state.dist = 0.0;
  mrfix::recordProbes(true);
  expectColour(live.shade(sample), 0, 0, 0, 0);
  EXPECT_EQ(mrfix::probeCount(), 81);  // the input is prepared in either case
  EXPECT_EQ(sample.state.org.y, 8.0f);
  EXPECT_EQ(sample.state.pri, &primitive);
  for (const auto& probe : mrfix::probeLog()) {
    // Unlike the curvature pass, this one clears pri for the straight probe too.
    EXPECT_EQ(probe.statePri, nullptr);
    EXPECT_EQ(probe.stateOrg.z, probe.origin.z);
    // The probes start at the sample point and leave the slab at their first hit, so none restarts
    // deeper down.
    EXPECT_EQ(probe.origin.z, 0.0f);
  }
}

}  // namespace
}  // namespace shadertest
