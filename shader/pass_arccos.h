// Arc cosines four at a time. The curvature fan takes one for nearly every probe
// it counts; worked out lane by lane in a library call they cost more than the
// rest of the fan's arithmetic.
//
// This is the classic single-precision arc cosine of the Sun/FreeBSD math
// library (e_acosf.c): a rational approximation of asin about 0 for |x| < 0.5,
// and the half-angle reduction z = (1 -+ x) / 2 with sqrt(z) for the rest. All
// three branches are worked out in every lane and the lane's own branch is kept,
// so each lane goes through exactly the float operations the scalar code would
// for its value. Every operation is a single IEEE one (no fused multiply-add is
// asked for), and the results are those of that algorithm to the bit, which is
// also the one that GNU libm's acosf uses.
//
// ====================================================
// Copyright (C) 1993 by Sun Microsystems, Inc. All rights reserved.
//
// Developed at SunPro, a Sun Microsystems, Inc. business.
// Permission to use, copy, modify, and distribute this
// software is freely granted, provided that this notice
// is preserved.
// ====================================================
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace qv {

using Float4 = float __attribute__((vector_size(16)));
using Int4 = std::int32_t __attribute__((vector_size(16)));

namespace arccos_detail {

inline Int4 bitsOf(Float4 v) {
  Int4 i;
  std::memcpy(&i, &v, sizeof i);
  return i;
}
inline Float4 floatsOf(Int4 i) {
  Float4 v;
  std::memcpy(&v, &i, sizeof v);
  return v;
}
/// Lanes of `a` where `mask` is all ones, of `b` where it is zero.
inline Float4 select(Int4 mask, Float4 a, Float4 b) {
  return floatsOf((mask & bitsOf(a)) | (~mask & bitsOf(b)));
}
inline Float4 squareRoot(Float4 v) {
#if defined(__SSE__)
  return reinterpret_cast<Float4>(_mm_sqrt_ps(reinterpret_cast<__m128>(v)));
#else
  for (int i = 0; i < 4; ++i) v[i] = std::sqrt(v[i]);
  return v;
#endif
}

}  // namespace arccos_detail

/// acos of each lane, for lanes in [-1, 1] (the caller clamps; NaN is not expected).
inline Float4 arcCosine4(Float4 x) {
  using namespace arccos_detail;
  constexpr float pi = 3.1415925026e+00f;       // 0x40490fda
  constexpr float pio2_hi = 1.5707962513e+00f;  // 0x3fc90fda
  constexpr float pio2_lo = 7.5497894159e-08f;  // 0x33a22168
  constexpr float pS0 = 1.6666667163e-01f, pS1 = -3.2556581497e-01f, pS2 = 2.0121252537e-01f,
                  pS3 = -4.0055535734e-02f, pS4 = 7.9153501429e-04f, pS5 = 3.4793309169e-05f;
  constexpr float qS1 = -2.4033949375e+00f, qS2 = 2.0209457874e+00f, qS3 = -6.8828397989e-01f,
                  qS4 = 7.7038154006e-02f;
  const Float4 one = {1.0f, 1.0f, 1.0f, 1.0f};
  const Float4 half = {0.5f, 0.5f, 0.5f, 0.5f};
  const Float4 two = {2.0f, 2.0f, 2.0f, 2.0f};

  const Int4 hx = bitsOf(x);
  const Int4 ix = hx & 0x7fffffff;
  const Int4 small = ix < 0x3f000000;  // |x| < 0.5
  const Int4 negative = hx < 0;

  const Float4 z = select(small, x * x, select(negative, (one + x) * half, (one - x) * half));
  const Float4 p = z * (pS0 + z * (pS1 + z * (pS2 + z * (pS3 + z * (pS4 + z * pS5)))));
  const Float4 q = one + z * (qS1 + z * (qS2 + z * (qS3 + z * qS4)));
  const Float4 r = p / q;
  const Float4 s = squareRoot(z);

  // |x| < 0.5: pi/2 - (x + x r), with pi/2 in two parts.
  const Float4 nearZero = pio2_hi - (x - (pio2_lo - x * r));
  // x <= -0.5: pi - 2 asin(sqrt z).
  const Float4 belowHalf = pi - two * (s + (r * s - pio2_lo));
  // x >= 0.5: 2 asin(sqrt z), with sqrt z split into a short head and its correction.
  const Float4 df = floatsOf(bitsOf(s) & static_cast<std::int32_t>(0xfffff000u));
  const Float4 c = (z - df * df) / (s + df);
  const Float4 aboveHalf = two * (df + (r * s + c));

  Float4 result = select(small, nearZero, select(negative, belowHalf, aboveHalf));
  const Float4 tiny = {pio2_hi + pio2_lo, pio2_hi + pio2_lo, pio2_hi + pio2_lo, pio2_hi + pio2_lo};
  result = select(ix <= 0x32800000, tiny, result);  // |x| <= 2^-26
  const Float4 endPoint = select(negative, Float4{} + (pi + 2.0f * pio2_lo), Float4{});
  return select(ix == 0x3f800000, endPoint, result);  // |x| == 1
}

}  // namespace qv
