// The evaluate and backgroundColor operations of the six kinds, as tables of cases.
// Settings are written straight into the bag, which is all that these operations read.
#include <cmath>
#include <limits>

#include "ModuleTestSupport.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Each module class names its own bag indices, so the class is a template parameter. The codes go
// into the bag directly; a later packSettings would clear the bag and replace them with the typed
// settings.
template <class Module>
void setAxes(Module& m, int red, int green, int blue) {
  m.intData[Module::kBagAxisRed] = red;
  m.intData[Module::kBagAxisGreen] = green;
  m.intData[Module::kBagAxisBlue] = blue;
}

// ---------------------------------------------------------------------------
// World position: the bag's axes, centre, radius and clamp.

struct WppCase {
  const char* what;
  // Codes for red, green and blue: 0, 2 and 4 pick x, y and z; 1, 3 and 5 pick the same axes
  // inverted.
  int axes[3];
  bool clamp;
  float center[3];
  float radius;
  ModuleVector point;
  ModuleColor want;
};

// With clamping, a channel is 0.5 + (point - centre) / (2 * radius), limited to 0..1. For the
// off-centre sphere red is 0.5 + (15 - 10) / 20 = 0.75 and blue 0.5 + (25 - 30) / 20 = 0.25.
// Without clamping the coordinate passes through, so 250 stays 250. A code outside 0..5 falls back
// to the channel's own axis.
const WppCase kWppCases[] = {
    {"raw defaults", {0, 2, 4}, false, {0, 0, 0}, 50, {10, -3, 250}, {10, -3, 250, 1}},
    {"raw inverted", {1, 3, 5}, false, {0, 0, 0}, 50, {25, -25, 100}, {-25, 25, -100, 1}},
    {"raw reordered", {4, 0, 2}, false, {0, 0, 0}, 50, {1, 2, 3}, {3, 1, 2, 1}},
    {"clamped centre", {0, 2, 4}, true, {0, 0, 0}, 50, {0, 0, 0}, {0.5f, 0.5f, 0.5f, 1}},
    {"clamped inside and above", {0, 2, 4}, true, {0, 0, 0}, 50, {25, -25, 100}, {0.75f, 0.25f, 1, 1}},
    {"clamped on the cube's faces", {0, 2, 4}, true, {0, 0, 0}, 50, {-50, 50, -60}, {0, 1, 0, 1}},
    {"clamped inverted", {1, 3, 5}, true, {0, 0, 0}, 50, {25, -25, 100}, {0.25f, 0.75f, 0, 1}},
    {"clamped off-centre sphere", {0, 2, 4}, true, {10, 20, 30}, 10, {15, 20, 25}, {0.75f, 0.5f, 0.25f, 1}},
    {"radius 0: above gives 1, at or below 0", {0, 2, 4}, true, {1, 1, 1}, 0, {2, 1, 0}, {1, 0, 0, 1}},
    {"clamped NaN gives 0", {0, 2, 4}, true, {0, 0, 0}, 50, {kNaN, 25, kNaN}, {0, 0.75f, 0, 1}},
    {"unknown code in green gives Y", {0, 9, 4}, false, {0, 0, 0}, 50, {1, 2, 3}, {1, 2, 3, 1}},
    {"unknown codes give own axis", {-1, 6, 100}, true, {0, 0, 0}, 50, {25, -25, 0}, {0.75f, 0.25f, 0.5f, 1}},
};

TEST(WppEvaluate, ChannelsFollowAxesAndSphere) {
  for (const WppCase& c : kWppCases) {
    SCOPED_TRACE(c.what);
    SharedModuleWpp m;
    setAxes(m, c.axes[0], c.axes[1], c.axes[2]);
    for (int i = 0; i < 3; ++i) m.floatData[SharedModuleWpp::kBagCenterX + i] = c.center[i];
    m.floatData[SharedModuleWpp::kBagRadius] = c.radius;
    m.boolData[SharedModuleWpp::kBagClampColorSpace] = c.clamp;
    ModuleColor out{};
    m.evaluate(out, &c.point);
    expectColor(out, c.want);
  }
}

