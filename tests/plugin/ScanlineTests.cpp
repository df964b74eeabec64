// The value each element writes for 3ds Max's scanline renderer, sample by sample.
#include <cmath>
#include <functional>

#include "PluginTestSupport.h"

namespace {

constexpr int kWpp = 0, kNormal = 1, kUVW = 2, kVelocity = 3, kCurvature = 4, kThickness = 5;

/// Runs PostIllum for one sample and answers what the element wrote into its slot.
struct Sample {
  TestShadeContext sc;
  IllumParams ip;
  Sample() { ip.pShader = someShader(); }
  AColor run(MaxRenderElement& e) {
    for (AColor& c : sc.out.elementVals) c = AColor(9, 9, 9, 9);
    e.PostIllum(sc, ip);
    return sc.out.elementVals[e.mShadeOutputIndex];
  }
};

TEST(Scanline, BeforeRenderBeginEveryKindWritesOpaqueBlack) {
  for (int kind = 0; kind < 6; ++kind) {
    ElementPtr e = createElement(kind);
    Sample s;
    expectAColor(s.run(*e), AColor(0, 0, 0, 1));
    EXPECT_TRUE(s.sc.filterMaps);
    s.ip.pShader = nullptr;
    expectAColor(s.run(*e), AColor(0, 0, 0, 1));
  }
}

TEST(Scanline, SamplesWithoutShaderGetTheKindsFallback) {
  const AColor fallbacks[6] = {{0.5f, 0.5f, 0.5f, 0.0f},
                               {0.5f, 0.5f, 1.0f, 0.0f},
                               {0, 0, 0, 0},
                               {0.5f, 0.5f, 0.5f, 0.0f},
                               {0, 0, 0, 0},
                               {0, 0, 0, 0}};
  for (int kind = 0; kind < 6; ++kind) {
    SCOPED_TRACE(kind);
    ElementPtr e = createElement(kind);
    Sample s;
    s.ip.pShader = nullptr;
    // Not yet begun, every kind writes opaque black. RenderBegin answers 1, ready, at whatever
    // time and flags the renderer begins with, and from then on the kind's own fallback shows.
    expectAColor(s.run(*e), AColor(0, 0, 0, 1));
    ASSERT_EQ(e->RenderBegin(4800, 7), 1);
    expectAColor(s.run(*e), fallbacks[kind]);
    EXPECT_TRUE(s.sc.filterMaps);
  }
}

/// One change of a setting: made through the control of the settings rollout on the element,
/// and straight into the typed group on the reference module.
struct Change {
  int control;
  double value;
  char group;  ///< 'i', 'f' or 'b'
  int offset;
};

/// One computed-colour case: the element's settings, and the input that its module must get.
struct ComputedCase {
  const char* label;
  int kind;
  std::vector<Change> changes;
  std::function<Point3(TestShadeContext&)> input;  ///< null: the colour is (0, 0, 0, 1)
};

void applyTo(SharedModuleBase& m, const std::vector<Change>& changes) {
  for (const Change& c : changes) {
    if (c.group == 'i') m.intSettings()[c.offset] = static_cast<int>(c.value);
    if (c.group == 'f') m.floatSettings()[c.offset] = static_cast<float>(c.value);
    if (c.group == 'b') m.boolSettings()[c.offset] = c.value != 0;
  }
}

constexpr int kWppSpace = IDC_WPP_SPACE, kWppRed = IDC_WPP_RED, kWppClamp = IDC_WPP_CLAMP;
constexpr int kNormalSpace = IDC_NORMAL_SPACE, kNormalClamp = IDC_NORMAL_CLAMP;
constexpr int kUvwRed = IDC_UVW_RED, kUvwChannel = IDC_UVW_CHANNEL;

const ComputedCase kComputed[] = {
    {"WorldPositionWorld",
     kWpp,
     {{kWppSpace, 0, 'i', 3}},
     [](TestShadeContext& sc) { return sc.PointTo(sc.point, REF_WORLD); }},
    {"WorldPositionObject",
     kWpp,
     {{kWppSpace, 1, 'i', 3}},
     [](TestShadeContext& sc) { return sc.PointTo(sc.point, REF_OBJECT); }},
    {"WorldPositionCamera", kWpp, {{kWppSpace, 2, 'i', 3}}, [](TestShadeContext& sc) { return sc.point; }},
    {"WorldPositionClamped",
     kWpp,
     {{kWppSpace, 2, 'i', 3}, {kWppRed, 1, 'i', 0}, {kWppClamp, 1, 'b', 0}},
     [](TestShadeContext& sc) { return sc.point; }},
    {"NormalWorld",
     kNormal,
     {{kNormalSpace, 0, 'i', 3}},
     [](TestShadeContext& sc) { return sc.VectorTo(sc.normal, REF_WORLD); }},
    {"NormalObject",
     kNormal,
     {{kNormalSpace, 1, 'i', 3}},
     [](TestShadeContext& sc) { return sc.VectorTo(sc.normal, REF_OBJECT); }},
    {"NormalCamera",
     kNormal,
     {{kNormalSpace, 2, 'i', 3}, {kNormalClamp, 1, 'b', 0}},
     [](TestShadeContext& sc) { return sc.normal; }},
    {"UVWDefaultChannel", kUVW, {}, [](TestShadeContext& sc) { return sc.uvw[1]; }},
    {"UVWChannelTwo",
     kUVW,
     {{kUvwChannel, 2, 'i', 3}, {kUvwRed, 1, 'i', 0}},
     [](TestShadeContext& sc) { return sc.uvw[2]; }},
    {"Curvature", kCurvature, {}, nullptr},
    {"Thickness", kThickness, {}, nullptr},
};

void PrintTo(const ComputedCase& c, std::ostream* os) {
  *os << c.label;
}

class ScanlineComputed : public ::testing::TestWithParam<ComputedCase> {};

TEST_P(ScanlineComputed, FeedsTheModuleTheSampleInItsFrame) {
  const ComputedCase& c = GetParam();
  ElementPtr e = createElement(c.kind);
  {
    Rollouts rollouts(*e);
    for (const Change& change : c.changes) rollouts.set(change.control, change.value);
  }
  e->RenderBegin(0);

  Sample s;
  const AColor got = s.run(*e);
  EXPECT_FALSE(s.sc.filterMaps);

  ModuleColor want{0, 0, 0, 1};
  if (c.input) {
    // The same kind's module with the same settings, evaluated on the expected input.
    std::unique_ptr<SharedModuleBase> reference(createModuleForKind(c.kind + 1));
    applyTo(*reference, c.changes);
    ASSERT_TRUE(reference->packSettings());
    const Point3 p = c.input(s.sc);
    const ModuleVector input{p.x, p.y, p.z};
    reference->evaluate(want, &input);
  }
  expectAColor(got, AColor(want.r, want.g, want.b, want.a));
}

INSTANTIATE_TEST_SUITE_P(Kinds, ScanlineComputed, ::testing::ValuesIn(kComputed),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(Scanline, ReadsTheSettingsPackedAtRenderBegin) {
  ElementPtr e = createElement(kWpp);
  setThroughRollouts(*e, {{kWppSpace, 2}});
  e->RenderBegin(0);
  setThroughRollouts(*e, {{kWppSpace, 0}});  // not packed yet
  Sample s;
  const AColor got = s.run(*e);
  expectAColor(got, AColor(s.sc.point.x, s.sc.point.y, s.sc.point.z, 1.0f));
}

struct VelocityCase {
  float maxVelocity;
  Point3 velocity;
  AColor want;
};

TEST(Scanline, VelocityMapsScreenMotionAgainstMaxVelocity) {
  const VelocityCase cases[] = {
      {50.0f, {50, -50, 7}, {1.0f, 1.0f, 0.5f, 1.0f}},
      {50.0f, {0, 0, 0}, {0.5f, 0.5f, 0.5f, 1.0f}},
      {50.0f, {-25, 25, 0}, {0.25f, 0.25f, 0.5f, 1.0f}},
      {10.0f, {30, 0, 0}, {2.0f, 0.5f, 0.5f, 1.0f}},  // not limited to 0..1
      // No range at all: a value that is not a number would reach the image otherwise.
      {0.0f, {3, 4, 0}, {1.0f, 0.0f, 0.5f, 1.0f}},
      {0.0f, {0, 0, 0}, {0.0f, 0.0f, 0.5f, 1.0f}},
  };
  for (const VelocityCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "m " << c.maxVelocity << " v " << c.velocity.x << "," << c.velocity.y);
    ElementPtr e = createElement(kVelocity);
    // Clamping plays no part under the scanline renderer.
    setThroughRollouts(*e,
                       {{IDC_VELOCITY_MAX, c.maxVelocity}, {IDC_VELOCITY_CLAMP, 1}, {IDC_VELOCITY_RED, 5}});
    e->RenderBegin(0);
    FixedVelocity motion;
    motion.velocity = c.velocity;
    Sample s;
    s.sc.velocity = &motion;
    const AColor got = s.run(*e);
    EXPECT_TRUE(std::isfinite(got.r) && std::isfinite(got.g));
    expectAColor(got, c.want);
    EXPECT_FALSE(s.sc.filterMaps);
  }
}

TEST(Scanline, VelocityWithoutTheInterfaceWritesTheFallback) {
  ElementPtr e = createElement(kVelocity);
  e->RenderBegin(0);
  Sample s;
  expectAColor(s.run(*e), AColor(0.5f, 0.5f, 0.5f, 0.0f));
  EXPECT_TRUE(s.sc.filterMaps);
}

TEST(Scanline, WritesOnlyTheElementsOwnSlot) {
  ElementPtr e = createElement(kCurvature);
  e->RenderBegin(0);
  e->mShadeOutputIndex = 5;
  Sample s;
  expectAColor(s.run(*e), AColor(0, 0, 0, 1));
  for (int i = 0; i < N_MAX_RENDER_ELEMENTS; ++i)
    if (i != 5) expectAColor(s.sc.out.elementVals[i], AColor(9, 9, 9, 9));
}

TEST(Scanline, SlotOutsideTheShadeOutputIsNotWritten) {
  ElementPtr e = createElement(kThickness);
  e->RenderBegin(0);
  for (int index : {-1, N_MAX_RENDER_ELEMENTS, 1000}) {
    e->mShadeOutputIndex = index;
    Sample s;
    for (AColor& c : s.sc.out.elementVals) c = AColor(9, 9, 9, 9);
    e->PostIllum(s.sc, s.ip);
    for (const AColor& c : s.sc.out.elementVals) expectAColor(c, AColor(9, 9, 9, 9));
    EXPECT_TRUE(s.sc.filterMaps);
  }
}

}  // namespace
