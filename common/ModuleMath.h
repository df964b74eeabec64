// Small helpers shared by the pass modules' evaluate operations. Internal to common/.
#pragma once

namespace modulemath {

/// t inside (0, 1) stays, 1 or more gives 1, 0 or less gives 0, and so does a NaN
/// (every comparison with it fails).
inline float limitUnit(float t) {
  if (t > 0.0f) return 1.0f > t ? t : 1.0f;
  return 0.0f;
}

/// Channel value for an axis code: 0 x, 1 base - x, 2 y, 3 base - y, 4 z, 5 base - z;
/// any other code gives `otherwise`.
inline float selectAxis(int code, const float v[3], float base, float otherwise) {
  switch (code) {
    case 0:
      return v[0];
    case 1:
      return base - v[0];
    case 2:
      return v[1];
    case 3:
      return base - v[1];
    case 4:
      return v[2];
    case 5:
      return base - v[2];
    default:
      return otherwise;
  }
}

}  // namespace modulemath