// ---------------------------------------------------------------------------
// Normal: the bag's axes, space and mapping (clampColorSpace).

struct NormalCase {
  const char* what;
  int axes[3];
  // Maps each component n to 0.5 + n / 2, without limiting the result.
  bool mapped;
  ModuleVector normal;
  ModuleColor want;
};

// Mapping comes after the axis choice: code 3 turns -0.8 into 0.8, which maps to 0.9. An unknown
// code gives 0 here, not the channel's own axis, and so maps to 0.5. A normal of (2, -3, 0) gives
// 0.5 + 1 = 1.5 and 0.5 - 1.5 = -1, so neither end is cut off.
const NormalCase kNormalCases[] = {
    {"raw defaults", {0, 2, 4}, false, {0, 0, -1}, {0, 0, -1, 1}},
    {"mapped", {0, 2, 4}, true, {0.6f, -0.8f, 0}, {0.8f, 0.1f, 0.5f, 1}},
    {"mapped negated", {1, 3, 5}, true, {0.6f, -0.8f, 0}, {0.2f, 0.9f, 0.5f, 1}},
    {"raw negated", {1, 3, 5}, false, {0.6f, -0.8f, 0}, {-0.6f, 0.8f, 0, 1}},
    {"reordered", {4, 0, 2}, false, {0.1f, 0.2f, 0.3f}, {0.3f, 0.1f, 0.2f, 1}},
    {"unknown codes give 0", {6, -1, 0}, false, {0.6f, -0.8f, 0.1f}, {0, 0, 0.6f, 1}},
    {"unknown codes mapped give 0.5", {6, -1, 0}, true, {0.6f, -0.8f, 0.1f}, {0.5f, 0.5f, 0.8f, 1}},
    {"long normal maps outside 0..1", {0, 2, 4}, true, {2, -3, 0}, {1.5f, -1, 0.5f, 1}},
};

TEST(NormalEvaluate, ChannelsFollowAxesAndMapping) {
  for (const NormalCase& c : kNormalCases) {
    SCOPED_TRACE(c.what);
    SharedModuleNormal m;
    setAxes(m, c.axes[0], c.axes[1], c.axes[2]);
    m.boolData[SharedModuleNormal::kBagClampColorSpace] = c.mapped;
    ModuleColor out{};
    m.evaluate(out, &c.normal);
    expectColor(out, c.want);
  }
}

// ---------------------------------------------------------------------------
// UVW pass: the bag's axes.

struct UvwCase {
  const char* what;
  int axes[3];
  ModuleVector uvw;
  ModuleColor want;
};

// Odd codes give one minus the coordinate here, not its negation: code 1 turns 0.25 into 0.75.
// Nothing wraps or limits the result, so u = 2.5 gives 2.5 for code 0 and 1 - 2.5 = -1.5 for code
// 1.
const UvwCase kUvwCases[] = {
    {"defaults", {0, 2, 4}, {0.25f, 0.5f, 0}, {0.25f, 0.5f, 0, 1}},
    {"one minus", {1, 3, 5}, {0.25f, 0.5f, 0}, {0.75f, 0.5f, 1, 1}},
    {"tiled coordinates stay", {0, 1, 4}, {2.5f, 0, 0}, {2.5f, -1.5f, 0, 1}},
    {"reordered", {4, 0, 2}, {0.1f, 0.2f, 0.3f}, {0.3f, 0.1f, 0.2f, 1}},
    {"unknown codes give 0", {6, -1, 2}, {0.25f, 0.5f, 0.75f}, {0, 0, 0.5f, 1}},
};

