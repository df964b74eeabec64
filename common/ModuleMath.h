// Small helpers shared by the pass modules' evaluate operations. Internal to common/.
#pragma once

namespace modulemath {

/// t inside (0, 1) stays, 1 or more gives 1, 0 or less gives 0, and so does a NaN
/// (every comparison with it fails).
inline float limitUnit(float t) {
  if (t > 0.0f) return 1.0f > t ? t : 1.0f;
  return 0.0f;
}

}  // namespace modulemath
