// Small vector arithmetic of the passes, in 32-bit floats, and the conversions
// between the renderer's vector and the modules' one.
#pragma once

#include <bit>
#include <cmath>

#include "SharedModule.h"
#include "shader.h"

static_assert(sizeof(ModuleVector) == sizeof(miVector), "ModuleVector is laid out as miVector");
static_assert(sizeof(ModuleColor) == sizeof(miColor), "ModuleColor is laid out as miColor");

namespace qv {

inline ModuleVector toModule(const miVector& v) {
  return std::bit_cast<ModuleVector>(v);
}
inline miColor toRenderer(const ModuleColor& c) {
  return std::bit_cast<miColor>(c);
}

inline miVector operator+(const miVector& a, const miVector& b) {
  return {a.x + b.x, a.y + b.y, a.z + b.z};
}
inline miVector operator-(const miVector& a, const miVector& b) {
  return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline miVector operator-(const miVector& a) {
  return {-a.x, -a.y, -a.z};
}
inline miVector operator*(const miVector& a, float s) {
  return {a.x * s, a.y * s, a.z * s};
}
inline miVector operator*(float s, const miVector& a) {
  return a * s;
}

inline float dot(const miVector& a, const miVector& b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}

inline miVector cross(const miVector& a, const miVector& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

/// `v` scaled to unit length; a vector of length exactly 0 stays as it is.
inline miVector normalized(const miVector& v) {
  const float length = std::sqrt(dot(v, v));
  if (length == 0.0f) return v;
  return v * (1.0f / length);
}

/// A vector perpendicular to `n`, not normalised: the component of smallest
/// magnitude is dropped (ties go to x before y) and the other two are swapped
/// with one sign turned. For a unit `n` its length is sqrt(1 - m^2), m being the
/// dropped component.
inline miVector perpendicularTo(const miVector& n) {
  const float x = std::fabs(n.x), y = std::fabs(n.y), z = std::fabs(n.z);
  if (y >= x && z >= x) return {0.0f, n.z, -n.y};
  if (x >= y && z >= y) return {-n.z, 0.0f, n.x};
  return {n.y, -n.x, 0.0f};
}

}  // namespace qv