TEST(UvwEvaluate, ChannelsFollowAxes) {
  for (const UvwCase& c : kUvwCases) {
    SCOPED_TRACE(c.what);
    SharedModuleUVWPass m;
    setAxes(m, c.axes[0], c.axes[1], c.axes[2]);
    ModuleColor out{};
    m.evaluate(out, &c.uvw);
    expectColor(out, c.want);
  }
}

// ---------------------------------------------------------------------------
// Velocity: the bag's axes, mode, maxVelocity and mapping (clampColorSpace).

struct VelocityCase {
  const char* what;
  int axes[3];
  // 0 gives screen motion in pixels, 1 the camera vector and 2 the internal vector; other values
  // count as no motion.
  int mode;
  bool mapped;
  float maxVelocity;
  VelocityInput in;
  ModuleColor want;
};

// The table below uses this value while it is itself being initialized. Variables in one file are
// initialized in the order of their definitions, so this one has to come first.
const float kSqrt3 = std::sqrt(3.0f);

const VelocityCase kVelocityCases[] = {
    {"still surface", {0, 2, 4}, 0, false, 50, {{0, 0, 0}, 5, 100, 100, 0, 0}, {0, 0, 0, 1}},
    {"still surface mapped", {0, 2, 4}, 0, true, 50, {{0, 0, 0}, 5, 100, 100, 0, 0}, {0.5f, 0.5f, 0.5f, 1}},
    // 30 degrees off the ray: tan = 1 / sqrt(3); motion in depth alone leaves z at 0.
    {"screen pixels from lateral motion",
     {0, 2, 4},
     0,
     false,
     50,
     {{1, -1, 7}, kSqrt3, 100, 50, 0, 0},
     {100 / kSqrt3, -50 / kSqrt3, 0, 1}},
    {"screen pixels from depth angles",
     {0, 2, 4},
     0,
     false,
     50,
     {{0, 0, 0}, 5, 10, 20, 0.25f, -0.5f},
     {std::tan(0.25f) * 10, std::tan(-0.5f) * 20, 0, 1}},
    {"screen pixels mapped, blue stays 0.5",
     {0, 2, 4},
     0,
     true,
     50,
     {{1, 0, 9}, 1, 25, 25, 0, 0},
     {0.75f, 0.5f, 0.5f, 1}},
    {"camera vector raw", {0, 2, 4}, 1, false, 50, {{1, 2, 3}, 5, 0, 0, 9, 9}, {1, 2, 3, 1}},
    {"camera vector raw negated", {1, 3, 5}, 1, false, 50, {{1, 2, 3}, 5, 0, 0, 0, 0}, {-1, -2, -3, 1}},
    {"internal vector raw", {4, 0, 2}, 2, false, 50, {{1, 2, 3}, 5, 0, 0, 0, 0}, {3, 1, 2, 1}},
    {"camera vector mapped", {0, 2, 4}, 1, true, 50, {{1, 2, 3}, 5, 0, 0, 0, 0}, {0.51f, 0.52f, 0.53f, 1}},
    {"camera vector mapped negated",
     {1, 3, 5},
     1,
     true,
     50,
     {{1, 2, 3}, 5, 0, 0, 0, 0},
     {0.49f, 0.48f, 0.47f, 1}},
    {"mapping limits to 0..1", {0, 2, 4}, 2, true, 50, {{200, -200, 0}, 5, 0, 0, 0, 0}, {1, 0, 0.5f, 1}},
    {"mapped NaN gives 0", {0, 2, 4}, 2, true, 50, {{kNaN, 25, 0}, 5, 0, 0, 0, 0}, {0, 0.75f, 0.5f, 1}},
    {"unknown axes give own component", {6, -1, 99}, 1, false, 50, {{1, 2, 3}, 5, 0, 0, 0, 0}, {1, 2, 3, 1}},
    {"maxVelocity 0: positive 1, zero and negative 0",
     {0, 2, 4},
     1,
     true,
     0,
     {{2, -3, 0}, 5, 0, 0, 0, 0},
     {1, 0, 0, 1}},
    {"unknown mode gives no motion", {0, 2, 4}, 3, false, 50, {{1, 2, 3}, 5, 1, 1, 1, 1}, {0, 0, 0, 1}},
    {"unknown mode mapped", {0, 2, 4}, -1, true, 50, {{1, 2, 3}, 5, 1, 1, 1, 1}, {0.5f, 0.5f, 0.5f, 1}},
    {"unknown mode mapped negated",
     {1, 3, 5},
     7,
     true,
     50,
     {{1, 2, 3}, 5, 1, 1, 1, 1},
     {0.5f, 0.5f, 0.5f, 1}},
};

