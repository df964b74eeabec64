// Matrices, and the camera's construction from a viewpoint.
#include <quorvane/scene/Scene.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace quorvane::scene {

// Builds 4x4 matrices in double precision, applies them to points, directions and normals, and
// derives cameras from them. Vectors are columns, so translation sits in the last column and a
// product applies its right factor first. The builders fill in only some entries and rely on a
// default Mat4 being the identity. A camera keeps a pair of opposite matrices for this frame and
// another for the next; lookAt fills both pairs, relativeMotion reads across them, and check
// throws a SceneError for values that cannot be rendered.
Mat4 Mat4::translation(double x, double y, double z) {
  Mat4 r;
  r.m[0][3] = x;
  r.m[1][3] = y;
  r.m[2][3] = z;
  return r;
}

Mat4 Mat4::scale(double x, double y, double z) {
  Mat4 r;
  r.m[0][0] = x;
  r.m[1][1] = y;
  r.m[2][2] = z;
  return r;
}

// The quaternion is normalised first, so its length does not matter; one of zero length gives the
// identity. For z = w = 1 both become 0.7071, m[0][0] is 0 and m[1][0] is 1: a quarter turn taking
// x to y.
Mat4 Mat4::rotation(double x, double y, double z, double w) {
  const double n = std::sqrt(x * x + y * y + z * z + w * w);
  if (n > 0) {
    x /= n;
    y /= n;
    z /= n;
    w /= n;
  } else {
    w = 1;
  }
  Mat4 r;
  r.m[0][0] = 1 - 2 * (y * y + z * z);
  r.m[0][1] = 2 * (x * y - z * w);
  r.m[0][2] = 2 * (x * z + y * w);
  r.m[1][0] = 2 * (x * y + z * w);
  r.m[1][1] = 1 - 2 * (x * x + z * z);
  r.m[1][2] = 2 * (y * z - x * w);
  r.m[2][0] = 2 * (x * z - y * w);
  r.m[2][1] = 2 * (y * z + x * w);
  r.m[2][2] = 1 - 2 * (x * x + y * y);
  return r;
}

// Scale acts first, in the object's own axes, then rotation, then translation. The quaternion is
// ordered x, y, z, w.
Mat4 Mat4::trs(const Vec3& t, const std::array<double, 4>& q, const Vec3& s) {
  return translation(t.x, t.y, t.z) * rotation(q[0], q[1], q[2], q[3]) * scale(s.x, s.y, s.z);
}

Mat4 Mat4::operator*(const Mat4& b) const {
  Mat4 r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      double s = 0;
      for (int k = 0; k < 4; ++k) s += m[i][k] * b.m[k][j];
      r.m[i][j] = s;
    }
  return r;
}

Mat4 Mat4::transposed() const {
  Mat4 r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) r.m[i][j] = m[j][i];
  return r;
}

Mat4 Mat4::inverse() const {
  // Gauss-Jordan elimination with partial pivoting.
  double a[4][8];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      a[i][j] = m[i][j];
      a[i][j + 4] = i == j ? 1.0 : 0.0;
    }
  for (int c = 0; c < 4; ++c) {
    // Rows above c are already reduced, so the pivot is sought only from row c down.
    int pivot = c;
    for (int r = c + 1; r < 4; ++r)
      if (std::fabs(a[r][c]) > std::fabs(a[pivot][c])) pivot = r;
    // A singular matrix gives the identity rather than an error; a caller that cares has to
    // multiply back, as Camera::check does.
    if (std::fabs(a[pivot][c]) < 1e-300) return Mat4{};
    if (pivot != c)
      for (int j = 0; j < 8; ++j) std::swap(a[c][j], a[pivot][j]);
    const double inv = 1.0 / a[c][c];
    for (int j = 0; j < 8; ++j) a[c][j] *= inv;
    for (int r = 0; r < 4; ++r) {
      if (r == c || a[r][c] == 0) continue;
      // Copied before the loop, which overwrites a[r][c] with zero when j reaches c.
      const double f = a[r][c];
      for (int j = 0; j < 8; ++j) a[r][j] -= f * a[c][j];
    }
  }
  Mat4 r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) r.m[i][j] = a[i][j + 4];
  return r;
}

