// The progress bar's text and the summary line, which the end-to-end runs cannot see on a
// terminal of their own.
#include "Progress.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quorvane::cli {
namespace {

TEST(ProgressBar, FillsInProportionAndKeepsItsWidth) {
  struct Case {
    double fraction;
    const char* expected;
  };
  const Case cases[] = {
      {0.0, "rendering [----------]   0%  0.0 s"},   {0.5, "rendering [#####-----]  50%  1.5 s"},
      {0.999, "rendering [#########-]  99%  1.5 s"}, {1.0, "rendering [##########] 100%  1.5 s"},
      {1.7, "rendering [##########] 100%  1.5 s"},  // a late report past the end
      {-0.2, "rendering [----------]   0%  1.5 s"},  {std::nan(""), "rendering [----------]   0%  1.5 s"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ProgressBar::render("rendering", c.fraction, c.fraction == 0.0 ? 0.0 : 1.5, 10), c.expected)
        << c.fraction;
}

TEST(ProgressBar, DrawsNothingWhenInactive) {
  std::FILE* sink = std::tmpfile();
  ASSERT_NE(sink, nullptr);
  {
    ProgressBar bar(sink, false, "rendering");
    bar.update(0.5);
    bar.update(1.0);
  }
  EXPECT_EQ(std::ftell(sink), 0);
  {
    ProgressBar bar(sink, true, "rendering");
    bar.update(1.0);
  }
  EXPECT_GT(std::ftell(sink), 0);
  std::fclose(sink);
}

TEST(Summary, GivesTimeRateAndOutput) {
  RenderSummary s;
  s.elements = 6;
  s.width = 200;
  s.height = 100;
  s.samplesPerPixel = 4;
  s.seconds = 0.5;
  s.totalSeconds = 0.75;
  s.renderer = "mentalray";
  s.output = "out/passes.exr";
  EXPECT_EQ(formatSummary(s),
            "rendered 6 elements (mentalray) at 200x100, 4 samples per pixel, in 0.50 s (160.0 ksamples/s), "
            "0.75 s in all: out/passes.exr");
  // The renderer's own count of samples wins over the nominal one.
  s.samples = 2'000'000;
  s.elements = 1;
  s.samplesPerPixel = 1;
  EXPECT_EQ(formatSummary(s),
            "rendered 1 element (mentalray) at 200x100, 1 sample per pixel, in 0.50 s (4.00 Msamples/s), "
            "0.75 s in all: out/passes.exr");
}

}  // namespace
}  // namespace quorvane::cli