TEST(VelocityEvaluate, ModesMappingAndAxes) {
  for (const VelocityCase& c : kVelocityCases) {
    SCOPED_TRACE(c.what);
    SharedModuleVelocity m;
    setAxes(m, c.axes[0], c.axes[1], c.axes[2]);
    m.intData[SharedModuleVelocity::kBagVelocityMode] = c.mode;
    m.floatData[SharedModuleVelocity::kBagMaxVelocity] = c.maxVelocity;
    m.boolData[SharedModuleVelocity::kBagClampColorSpace] = c.mapped;
    ModuleColor out{};
    m.evaluate(out, &c.in);
    expectColor(out, c.want, 1e-5f);
  }
}

// ---------------------------------------------------------------------------
// Curvature: the bag's axes. Codes outside 0..3 are dark, like code 3.

struct CurvatureCase {
  const char* what;
  // These codes pick a measure instead of an axis: 0 convexity, 1 concavity, 2 balance, 3 dark.
  int axes[3];
  ModuleColor want;
};

// Convexity, concavity and balance, in that order. The three values differ, so a channel that
// picks the wrong measure shows.
const CurvatureInput kCurvatureIn{0.3f, 0.6f, 0.35f};

const CurvatureCase kCurvatureCases[] = {
    {"defaults: convexity, concavity, dark", {0, 1, 3}, {0.3f, 0.6f, 0, 1}},
    {"balance everywhere", {2, 2, 2}, {0.35f, 0.35f, 0.35f, 1}},
    {"reordered", {3, 0, 1}, {0, 0.3f, 0.6f, 1}},
    {"unknown codes are dark", {4, -1, 255}, {0, 0, 0, 1}},
};

TEST(CurvatureEvaluate, ChannelsFollowAxes) {
  for (const CurvatureCase& c : kCurvatureCases) {
    SCOPED_TRACE(c.what);
    SharedModuleCurvature m;
    setAxes(m, c.axes[0], c.axes[1], c.axes[2]);
    ModuleColor out{};
    m.evaluate(out, &kCurvatureIn);
    expectColor(out, c.want);
  }
}

// ---------------------------------------------------------------------------

TEST(ThicknessEvaluate, WritesTheThicknessAsGrey) {
  // The value must pass through unlimited: packSettings puts the default clampColorSpace of true
  // in the bag, and still 2.5 has to come out as 2.5.
  for (float t : {0.4f, 0.0f, 1.0f, 2.5f}) {
    SCOPED_TRACE(t);
    SharedModuleThickness m;
    m.packSettings();
    const ThicknessInput in{t};
    ModuleColor out{};
    m.evaluate(out, &in);
    expectColor(out, {t, t, t, 1});
  }
}

// ---------------------------------------------------------------------------
// Background colours, including the bag entries that must not change them.

struct BackgroundCase {
  const char* what;
  int kind;
  int boolIndex;  // bag boolean set for the case, or -1
  int space;      // at the coordinate space's index of Wpp and Normal, whatever the kind
  ModuleColor want;
};

