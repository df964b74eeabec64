// World position, normal, UVW and velocity through the loaded library: the
// branches' gathering (spaces, texture sets, camera terms) and the colours.
#include <cmath>
#include <limits>

#include "shader_harness.h"

namespace shadertest {
namespace {

using mrfix::Mat4;

// Adds nothing to ShaderTest; it names this suite and gives SpaceTest a base to extend.
class PassTest : public ShaderTest {};

constexpr float kPi = 3.14159265358979f;

// One selector per colour channel: 0, 2 and 4 pick x, y and z, and 1, 3 and 5 pick the same axes
// negated, or one minus the value once it is mapped. Outside 0 to 5 the passes differ: position
// and velocity use the channel's own axis, normal and UVW give 0.
struct Axes {
  int red, green, blue;
};

// ---------------------------------------------------------------------------
// World position

ParamRecord wppRecord(Axes axes, int space, miVector centre, float radius, bool clamp) {
  // The numbers run on across the three lists: 1 to 4 are integers, 5 to 8 floats and 9 the flag.
  // A value moved to another number sets a different parameter.
  return ParamRecord::forModule(moduleWord(1), {{1, axes.red}, {2, axes.green}, {3, axes.blue}, {4, space}},
                                {{5, centre.x}, {6, centre.y}, {7, centre.z}, {8, radius}}, {{9, clamp}});
}

struct WppCase {
  Axes axes;
  bool clamp;
  miVector centre;
  float radius;
  miVector point;
  miColor expected;
};

TEST_F(PassTest, WorldPositionColours) {
  // With clamp on, a coordinate becomes 0.5 + (p - centre) / (2 * radius), held to 0 to 1. For
  // radius 50, x = 25 gives 0.75 and z = 100 gives 1.5, cut to 1; selectors 1, 3 and 5 turn these
  // into 0.25 and 0. With clamp off the coordinate passes through unbounded, and centre and radius
  // play no part.
  const WppCase cases[] = {
      {{0, 2, 4}, false, {0, 0, 0}, 50, {10, -3, 250}, {10, -3, 250, 1}},
      {{0, 2, 4}, true, {0, 0, 0}, 50, {0, 0, 0}, {0.5f, 0.5f, 0.5f, 1}},
      {{0, 2, 4}, true, {0, 0, 0}, 50, {25, -25, 100}, {0.75f, 0.25f, 1, 1}},
      {{0, 2, 4}, true, {0, 0, 0}, 50, {-50, 50, -60}, {0, 1, 0, 1}},
      {{1, 3, 5}, true, {0, 0, 0}, 50, {25, -25, 100}, {0.25f, 0.75f, 0, 1}},
      {{1, 3, 5}, false, {0, 0, 0}, 50, {25, -25, 100}, {-25, 25, -100, 1}},
      {{0, 9, 4}, false, {0, 0, 0}, 50, {1, 2, 3}, {1, 2, 3, 1}},  // out-of-range: own axis
      {{-1, 6, 99}, true, {0, 0, 0}, 50, {25, -25, 0}, {0.75f, 0.25f, 0.5f, 1}},
      {{4, 0, 2}, false, {0, 0, 0}, 50, {1, 2, 3}, {3, 1, 2, 1}},
      {{0, 2, 4}, true, {10, 0, 0}, 10, {15, 0, 0}, {0.75f, 0.5f, 0.5f, 1}},
      {{0, 2, 4}, true, {1, 2, 3}, 0, {2, 2, 2}, {1, 0, 0, 1}},  // radius 0: above 1, at or below 0
  };
  for (const WppCase& c : cases) {
    LiveInstance live(wppRecord(c.axes, 0, c.centre, c.radius, c.clamp));
    // The sample is built from the live instance, so the instance is declared first and destroyed
    // last.
    Sample sample(live.instance());
    sample.state.point = c.point;
    SCOPED_TRACE(testing::Message() << "axes " << c.axes.red << c.axes.green << c.axes.blue << " clamp "
                                    << c.clamp << " point " << c.point.x << "," << c.point.y << ","
                                    << c.point.z);
    expectColour(live.shade(sample), c.expected.r, c.expected.g, c.expected.b, c.expected.a);
  }
}

struct SpaceCase {
  int space;
  miVector expected;
};

// Gives each space its own matrix, so that a point taken into the wrong space shows up as a
// different colour.
class SpaceTest : public PassTest {
 protected:
  void SetUp() override {
    // The base runs first, so nothing it prepares can overwrite the matrices set below.
    PassTest::SetUp();
    mrfix::setInternalToWorld(Mat4::translation(1, 2, 3));
    mrfix::setWorldToObject(Mat4::scale(2, 2, 2));
    mrfix::setWorldToCamera(Mat4::rotationZ(kPi / 2));
  }
};

TEST_F(SpaceTest, WorldPositionTakesThePointIntoItsSpace) {
  // The point (1, 0, 0) moves to (2, 2, 3) in world space. Object space doubles that to (4, 4, 6);
  // camera space turns (x, y) into (-y, x), giving (-2, 2, 3). The values 7 and -1 end up in
  // camera space as well.
  const SpaceCase cases[] = {
      {0, {2, 2, 3}}, {1, {4, 4, 6}}, {2, {-2, 2, 3}}, {7, {-2, 2, 3}}, {-1, {-2, 2, 3}},
  };
  for (const SpaceCase& c : cases) {
    LiveInstance live(wppRecord({0, 2, 4}, c.space, {0, 0, 0}, 50, false));
    Sample sample(live.instance());
    sample.state.point = {1, 0, 0};
    SCOPED_TRACE(c.space);
    expectColour(live.shade(sample), c.expected.x, c.expected.y, c.expected.z, 1.0f);
    EXPECT_EQ(sample.state.point.x, 1.0f);  // the state keeps its own point
  }
}

TEST_F(SpaceTest, NormalTakesTheNormalIntoItsSpaceWithoutRenormalising) {
  // Normals follow the inverse transpose; a stretch along z shortens a z normal.
  mrfix::setInternalToWorld(Mat4::translation(5, 5, 5) * Mat4::scale(1, 1, 2));
  // The inverse transpose of the stretch by 2 halves z to 0.5, and the translation has no effect
  // on a normal. The object scale of 2 halves it again to 0.25, while the camera's turn about z
  // leaves 0.5 alone. Renormalising would make all of these 1.
  const SpaceCase cases[] = {
      {0, {0, 0, 0.5f}},
      {1, {0, 0, 0.25f}},
      {2, {0, 0, 0.5f}},
      {3, {0, 0, 0.5f}},
  };
  for (const SpaceCase& c : cases) {
    // Parameter 5 is left out and the normal comes back unmapped; the mapping would turn 0.5 into
    // 0.75.
    LiveInstance live(ParamRecord::forModule(moduleWord(2), {{1, 0}, {2, 2}, {3, 4}, {4, c.space}}));
    Sample sample(live.instance());
    sample.state.normal = {0, 0, 1};
    SCOPED_TRACE(c.space);
    expectColour(live.shade(sample), c.expected.x, c.expected.y, c.expected.z, 1.0f);
    EXPECT_EQ(sample.state.normal.z, 1.0f);
  }
}

// ---------------------------------------------------------------------------
// Normal

struct NormalCase {
  Axes axes;
  bool clamp;
  miVector normal;
  miColor expected;
};

TEST_F(PassTest, NormalColours) {
  // The mapping is 0.5 + n / 2: 0.6 gives 0.8 and -0.8 gives 0.1, or 0.2 and 0.9 with the negated
  // axes. An unknown selector supplies 0 before the mapping, hence 0 unmapped and 0.5 mapped.
  const NormalCase cases[] = {
      {{0, 2, 4}, false, {0, 0, -1}, {0, 0, -1, 1}},
      {{0, 2, 4}, true, {0.6f, -0.8f, 0}, {0.8f, 0.1f, 0.5f, 1}},
      {{1, 3, 5}, true, {0.6f, -0.8f, 0}, {0.2f, 0.9f, 0.5f, 1}},
      {{1, 3, 5}, false, {0.6f, -0.8f, 0}, {-0.6f, 0.8f, 0, 1}},
      {{6, -1, 4}, false, {0.6f, -0.8f, 0.3f}, {0, 0, 0.3f, 1}},  // outside 0 to 5: 0
      {{6, -1, 4}, true, {0.6f, -0.8f, 0.3f}, {0.5f, 0.5f, 0.65f, 1}},
      {{0, 2, 4}, true, {2, 0, 0}, {1.5f, 0.5f, 0.5f, 1}},  // no clamping beyond the mapping
  };
  for (const NormalCase& c : cases) {
    LiveInstance live(ParamRecord::forModule(
        moduleWord(2), {{1, c.axes.red}, {2, c.axes.green}, {3, c.axes.blue}, {4, 0}}, {}, {{5, c.clamp}}));
    Sample sample(live.instance());
    sample.state.normal = c.normal;
    SCOPED_TRACE(testing::Message() << "axes " << c.axes.red << c.axes.green << c.axes.blue << " clamp "
                                    << c.clamp);
    expectColour(live.shade(sample), c.expected.r, c.expected.g, c.expected.b, c.expected.a);
  }
}

TEST_F(PassTest, NormalBackgroundDependsOnMappingAndCameraSpace) {
  struct Case {
    bool clamp;
    int space;
    miColor expected;
  };
  // Only the mapped normal in space 2 has a coloured background: (0, 0, 1) after mapping, with
  // alpha 0. Space 7 does not count as camera space here.
  const Case cases[] = {
      {true, 2, {0.5f, 0.5f, 1, 0}}, {true, 0, {0, 0, 0, 0}},  {true, 1, {0, 0, 0, 0}},
      {true, 7, {0, 0, 0, 0}},       {false, 2, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    LiveInstance live(
        ParamRecord::forModule(moduleWord(2), {{1, 0}, {2, 2}, {3, 4}, {4, c.space}}, {}, {{5, c.clamp}}));
    Sample sample(live.instance());
    // A distance of 0 makes this a background sample, which is what brings the alpha of 0.
    sample.state.dist = 0.0;
    SCOPED_TRACE(testing::Message() << c.clamp << " " << c.space);
    expectColour(live.shade(sample), c.expected.r, c.expected.g, c.expected.b, c.expected.a);
  }
}

// ---------------------------------------------------------------------------
// UVW

struct UvwCase {
  const char* what;
  Axes axes;
  int channel;
  // Indexed by map channel; each element is the number of a texture space.
  std::vector<std::int32_t> table;  // empty: the object has no data block
  std::int32_t firstIndex;
  miColor expected;
};

// The channel picks a table element and the element picks the texture space; a channel outside the
// table or a negative element leads to space 0. Coordinates are not wrapped: in the tiled case u =
// 2.5 stays 2.5 in red and becomes 1 - 2.5 = -1.5 in green.
TEST_F(PassTest, UvwColoursAndTextureSpaces) {
  // Texture spaces of the sample: 0 (0.25, 0.5, 0), 1 (2.5, 0.75, 0.125), 2 (0.1, 0.2, 0.3).
  const UvwCase cases[] = {
      {"defaults", {0, 2, 4}, 1, {0, 0}, 0, {0.25f, 0.5f, 0, 1}},
      {"one minus", {1, 3, 5}, 1, {0, 0}, 0, {0.75f, 0.5f, 1, 1}},
      {"tiled", {0, 1, 2}, 1, {0, 1}, 0, {2.5f, -1.5f, 0.75f, 1}},
      {"out-of-range axis", {6, 2, -3}, 1, {0, 0}, 0, {0, 0.5f, 0, 1}},
      {"channel 2 in set 2", {0, 2, 4}, 2, {0, 1, 2}, 0, {0.1f, 0.2f, 0.3f, 1}},
      {"channel equal to count", {0, 2, 4}, 3, {0, 1, 2}, 0, {0.25f, 0.5f, 0, 1}},
      {"negative element", {0, 2, 4}, 1, {0, -1}, 0, {0.25f, 0.5f, 0, 1}},
      {"negative channel", {0, 2, 4}, -1, {1, 1}, 0, {0.25f, 0.5f, 0, 1}},
      {"no data block", {0, 2, 4}, 1, {}, 0, {0.25f, 0.5f, 0, 1}},
      {"first index", {0, 2, 4}, 1, {2, 1}, 3, {2.5f, 0.75f, 0.125f, 1}},
  };
  miVector spaces[3] = {{0.25f, 0.5f, 0}, {2.5f, 0.75f, 0.125f}, {0.1f, 0.2f, 0.3f}};
  for (const UvwCase& c : cases) {
    // Drops the table of the case before. Otherwise "no data block" would still find {1, 1} and
    // read space 1 instead of space 0.
    mrfix::reset();
    if (!c.table.empty()) mrfix::setMapChannelTable(c.table, c.firstIndex);
    LiveInstance live(ParamRecord::forModule(
        moduleWord(3), {{1, c.axes.red}, {2, c.axes.green}, {3, c.axes.blue}, {4, c.channel}}));
    Sample sample(live.instance());
    sample.state.tex_list = spaces;
    sample.state.tex_count = 3;
    SCOPED_TRACE(c.what);
    expectColour(live.shade(sample), c.expected.r, c.expected.g, c.expected.b, c.expected.a);
  }
}

TEST_F(PassTest, UvwFailedQueriesFallBackToSetZero) {
  // Channel 1 leads to space 2, so a failed lookup, which falls back to space 0, gives a visibly
  // different colour. The nines in space 1 would expose a channel number used directly as a space.
  mrfix::setMapChannelTable({0, 2});
  miVector spaces[3] = {{0.25f, 0.5f, 0}, {9, 9, 9}, {0.1f, 0.2f, 0.3f}};
  LiveInstance live(ParamRecord::forModule(moduleWord(3), {{1, 0}, {2, 2}, {3, 4}, {4, 1}}));
  Sample sample(live.instance());
  sample.state.tex_list = spaces;
  sample.state.tex_count = 3;
  expectColour(live.shade(sample), 0.1f, 0.2f, 0.3f, 1.0f);
  // The same instance is shaded again and its colour changes, so the table is looked up while
  // shading and not kept from init.
  mrfix::failInstanceDataQuery(true);
  expectColour(live.shade(sample), 0.25f, 0.5f, 0.0f, 1.0f);
  // Switched off first, so that the next fallback comes from the second query alone.
  mrfix::failInstanceDataQuery(false);
  mrfix::failDataParamQuery(true);
  expectColour(live.shade(sample), 0.25f, 0.5f, 0.0f, 1.0f);
}

TEST_F(PassTest, UvwWithoutCoordinatesGivesTheBackground) {
  // The lookup succeeds here and names space 2. A space that is not in the list gives the
  // background, not the fallback to space 0.
  mrfix::setMapChannelTable({0, 2});
  miVector spaces[2] = {{0.25f, 0.5f, 0}, {0.5f, 0.5f, 0.5f}};
  LiveInstance live(ParamRecord::forModule(moduleWord(3), {{1, 0}, {2, 2}, {3, 4}, {4, 1}}));
  Sample sample(live.instance());
  sample.state.tex_list = nullptr;  // no texture coordinates at all
  sample.state.tex_count = 0;
  expectColour(live.shade(sample), 0, 0, 0, 0);
  sample.state.tex_list = spaces;  // set 2 is not in the list
  sample.state.tex_count = 2;
  expectColour(live.shade(sample), 0, 0, 0, 0);
  // A negative count is treated like an empty list, even though the pointer is valid.
  sample.state.tex_count = -4;
  expectColour(live.shade(sample), 0, 0, 0, 0);
}

// ---------------------------------------------------------------------------
// Velocity

ParamRecord velocityRecord(Axes axes, int mode, float maxVelocity, bool clamp) {
  return ParamRecord::forModule(moduleWord(4), {{1, axes.red}, {2, axes.green}, {3, axes.blue}, {4, mode}},
                                {{5, maxVelocity}}, {{6, clamp}});
}

struct VelocityCase {
  const char* what;
  Axes axes;
  int mode;
  float maxVelocity;
  bool clamp;
  miVector motion;  // internal space
  miColor expected;
};

// The camera turns internal (x, y) into (-y, x): an internal motion (2, -1, 3)
// is (1, 2, 3) in camera space.
TEST_F(PassTest, VelocityVectorModesAndMapping) {
  mrfix::setWorldToCamera(Mat4::rotationZ(kPi / 2));
  // Mode 1 reads the motion in camera space and mode 2 in internal space; an unknown mode gives a
  // zero vector. Mapping is 0.5 + v / (2 * maxVelocity), so 1 at maxVelocity 50 gives 0.51, or
  // 0.49 negated. With maxVelocity 0, components above 0 become 1 and the others 0.
  const VelocityCase cases[] = {
      {"still, defaults", {0, 2, 4}, 0, 50, false, {0, 0, 0}, {0, 0, 0, 1}},
      {"still, mapped", {0, 2, 4}, 0, 50, true, {0, 0, 0}, {0.5f, 0.5f, 0.5f, 1}},
      {"camera vector", {0, 2, 4}, 1, 50, false, {2, -1, 3}, {1, 2, 3, 1}},
      {"camera vector, mapped", {0, 2, 4}, 1, 50, true, {2, -1, 3}, {0.51f, 0.52f, 0.53f, 1}},
      {"camera vector, mapped, negated", {1, 3, 5}, 1, 50, true, {2, -1, 3}, {0.49f, 0.48f, 0.47f, 1}},
      {"camera vector, negated", {1, 3, 5}, 1, 50, false, {2, -1, 3}, {-1, -2, -3, 1}},
      {"internal vector", {0, 2, 4}, 2, 50, false, {2, -1, 3}, {2, -1, 3, 1}},
      {"out-of-range axes", {6, -1, 99}, 2, 50, false, {2, -1, 3}, {2, -1, 3, 1}},
      {"maxVelocity 0", {0, 2, 4}, 2, 0, true, {2, -1, 0}, {1, 0, 0, 1}},
      {"unknown mode", {0, 2, 4}, 5, 50, false, {2, -1, 3}, {0, 0, 0, 1}},
      {"unknown mode, mapped", {1, 3, 5}, -2, 50, true, {2, -1, 3}, {0.5f, 0.5f, 0.5f, 1}},
  };
  for (const VelocityCase& c : cases) {
    LiveInstance live(velocityRecord(c.axes, c.mode, c.maxVelocity, c.clamp));
    Sample sample(live.instance());
    // The view ray is 10 units long, so the zero of the mode 0 cases comes from the motion and not
    // from a missing distance.
    sample.state.org = {0, 0, 0};
    sample.state.point = {0, 0, -10};
    sample.state.motion = c.motion;
    SCOPED_TRACE(c.what);
    // kPi is a rounded float, so the cosine of the quarter turn is only close to 0; the tolerance
    // absorbs that.
    expectColour(live.shade(sample), c.expected.r, c.expected.g, c.expected.b, c.expected.a, 1e-4f);
  }
}

// The screen displacement, worked out here from the camera's geometry.
float focalPixels(float resolution, float aperture, float focal) {
  // Half the resolution divided by the tangent of half the view angle, in pixels. 640 pixels with
  // aperture 1 and focal 1 give 320 / 0.5 = 640.
  return resolution * 0.5f / std::tan(std::atan2(aperture, 2.0f * focal));
}

// The size comes from the two directions and the sign from motionDepth * lateral. For lateral 3,
// depth -8 and motion 1.5 the directions differ by about 0.074 radians, and the result is positive
// because 1.5 * 3 is.
float signedDepthAngle(float lateral, float depth, float motionDepth) {
  // Angle at the camera between (lateral, depth) and (lateral, depth + motionDepth).
  const double a = std::atan2(double(lateral), double(depth));
  const double b = std::atan2(double(lateral), double(depth) + motionDepth);
  // The remainder folds the difference into -pi to pi, so a jump between the ends of atan2's range
  // cannot count as a full turn.
  const double angle = std::fabs(std::remainder(b - a, 2 * M_PI));
  return static_cast<float>(motionDepth * lateral < 0 ? -angle : angle);
}

TEST_F(PassTest, VelocityScreenPixels) {
  struct Case {
    miVector org, point, motion;
    float focal, aperture, aspect;
  };
  // The first case can be done by hand: the ray is 10 long and nothing moves in depth, so red is 1
  // / 10 * 640 = 64 pixels and green 0.5 / 10 * 480 = 24. The last two add motion in depth, and
  // the last also moves the eye off the origin.
  const Case cases[] = {
      {{0, 0, 0}, {0, 0, -10}, {1, 0.5f, 0}, 1, 1, 1},
      {{0, 0, 0}, {2, -1, -10}, {1, 0.5f, 0}, 2, 1.5f, 1.5f},
      {{0, 0, 0}, {3, 2, -8}, {0.5f, -0.25f, 1.5f}, 1, 1, 1.25f},
      {{1, 1, 1}, {-2, 3, -9}, {-0.5f, 0.25f, -2}, 1.2f, 0.9f, 1},
  };
  for (const Case& c : cases) {
    LiveInstance live(velocityRecord({0, 2, 4}, 0, 50, false));
    Sample sample(live.instance());
    sample.camera.focal = c.focal;
    sample.camera.aperture = c.aperture;
    sample.camera.aspect = c.aspect;
    sample.state.org = c.org;
    sample.state.point = c.point;
    sample.state.motion = c.motion;
    const miVector d = {c.point.x - c.org.x, c.point.y - c.org.y, c.point.z - c.org.z};
    const float length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    // Keeps the ray length in step with org and point, since the expected values divide by it.
    sample.state.dist = length;

    // 640 and 480 have to match the resolution of the sample's camera, which this test does not
    // set.
    const float fx = focalPixels(640, c.aperture, c.focal);
    const float fy = focalPixels(480, c.aperture / c.aspect, c.focal);
    const float vx = std::tan(std::atan2(c.motion.x, length) + signedDepthAngle(d.x, d.z, c.motion.z)) * fx;
    const float vy = std::tan(std::atan2(c.motion.y, length) + signedDepthAngle(d.y, d.z, c.motion.z)) * fy;
    // The law of cosines in floats leaves the angle good to a few 1e-4 radians.
    const miColor colour = live.shade(sample);
    // The angle error is scaled to pixels: 5e-4 * 640 allows 0.32 pixels in the first case.
    EXPECT_NEAR(colour.r, vx, 5e-4f * fx);
    EXPECT_NEAR(colour.g, vy, 5e-4f * fy);
    EXPECT_EQ(colour.b, 0.0f);
    EXPECT_EQ(colour.a, 1.0f);
  }
}

TEST_F(PassTest, VelocityLeavesTheStateAsItCame) {
  // With the camera turned, a vector written back in camera space would be noticed: the point's y
  // would read 4 instead of 5.
  mrfix::setWorldToCamera(Mat4::rotationZ(kPi / 2));
  LiveInstance live(velocityRecord({0, 2, 4}, 0, 50, false));
  Sample sample(live.instance());
  sample.state.org = {1, 2, 3};
  sample.state.point = {4, 5, 6};
  sample.state.motion = {7, 8, 9};
  live.shade(sample);
  EXPECT_EQ(sample.state.org.x, 1.0f);
  EXPECT_EQ(sample.state.point.y, 5.0f);
  EXPECT_EQ(sample.state.motion.z, 9.0f);
}

TEST_F(PassTest, VelocityWithoutCameraGivesNoScreenDisplacement) {
  LiveInstance live(velocityRecord({0, 2, 4}, 0, 50, false));
  Sample sample(live.instance());
  sample.state.camera = nullptr;
  sample.state.point = {0, 0, -10};
  sample.state.motion = {1, 1, 0};
  // Alpha stays 1 because the sample still lies on a surface; only the displacement is zero.
  expectColour(live.shade(sample), 0, 0, 0, 1);
}

}  // namespace
}  // namespace shadertest
