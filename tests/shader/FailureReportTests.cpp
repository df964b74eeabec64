// A renderer function that throws inside the shader: nothing leaves the library, and the
// failure is reported through mi_error once per shader instance, however many samples fail,
// with the exception's own message. The instance keeps its module and renders again once the
// renderer answers.
#include <algorithm>
#include <string>
#include <vector>

#include "shader_harness.h"

namespace shadertest {
namespace {

class FailureReportTest : public ShaderTest {};

ParamRecord curvatureRecord() {
  return ParamRecord::forModule(moduleWord(5), {{1, 0}, {2, 1}, {3, 2}}, {{4, 1.0f}});
}

/// A sample on top of the sphere of radius 2 that the tests put at the origin.
Sample onTop(LiveInstance& live) {
  Sample sample(live.instance());
  sample.state.point = {0, 0, 2};
  return sample;
}

std::vector<mrfix::Message> errors() {
  std::vector<mrfix::Message> found = mrfix::messages();
  found.erase(std::remove_if(found.begin(), found.end(),
                             [](const mrfix::Message& m) { return m.function != "mi_error"; }),
              found.end());
  return found;
}

struct ThrownCase {
  const char* name;
  mrfix::Throw what;
  const char* says;  ///< what the message gives as the cause
};

void PrintTo(const ThrownCase& c, std::ostream* os) {
  *os << c.name;
}

class SampleFailureTest : public FailureReportTest, public testing::WithParamInterface<ThrownCase> {};

TEST_P(SampleFailureTest, IsReportedOncePerInstanceAndTheInstanceRendersAgainAfterwards) {
  mrfix::addSphere({0, 0, 0}, 2.0f, 1);
  LiveInstance first(curvatureRecord()), second(curvatureRecord());
  Sample a = onTop(first), b = onTop(second);
  const miColor good = first.shade(a);
  ASSERT_TRUE(mrfix::messages().empty());

  mrfix::throwFromProbes(GetParam().what);
  for (int i = 0; i < 50; ++i) {
    first.shade(a);
    second.shade(b);
  }
  const std::vector<mrfix::Message> reported = errors();
  ASSERT_EQ(reported.size(), 2u) << "one message per instance, not per sample";
  for (const mrfix::Message& m : reported) {
    EXPECT_NE(m.text.find("Quorvane shader: a sample failed: "), std::string::npos) << m.text;
    EXPECT_NE(m.text.find(GetParam().says), std::string::npos) << m.text;
    // The exception's text is an argument of the message, never its format.
    EXPECT_EQ(m.format.find(GetParam().says), std::string::npos) << m.format;
  }

  // The mark of the report leaves the module where it was: the next samples render as before.
  mrfix::throwFromProbes(mrfix::Throw::Nothing);
  const miColor again = first.shade(a);
  EXPECT_EQ(again.r, good.r);
  EXPECT_EQ(again.g, good.g);
  EXPECT_EQ(again.b, good.b);
  EXPECT_EQ(errors().size(), 2u);
  first.exit();
  second.exit();
  EXPECT_EQ(mrfix::liveCells(), 0);
}

INSTANTIATE_TEST_SUITE_P(Thrown, SampleFailureTest,
                         testing::Values(ThrownCase{"StandardException", mrfix::Throw::StandardException,
                                                    mrfix::kThrownMessage},
                                         ThrownCase{"OtherException", mrfix::Throw::OtherException,
                                                    "an exception that is not a standard exception"}),
                         [](const testing::TestParamInfo<ThrownCase>& info) { return info.param.name; });

TEST_F(FailureReportTest, AFailedInitIsReportedAndItsSamplesHaveNoModule) {
  mrfix::throwFromPhenEval(mrfix::Throw::StandardException);
  // The module word is connected, so that init asks the renderer for it first.
  LiveInstance live(ParamRecord::forModule(moduleWord(1), {}).connect(0));
  const std::vector<mrfix::Message> reported = errors();
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_NE(reported[0].text.find(std::string("Quorvane shader: init failed: ") + mrfix::kThrownMessage),
            std::string::npos)
      << reported[0].text;
  EXPECT_EQ(mrfix::liveCells(), 0) << "a failed init leaves no cell";
  Sample sample(live.instance());
  expectColour(live.shade(sample), 1.0f, 0.0f, 0.5f, 1.0f);
  EXPECT_EQ(errors().size(), 1u);
}

}  // namespace
}  // namespace shadertest