// The Normal rows show that a colour needs both the mapping and space 2: (0, 0, 1) maps to (0.5,
// 0.5, 1), while space 0 or 7 stays black. The Velocity and Thickness rows set a clamp flag that
// must have no effect. None is the one kind here with an opaque background.
const BackgroundCase kBackgroundCases[] = {
    {"Wpp raw", 1, -1, 0, {0, 0, 0, 0}},
    {"Wpp clamped: centre, transparent", 1, SharedModuleWpp::kBagClampColorSpace, 0, {0.5f, 0.5f, 0.5f, 0}},
    {"Normal raw camera", 2, -1, 2, {0, 0, 0, 0}},
    {"Normal mapped camera", 2, SharedModuleNormal::kBagClampColorSpace, 2, {0.5f, 0.5f, 1, 0}},
    {"Normal mapped world", 2, SharedModuleNormal::kBagClampColorSpace, 0, {0, 0, 0, 0}},
    {"Normal mapped space 7 (converts like camera)",
     2,
     SharedModuleNormal::kBagClampColorSpace,
     7,
     {0, 0, 0, 0}},
    {"UVWPass", 3, -1, 0, {0, 0, 0, 0}},
    {"Velocity mapped", 4, SharedModuleVelocity::kBagClampColorSpace, 0, {0, 0, 0, 0}},
    {"Curvature", 5, -1, 0, {0, 0, 0, 0}},
    {"Thickness clamped", 6, SharedModuleThickness::kBagClampColorSpace, 0, {0, 0, 0, 0}},
    {"None", 0, -1, 0, {0.2f, 0.2f, 0.2f, 1}},
};

TEST(ModuleBackground, ColourPerKindAndBag) {
  for (const BackgroundCase& c : kBackgroundCases) {
    SCOPED_TRACE(c.what);
    ModulePtr m = makeModule(c.kind);
    if (c.boolIndex >= 0) m->boolData[c.boolIndex] = true;
    // The entry means something else in other kinds, such as the velocity mode in Velocity. Their
    // cases write 0, the value a fresh bag already holds there.
    m->intData[SharedModuleNormal::kBagCoordinateSpace] = c.space;
    ModuleColor out{1, 1, 1, 1};
    m->backgroundColor(out);
    expectColor(out, c.want);
  }
}

// The shader side never touches the typed settings, so the colours must come from the bag alone:
// typed settings that differ from a cleared bag change nothing.
TEST(ModuleEvaluate, ReadsTheBagNotTheTypedSettings) {
  // Code 1 and clamping in the typed settings would give red 0.5 - 10 / 100 = 0.4 with the default
  // radius of 50. The bag, not packed here, has code 0 for each channel, so x = 10 shows in all
  // three.
  SharedModuleWpp wpp;
  wpp.axisRed() = 1;
  wpp.axisGreen() = 1;
  wpp.clampColorSpace() = true;
  const ModuleVector p{10, 20, 30};
  ModuleColor out{};
  wpp.evaluate(out, &p);  // cleared bag: axes 0, no clamping
  expectColor(out, {10, 10, 10, 1});
  wpp.backgroundColor(out);
  expectColor(out, {0, 0, 0, 0});

  SharedModuleNormal normal;
  normal.clampColorSpace() = true;
  normal.coordinateSpace() = 2;
  normal.backgroundColor(out);
  expectColor(out, {0, 0, 0, 0});

  SharedModuleVelocity velocity;
  velocity.velocityMode() = 1;
  velocity.clampColorSpace() = true;
  // Copies mode 1, mapping and the default maximum of 50 into the bag. If the later changes were
  // read, a maximum of 1 would turn the mapped channels into 1, and switching mapping off would
  // give 1, 2 and 3.
  velocity.packSettings();
  velocity.clampColorSpace() = false;  // typed change after packing does not reach the pass
  velocity.maxVelocity() = 1.0f;
  const VelocityInput in{{1, 2, 3}, 5, 0, 0, 0, 0};
  velocity.evaluate(out, &in);
  expectColor(out, {0.51f, 0.52f, 0.53f, 1});
}

}  // namespace