Vec3 Mat4::point(const Vec3& p) const {
  const double x = m[0][0] * p.x + m[0][1] * p.y + m[0][2] * p.z + m[0][3];
  const double y = m[1][0] * p.x + m[1][1] * p.y + m[1][2] * p.z + m[1][3];
  const double z = m[2][0] * p.x + m[2][1] * p.y + m[2][2] * p.z + m[2][3];
  const double w = m[3][0] * p.x + m[3][1] * p.y + m[3][2] * p.z + m[3][3];
  // Affine matrices leave w at 1 and skip the division; a w of 0 returns the undivided
  // coordinates.
  if (w != 1.0 && w != 0.0)
    return {static_cast<float>(x / w), static_cast<float>(y / w), static_cast<float>(z / w)};
  return {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
}

Vec3 Mat4::vector(const Vec3& v) const {
  return {static_cast<float>(m[0][0] * v.x + m[0][1] * v.y + m[0][2] * v.z),
          static_cast<float>(m[1][0] * v.x + m[1][1] * v.y + m[1][2] * v.z),
          static_cast<float>(m[2][0] * v.x + m[2][1] * v.y + m[2][2] * v.z)};
}

// The inverse transpose keeps normals perpendicular under uneven scale: with scale (2, 1, 1),
// normal (1, 1, 0) becomes (0.5, 1, 0), still at right angles to the tangent (1, -1, 0), now (2,
// -1, 0). The result is not of unit length, and each call inverts the matrix again.
Vec3 Mat4::normal(const Vec3& n) const {
  return inverse().transposed().vector(n);
}

// Takes the world point p back to object space and out again through the next frame's matrix; the
// difference is its displacement in world space.
Vec3 Object::motionAt(const Vec3& p) const {
  if (!animated) return {};
  const Vec3 q = (objectToWorldNext * worldToObject()).point(p);
  return {q.x - p.x, q.y - p.y, q.z - p.z};
}

// Aspect scales the tangent of the half angle, not the angle: 90 degrees at aspect 2 gives about
// 126.9, not 180.
double Camera::xfov() const {
  return 2.0 * std::atan(aspect * std::tan(yfov * 0.5));
}

Camera Camera::lookAt(const Vec3& eye, const Vec3& target, const Vec3& up, double yfov, double aspect) {
  // Camera space looks down -z: the camera's z axis points from the target to the eye.
  double zx = eye.x - target.x, zy = eye.y - target.y, zz = eye.z - target.z;
  double zl = std::sqrt(zx * zx + zy * zy + zz * zz);
  // With eye and target at one point there is no direction, so the camera looks down the world's
  // -z.
  if (zl == 0) {
    zx = 0, zy = 0, zz = 1, zl = 1;
  }
  zx /= zl, zy /= zl, zz /= zl;
  double ux = up.x, uy = up.y, uz = up.z;
  // x = up x z
  double xx = uy * zz - uz * zy, xy = uz * zx - ux * zz, xz = ux * zy - uy * zx;
  double xl = std::sqrt(xx * xx + xy * xy + xz * xz);
  // A zero up vector also ends here. Looking straight down with up (0, 1, 0), the hint becomes (0,
  // 0, 1) and the camera's y axis comes out as world +z.
  if (xl < 1e-12) {  // up parallel to the view: pick another hint
    ux = 0, uy = 0, uz = 1;
    if (std::fabs(zz) > 0.9) ux = 1, uz = 0;
    xx = uy * zz - uz * zy, xy = uz * zx - ux * zz, xz = ux * zy - uy * zx;
    xl = std::sqrt(xx * xx + xy * xy + xz * xz);
  }
  xx /= xl, xy /= xl, xz /= xl;
  // y = z x x; both are perpendicular unit vectors by now, so y needs no normalising.
  const double yx = zy * xz - zz * xy, yy = zz * xx - zx * xz, yz = zx * xy - zy * xx;
  Camera c;
  Mat4& m = c.cameraToWorld;
  m.m[0][0] = xx, m.m[0][1] = yx, m.m[0][2] = zx, m.m[0][3] = eye.x;
  m.m[1][0] = xy, m.m[1][1] = yy, m.m[1][2] = zy, m.m[1][3] = eye.y;
  m.m[2][0] = xz, m.m[2][1] = yz, m.m[2][2] = zz, m.m[2][3] = eye.z;
  c.worldToCamera = m.inverse();
  c.yfov = yfov;
  c.aspect = aspect;
  // Must follow both matrix assignments, since it copies them to the next frame.
  c.holdStill();
  return c;
}

void Camera::holdStill() {
  cameraToWorldNext = cameraToWorld;
  worldToCameraNext = worldToCamera;
  moving = false;
}

// Folds the camera's own movement into the point's world displacement d. If the camera shifts by
// +1 in x without turning, a still point gets (-1, 0, 0), as if the camera had stood still.
Vec3 Camera::relativeMotion(const Vec3& p, const Vec3& d) const {
  if (!moving) return d;
  // Where the point will be in the camera's next frame, put back into this frame's world.
  const Vec3 q{p.x + d.x, p.y + d.y, p.z + d.z};
  const Vec3 seen = cameraToWorld.point(worldToCameraNext.point(q));
  return {seen.x - p.x, seen.y - p.y, seen.z - p.z};
}

namespace {

std::string number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

}  // namespace

// The range tests are written as negated conditions so that a NaN, which fails every comparison,
// is refused too.
void Camera::check() const {
  const std::string what = "camera \"" + source + "\": ";
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      if (!std::isfinite(cameraToWorld.m[i][j]) || !std::isfinite(worldToCamera.m[i][j]))
        throw SceneError(what + "its matrix is not finite");
  if (moving)
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j)
        if (!std::isfinite(cameraToWorldNext.m[i][j]) || !std::isfinite(worldToCameraNext.m[i][j]))
          throw SceneError(what + "its matrix at the next frame is not finite");
  // The two matrices must undo each other: a singular camera matrix (all zero, or with a zero
  // scale) has no inverse, and its rays would go nowhere.
  // The translation column is compared relative to the camera's distance from the origin.
  const Mat4 product = worldToCamera * cameraToWorld;
  // Large translations cancel in the product and leave rounding error in proportion: a camera at x
  // = 1e6 is allowed about 1.0 in that column, the other columns 1e-6.
  const double reach = 1.0 + std::fabs(cameraToWorld.m[0][3]) + std::fabs(cameraToWorld.m[1][3]) +
                       std::fabs(cameraToWorld.m[2][3]);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      if (!(std::fabs(product.m[i][j] - (i == j ? 1.0 : 0.0)) <= (j == 3 ? 1e-6 * reach : 1e-6)))
        throw SceneError(what + "its matrix is singular (it has no inverse)");
  // A uniform scale of 1e-20 still inverts well and passes the product test, so axis lengths are
  // bounded separately.
  for (int j = 0; j < 3; ++j) {
    const double length = std::sqrt(cameraToWorld.m[0][j] * cameraToWorld.m[0][j] +
                                    cameraToWorld.m[1][j] * cameraToWorld.m[1][j] +
                                    cameraToWorld.m[2][j] * cameraToWorld.m[2][j]);
    if (!(length >= 1e-15 && length <= 1e15))
      throw SceneError(what + "its matrix is singular (an axis of scale " + number(length) + ")");
  }
  const Vec3 p = position();
  if (!(std::fabs(p.x) <= kMaxCoordinate && std::fabs(p.y) <= kMaxCoordinate &&
        std::fabs(p.z) <= kMaxCoordinate))
    throw SceneError(what + "its position (" + number(p.x) + ", " + number(p.y) + ", " + number(p.z) +
                     ") is beyond the coordinates the renderer traces (magnitude up to 1e18)");
  if (orthographic) {
    if (!(ymag > 0 && std::isfinite(ymag) && ymag <= kMaxCoordinate))
      throw SceneError(what + "its orthographic view of half height " + number(ymag) +
                       " is not a positive size");
    // The half width ymag * aspect can overflow or underflow although each factor is valid, so the
    // product is tested as well.
    if (!(aspect > 0 && std::isfinite(aspect)) || !std::isfinite(ymag * aspect) || !(ymag * aspect > 0))
      throw SceneError(what + "its aspect ratio " + number(aspect) + " is not a positive size");
    if (!std::isfinite(znear) || !std::isfinite(zfar))
      throw SceneError(what + "its clipping distances are not finite");
    // The field of view is not examined for an orthographic camera.
    return;
  }
  const double degrees = yfov * 180.0 / 3.14159265358979323846;
  if (!(degrees >= kMinFieldOfViewDegrees && degrees <= kMaxFieldOfViewDegrees))
    throw SceneError(what + "its vertical field of view of " + number(degrees) + " degrees is outside " +
                     number(kMinFieldOfViewDegrees) + " to " + number(kMaxFieldOfViewDegrees));
  // The half width's tangent must also survive as a float: at 90 degrees an aspect of 1e-40 is
  // positive and finite, yet fails the 1e-30 bound.
  if (!(aspect > 0 && std::isfinite(aspect)) ||
      !(static_cast<float>(std::tan(yfov * 0.5) * aspect) > 1e-30f) ||
      !std::isfinite(static_cast<float>(std::tan(yfov * 0.5) * aspect)))
    throw SceneError(what + "its aspect ratio " + number(aspect) + " is not a positive size");
  if (!std::isfinite(znear) || !std::isfinite(zfar))
    throw SceneError(what + "its clipping distances are not finite");
}

}  // namespace quorvane::scene
