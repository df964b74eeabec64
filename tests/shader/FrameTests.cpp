// The per-sample frame: fixed colours, dispatch by kind, evaluate against
// backgroundColor by the ray length, and bad input at the shader's door.
#include <limits>

#include "shader_harness.h"

namespace shadertest {
namespace {

class FrameTest : public ShaderTest {};

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST_F(FrameTest, InstanceWithoutModuleAnswersTheNoModuleColour) {
  // Allocation fails only while the instance is set up; it works again before the first sample.
  mrfix::failAllocations(true);  // init finds no cell for the module
  LiveInstance live(ParamRecord::forModule(moduleWord(1), {}));
  mrfix::failAllocations(false);
  for (double dist : {10.0, 0.0, -1.0, kNaN}) {
    Sample sample(live.instance());
    sample.state.dist = dist;
    expectColour(live.shade(sample), 1.0f, 0.0f, 0.5f, 1.0f);
  }
}

TEST_F(FrameTest, EmptyModuleAnswersItsColourHitOrNot) {
  // Kind without flag, kind out of range, and an all-zero word: each parks an empty module, whose
  // colour differs from that of a missing one.
  for (std::uint32_t word : {moduleWord(1, 0), moduleWord(9), 0x00000000u}) {
    LiveInstance live(ParamRecord::forModule(word, {}));
    for (double dist : {10.0, 0.0, kNaN}) {
      Sample sample(live.instance());
      sample.state.dist = dist;
      expectColour(live.shade(sample), 0.5f, 0.0f, 0.0f, 1.0f);
    }
  }
  EXPECT_EQ(mrfix::liveCells(), 0);
}

struct DistCase {
  double dist;
  bool hit;
};

// A world-position module with clamping: its position colour on a hit, its
// background (0.5, 0.5, 0.5, 0) otherwise; a NaN length is no hit.
TEST_F(FrameTest, RayLengthChoosesBetweenEvaluateAndBackground) {
  // With 50 as the range the expected colours follow 0.5 + p / 100: 25 gives 0.75, -25 gives 0.25,
  // and 100 gives 1.5, clamped to 1.
  LiveInstance live(
      ParamRecord::forModule(moduleWord(1), {{1, 0}, {2, 2}, {3, 4}, {4, 0}}, {{8, 50.0f}}, {{9, true}}));
  // 1e-300 would become 0 as a float, so it counts as a hit only if the length is tested as a
  // double.
  const DistCase cases[] = {{10.0, true},  {1e-300, true}, {0.0, false},
                            {-0.0, false}, {-5.0, false},  {kNaN, false}};
  for (const DistCase& c : cases) {
    Sample sample(live.instance());
    sample.state.point = {25, -25, 100};
    sample.state.dist = c.dist;
    if (c.hit)
      expectColour(live.shade(sample), 0.75f, 0.25f, 1.0f, 1.0f);
    else
      expectColour(live.shade(sample), 0.5f, 0.5f, 0.5f, 0.0f);
  }
}

TEST_F(FrameTest, EveryKindAnswersItsBackgroundWithoutSurface) {
  struct Case {
    std::uint32_t word;
    miColor background;
  };
  const Case cases[] = {
      {moduleWord(1), {0, 0, 0, 0}}, {moduleWord(2), {0, 0, 0, 0}}, {moduleWord(3), {0, 0, 0, 0}},
      {moduleWord(4), {0, 0, 0, 0}}, {moduleWord(5), {0, 0, 0, 0}}, {moduleWord(6), {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    // One record serves all six kinds.
    LiveInstance live(ParamRecord::forModule(c.word, {{1, 16}}, {{2, 10.0f}, {4, 1.0f}}));
    Sample sample(live.instance());
    miVector uvw{0.25f, 0.5f, 0};
    // The state keeps only a pointer, so uvw has to live until the sample is shaded.
    sample.state.tex_list = &uvw;
    sample.state.tex_count = 1;
    // A NaN length is no hit, which sends each kind to its background.
    sample.state.dist = kNaN;
    const miColor colour = live.shade(sample);
    expectColour(colour, c.background.r, c.background.g, c.background.b, c.background.a);
  }
}

TEST_F(FrameTest, NullStateOrResultIsAnsweredSafely) {
  LiveInstance live(ParamRecord::forModule(moduleWord(1), {}));
  // No expected colour holds -9, so a result left unwritten would show.
  miColor colour{-9, -9, -9, -9};
  EXPECT_EQ(lib().shade(&colour, nullptr, nullptr), miTRUE);
  expectColour(colour, 1.0f, 0.0f, 0.5f, 1.0f);
  Sample sample(live.instance());
  // With nowhere to write, only the return value can be checked.
  EXPECT_EQ(lib().shade(nullptr, &sample.state, nullptr), miTRUE);
}

TEST_F(FrameTest, StateWithoutShaderInstanceHasNoModule) {
  LiveInstance live(ParamRecord::forModule(moduleWord(1), {}));
  Sample sample(live.instance());
  // The instance still has its module; the colour shows that the module is reached through this
  // pointer alone.
  sample.state.shader = nullptr;  // the renderer's query for the user pointer fails
  expectColour(live.shade(sample), 1.0f, 0.0f, 0.5f, 1.0f);
}

}  // namespace
}  // namespace shadertest
