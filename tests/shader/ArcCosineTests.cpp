// The curvature fan's four-lane arc cosine against the C library's acosf, to the
// bit: the fan's angles, and so the pass's images, must not move by an ulp.
#include <gtest/gtest.h>

#include <pass_arccos.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

float fromBits(std::uint32_t u) {
  float f;
  std::memcpy(&f, &u, sizeof f);
  return f;
}
std::uint32_t bitsOf(float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

constexpr std::uint32_t kOne = 0x3F800000u;

// Checks every value four to a call, each lane next to values of other branches.
void expectSameAsLibrary(const std::vector<float>& values) {
  int mismatches = 0;
  for (std::size_t i = 0; i < values.size(); i += 4) {
    qv::Float4 x = {0.75f, -0.75f, 0.25f, 1.0f};
    for (std::size_t k = 0; k < 4 && i + k < values.size(); ++k) x[k] = values[i + k];
    const qv::Float4 got = qv::arcCosine4(x);
    for (int k = 0; k < 4; ++k) {
      const float want = std::acos(x[k]);
      if (bitsOf(got[k]) != bitsOf(want) && ++mismatches <= 5)
        ADD_FAILURE() << "acos(" << std::hexfloat << x[k] << ") = " << got[k] << ", the library gives "
                      << want;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(ArcCosine, MatchesTheLibraryAcrossTheWholeRange) {
  // A spread of bit patterns over [-1, 1], both signs: every exponent, many mantissas.
  std::vector<float> values;
  for (std::uint32_t u = 0; u <= kOne; u += 2039) {
    values.push_back(fromBits(u));
    values.push_back(fromBits(u | 0x80000000u));
  }
  expectSameAsLibrary(values);
}

TEST(ArcCosine, MatchesTheLibraryWhereTheBranchesMeet) {
  // Around 0 (and the tiny-argument shortcut at 2^-26), around +-0.5 where the reduction starts,
  // and up to +-1 and the end points themselves.
  const std::uint32_t edges[] = {0x00000000u, 0x32800000u, 0x3F000000u, kOne - 4096};
  std::vector<float> values;
  for (std::uint32_t e : edges)
    for (std::uint32_t u = e >= 4096 ? e - 4096 : 0; u <= e + 4096 && u <= kOne; ++u) {
      values.push_back(fromBits(u));
      values.push_back(fromBits(u | 0x80000000u));
    }
  values.push_back(1.0f);
  values.push_back(-1.0f);
  expectSameAsLibrary(values);
}

}  // namespace
