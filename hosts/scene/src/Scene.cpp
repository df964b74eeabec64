// Scene: frames, camera, BVH construction and closest-hit casts.
#include "Parallel.h"
#include "SceneImpl.h"

#include <sys/prctl.h>
#include <tbb/blocked_range.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <limits>
#include <mutex>
#include <unordered_map>

namespace quorvane::scene {

namespace {

// Turns a scene's objects into geometry that Embree can trace at one frame, and answers
// closest-hit casts against it. evaluateFrame samples the playing animation into object matrices
// and the camera, placeObjects writes world corners, boxes and motion from them, and build hands
// the result to Embree; a later setFrame places again just what changed and refits. Embree and the
// cast table read the vertex and index arrays in place, so these must not move while the BVH
// lives. An object's index doubles as its Embree geometry id, and the lookups expect its
// instanceId to be that index plus one.
inline Vec3 sub(const Vec3& a, const Vec3& b) {
  return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline Vec3 cross(const Vec3& a, const Vec3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline float dot(const Vec3& a, const Vec3& b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}
// A vector of zero length comes back unchanged instead of being divided by zero, so a degenerate
// triangle yields a zero normal and not NaN.
inline Vec3 normalized(const Vec3& v) {
  const float l = std::sqrt(dot(v, v));
  return l > 0 ? Vec3{v.x / l, v.y / l, v.z / l} : v;
}
// u weighs b, v weighs c and a takes the rest, which is Embree's order for a triangle's corners: u
// = 0.25, v = 0.5 gives weights 0.25, 0.25 and 0.5. Corner attributes must be passed in index
// order.
inline Vec3 interpolate(const Vec3& a, const Vec3& b, const Vec3& c, float u, float v) {
  const float w = 1.0f - u - v;
  return {w * a.x + u * b.x + v * c.x, w * a.y + u * b.y + v * c.y, w * a.z + u * b.z + v * c.z};
}

// The arithmetic runs in double because t is a double, and is narrowed to float once per component
// at the end.
Vec3 lerp(const Vec3& a, const Vec3& b, double t) {
  return {static_cast<float>(a.x + (b.x - a.x) * t), static_cast<float>(a.y + (b.y - a.y) * t),
          static_cast<float>(a.z + (b.z - a.z) * t)};
}

// Blends two unit quaternions along the arc between them. q and -q are the same rotation, so when
// the dot product is negative b is negated, and the blend takes the short way round instead of the
// long one.
std::array<double, 4> slerp(std::array<double, 4> a, std::array<double, 4> b, double t) {
  double c = a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
  if (c < 0) {
    for (double& x : b) x = -x;
    c = -c;
  }
  double wa = 1 - t, wb = t;
  // For nearly equal rotations sin(th) approaches zero and the division would lose its precision,
  // or give NaN at c = 1. Above 0.9995, an angle of about 1.8 degrees between the quaternions, the
  // plain linear weights set before are kept.
  if (c < 0.9995) {
    const double th = std::acos(c), s = std::sin(th);
    wa = std::sin((1 - t) * th) / s;
    wb = std::sin(t * th) / s;
  }
  std::array<double, 4> r;
  for (int i = 0; i < 4; ++i) r[i] = wa * a[i] + wb * b[i];
  return r;
}

template <class Key, class Value, class Mix>
Value sample(const std::vector<Key>& keys, double t, Mix mix) {
  // Needs at least one key, sorted by time. Times outside the track hold the first or last value.
  // These two returns also leave t strictly inside the track, so the search below finds neither
  // begin nor end, and both `it` and `it - 1` are real keys. With keys at 0, 10 and 20 and t = 15,
  // b is the key at 20, a the one at 10 and the fraction 0.5.
  if (t <= keys.front().time) return keys.front().value;
  if (t >= keys.back().time) return keys.back().value;
  const auto it =
      std::upper_bound(keys.begin(), keys.end(), t, [](double x, const Key& k) { return x < k.time; });
  const Key& b = *it;
  const Key& a = *(it - 1);
  const double span = b.time - a.time;
  return mix(a.value, b.value, span > 0 ? (t - a.time) / span : 0.0);
}

/// The key at or before t (STEP holds it until the next key).
template <class Key>
std::size_t keyBefore(const std::vector<Key>& keys, double t) {
  // The search stops at the first key later than t, so the one before it is wanted. Among keys of
  // equal time the last one wins: for times 0, 10, 10, 20 at t = 10 the iterator stands at 3 and
  // the result is 2. A time before the first key gives key 0.
  const auto it =
      std::upper_bound(keys.begin(), keys.end(), t, [](double x, const Key& k) { return x < k.time; });
  return it == keys.begin() ? 0 : static_cast<std::size_t>(it - keys.begin()) - 1;
}

/// Hermite weights of a CUBICSPLINE segment at s in [0, 1]: value k, out-tangent k (times the
/// segment's length), value k + 1, in-tangent k + 1 (times the length).
std::array<double, 4> hermite(double s) {
  // At s = 0 the weights are 1, 0, 0, 0 and at s = 1 they are 0, 0, 1, 0, so the curve passes
  // through its keys. Halfway they are 0.5, 0.125, 0.5 and -0.125.
  const double s2 = s * s, s3 = s2 * s;
  return {2 * s3 - 3 * s2 + 1, s3 - 2 * s2 + s, -2 * s3 + 3 * s2, s3 - s2};
}

/// A track of vector keys at time t, by its interpolation.
Vec3 sampleVector(const std::vector<VectorKey>& keys, Interpolation mode,
                  const std::vector<VectorTangents>& tangents, double t) {
  // All modes agree outside the track and on a single key, so those cases go to `sample`, which
  // clamps. A spline whose tangents do not match its keys in number is played as linear. What
  // passes this test has t strictly between the first and last key, which is why keys[k + 1]
  // exists below.
  if (mode == Interpolation::Linear || keys.size() == 1 || t <= keys.front().time || t >= keys.back().time ||
      (mode == Interpolation::CubicSpline && tangents.size() != keys.size()))
    return sample<VectorKey, Vec3>(keys, t, lerp);
  const std::size_t k = keyBefore(keys, t);
  if (mode == Interpolation::Step) return keys[k].value;
  const double d = keys[k + 1].time - keys[k].time;
  // Written as a negated comparison so that a NaN length is caught along with a zero one, before
  // it is divided by.
  if (!(d > 0)) return keys[k].value;
  const auto h = hermite((t - keys[k].time) / d);
  const Vec3 &a = keys[k].value, &b = keys[k + 1].value, &ao = tangents[k].out, &bi = tangents[k + 1].in;
  auto mix = [&](float va, float vo, float vb, float vi) {
    return static_cast<float>(h[0] * va + h[1] * d * vo + h[2] * vb + h[3] * d * vi);
  };
  return {mix(a.x, ao.x, b.x, bi.x), mix(a.y, ao.y, b.y, bi.y), mix(a.z, ao.z, b.z, bi.z)};
}

// Chooses its mode and its fallbacks as sampleVector does, but linear keys go through slerp, and a
// spline is blended component by component. Such a blend leaves the unit sphere, so it is scaled
// back to length one before it can serve as a rotation.
std::array<double, 4> sampleRotation(const std::vector<RotationKey>& keys, Interpolation mode,
                                     const std::vector<RotationTangents>& tangents, double t) {
  if (mode == Interpolation::Linear || keys.size() == 1 || t <= keys.front().time || t >= keys.back().time ||
      (mode == Interpolation::CubicSpline && tangents.size() != keys.size()))
    return sample<RotationKey, std::array<double, 4>>(keys, t, slerp);
  const std::size_t k = keyBefore(keys, t);
  if (mode == Interpolation::Step) return keys[k].value;
  const double d = keys[k + 1].time - keys[k].time;
  if (!(d > 0)) return keys[k].value;
  const auto h = hermite((t - keys[k].time) / d);
  std::array<double, 4> q;
  double length = 0;
  for (int c = 0; c < 4; ++c) {
    q[c] = h[0] * keys[k].value[c] + h[1] * d * tangents[k].out[c] + h[2] * keys[k + 1].value[c] +
           h[3] * d * tangents[k + 1].in[c];
    length += q[c] * q[c];
  }
  length = std::sqrt(length);
  // A blend that cancels out to zero has no direction to restore and is returned as it is rather
  // than divided by zero.
  if (length > 0)
    for (double& c : q) c /= length;
  return q;
}

/// Decomposes a node's rest matrix into translation, rotation and scale, for the parts of a
/// transform that a track does not animate.
void decompose(const Mat4& m, Vec3& t, std::array<double, 4>& q, Vec3& s) {
  // Points are column vectors, so the translation stands in the fourth column, and the lengths of
  // the first three columns are the scales along x, y and z.
  t = {static_cast<float>(m.m[0][3]), static_cast<float>(m.m[1][3]), static_cast<float>(m.m[2][3])};
  double sx = std::sqrt(m.m[0][0] * m.m[0][0] + m.m[1][0] * m.m[1][0] + m.m[2][0] * m.m[2][0]);
  const double sy = std::sqrt(m.m[0][1] * m.m[0][1] + m.m[1][1] * m.m[1][1] + m.m[2][1] * m.m[2][1]);
  const double sz = std::sqrt(m.m[0][2] * m.m[0][2] + m.m[1][2] * m.m[1][2] + m.m[2][2] * m.m[2][2]);
  double r[3][3];
  const double det = m.m[0][0] * (m.m[1][1] * m.m[2][2] - m.m[1][2] * m.m[2][1]) -
                     m.m[0][1] * (m.m[1][0] * m.m[2][2] - m.m[1][2] * m.m[2][0]) +
                     m.m[0][2] * (m.m[1][0] * m.m[2][1] - m.m[1][1] * m.m[2][0]);
  // A negative determinant means a mirror, which no quaternion can express, so it is put into the
  // x scale and the rotation absorbs the difference. For diag(1, -1, 1) the scale becomes (-1, 1,
  // 1) and the rotation diag(-1, -1, 1), a half turn about z; their product is the matrix again.
  if (det < 0) sx = -sx;
  const double sc[3] = {sx, sy, sz};
  // An axis scaled to nothing has no direction left; it takes the identity's column instead of a
  // division by zero.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[i][j] = sc[j] != 0 ? m.m[i][j] / sc[j] : (i == j ? 1 : 0);
  s = {static_cast<float>(sx), static_cast<float>(sy), static_cast<float>(sz)};
  const double tr = r[0][0] + r[1][1] + r[2][2];
  // The quaternion is stored as x, y, z, w. The four branches pick whichever component is large
  // enough to divide by: the identity has trace 3, so k = 0.25 and w = 1, while a half turn about
  // x has trace -1 and goes to the next branch, where k = 4 and x = 1.
  if (tr > 0) {
    const double k = 0.5 / std::sqrt(tr + 1.0);
    q = {(r[2][1] - r[1][2]) * k, (r[0][2] - r[2][0]) * k, (r[1][0] - r[0][1]) * k, 0.25 / k};
  } else if (r[0][0] > r[1][1] && r[0][0] > r[2][2]) {
    const double k = 2.0 * std::sqrt(1.0 + r[0][0] - r[1][1] - r[2][2]);
    q = {0.25 * k, (r[0][1] + r[1][0]) / k, (r[0][2] + r[2][0]) / k, (r[2][1] - r[1][2]) / k};
  } else if (r[1][1] > r[2][2]) {
    const double k = 2.0 * std::sqrt(1.0 + r[1][1] - r[0][0] - r[2][2]);
    q = {(r[0][1] + r[1][0]) / k, 0.25 * k, (r[1][2] + r[2][1]) / k, (r[0][2] - r[2][0]) / k};
  } else {
    const double k = 2.0 * std::sqrt(1.0 + r[2][2] - r[0][0] - r[1][1]);
    q = {(r[0][2] + r[2][0]) / k, (r[1][2] + r[2][1]) / k, 0.25 * k, (r[1][0] - r[0][1]) / k};
  }
}

// Words the limit for error messages only; the test itself uses kMaxCoordinate, so a change to one
// needs a change to the other.
const std::string kMaxCoordinateText = "magnitude up to 1e18";

// NaN fails each of these comparisons, so a vertex with a NaN or infinite coordinate counts as out
// of range and never reaches a BVH.
bool withinRange(const Vec3& p) {
  return std::fabs(p.x) <= kMaxCoordinate && std::fabs(p.y) <= kMaxCoordinate &&
         std::fabs(p.z) <= kMaxCoordinate;
}

// Compares exactly, with no tolerance: the smallest difference counts as a change. A matrix
// holding NaN differs even from itself, and so is treated as changed every time.
bool sameMatrix(const Mat4& a, const Mat4& b) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      if (a.m[i][j] != b.m[i][j]) return false;
  return true;
}

/// Commits a scene, its BVH's new memory taken in small pages. Embree's builders take fresh blocks
/// under a lock of their allocator and write to them at once; where the kernel backs them with
/// transparent huge pages (Embree asks for them), that first write clears 2 MB while the lock is
/// held and the other build threads spin on it, and a BVH of a few million triangles builds four
/// to five times slower; rendering through the BVH takes no longer in small pages. The setting is the
/// process's: it stays on while any build is under way, and where the process had turned huge
/// pages off itself it is left as it was.
void commitInSmallPages(RTCScene scene) {
  // Shared by all scenes of the process, as the kernel setting is. The mutex guards these two
  // variables and the prctl calls.
  static std::mutex mutex;
  static int building = 0;
  static bool turnedOff = false;
  {
    const std::lock_guard lock(mutex);
    // The first build to start switches huge pages off and the last to finish switches them back
    // on. If A and B overlap, the count goes 1, 2, 1, 0, and A's end at 1 changes nothing.
    // turnedOff stays false when the process already had them off, so the last build then leaves
    // the setting alone.
    if (building++ == 0)
      turnedOff =
          ::prctl(PR_GET_THP_DISABLE, 0, 0, 0, 0) == 0 && ::prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0) == 0;
  }
  // Runs outside the lock, so that commits of different scenes can proceed at the same time.
  rtcCommitScene(scene);
  const std::lock_guard lock(mutex);
  if (--building == 0 && turnedOff) ::prctl(PR_SET_THP_DISABLE, 0, 0, 0, 0);
}

}  // namespace

// On failure the constructor throws before anything else has been acquired; the destructor does
// not run then, and there is nothing it would have had to release.
Scene::Impl::Impl() {
  device = rtcNewDevice(nullptr);
  if (device == nullptr) throw SceneError("ray tracing device could not be created");
  // Counts what Embree allocates, for the load's figures; it never refuses.
  rtcSetDeviceMemoryMonitorFunction(
      device,
      [](void* user, ssize_t bytes, bool) {
        // Embree keeps this pointer for the life of the device, so the Impl must stay at one
        // address. Scene holds it through a unique_ptr, and moving a Scene moves only the pointer.
        auto* impl = static_cast<Impl*>(user);
        // Called from Embree's build threads at once, hence the atomics. fetch_add returns the
        // value before the addition, so the bytes are added again to get the new total; they are
        // negative when memory is freed.
        const std::int64_t now = impl->embreeBytes.fetch_add(bytes, std::memory_order_relaxed) + bytes;
        std::int64_t peak = impl->embreePeak.load(std::memory_order_relaxed);
        // Raises the peak without a lock. A failed exchange reloads `peak` with what another
        // thread stored, and the loop ends once that is at least as high as this thread's total.
        while (now > peak && !impl->embreePeak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
        }
        return true;
      },
      this);
}

// Scenes go before the device they were made on. Freeing memory still calls the monitor function,
// which writes embreeBytes; that works because members outlive the destructor's body. The null
// tests cover a scene that was never built or whose build threw.
Scene::Impl::~Impl() {
  if (rtc != nullptr) rtcReleaseScene(rtc);
  for (Prototype& p : prototypes)
    if (p.rtc != nullptr) rtcReleaseScene(p.rtc);
  if (device != nullptr) rtcReleaseDevice(device);
}

namespace {

/// A node's transform relative to its parent at a time in ticks.
Mat4 localAt(const SceneNode& sn, double ticks) {
  // A node without tracks returns its matrix untouched. Taking it apart and putting it together
  // again would cost rounding and drop any shear, which translation, rotation and scale cannot
  // express.
  if (!sn.animated()) return sn.local;
  const NodeAnimation& a = *sn.track;
  Vec3 t, s;
  std::array<double, 4> q;
  // The rest pose fills all three parts first, and each track that has keys then replaces its own
  // part. A node with only rotation keys therefore keeps its rest translation and scale.
  decompose(sn.local, t, q, s);
  if (!a.positions.empty()) t = sampleVector(a.positions, a.positionMode, a.positionTangents, ticks);
  if (!a.scalings.empty()) s = sampleVector(a.scalings, a.scaleMode, a.scaleTangents, ticks);
  if (!a.rotations.empty()) q = sampleRotation(a.rotations, a.rotationMode, a.rotationTangents, ticks);
  return Mat4::trs(t, q, s);
}

}  // namespace

// Climbs from the node to its root, setting each parent's matrix on the left: world = root * ... *
// parent * node. A negative parent ends the climb. Each call samples the whole chain again; where
// all nodes are needed, nodeWorlds does it in one pass.
Mat4 Scene::Impl::nodeWorld(int node, double ticks) const {
  Mat4 world;
  for (int n = node; n >= 0; n = nodes[n].parent) {
    const SceneNode& sn = nodes[n];
    const Mat4 local = localAt(sn, ticks);
    world = local * world;
  }
  return world;
}

// Relies on each parent's index being lower than its child's, since out[parent] must already hold
// this time's world matrix when the child reads it. Any other order would multiply by a matrix
// left from before.
void Scene::Impl::nodeWorlds(double ticks, std::vector<Mat4>& out) const {
  out.resize(nodes.size());
  // Parents come before their children: one pass.
  for (std::size_t n = 0; n < nodes.size(); ++n) {
    const SceneNode& sn = nodes[n];
    const Mat4 local = localAt(sn, ticks);
    out[n] = sn.parent >= 0 ? out[static_cast<std::size_t>(sn.parent)] * local : local;
  }
}

// Asks whether the node or any ancestor has a track in the playing animation, not whether it moves
// at this frame, so the answer holds for all frames until playAnimation is called again.
bool Scene::Impl::nodeMoves(int node) const {
  for (int n = node; n >= 0; n = nodes[n].parent)
    if (nodes[n].animated()) return true;
  return false;
}

// Makes one animation's channels the nodes' tracks; an index outside the list leaves nothing
// playing, with one tick per second and no first key. The nodes point straight into `animations`,
// so that list must not be changed while they do. Matrices are not refreshed here: evaluateFrame
// has to follow.
void Scene::Impl::playAnimation(int index) {
  for (SceneNode& n : nodes) n.track = nullptr;
  activeAnimation = index >= 0 && static_cast<std::size_t>(index) < animations.size() ? index : -1;
  firstKeyTicks.reset();
  ticksPerSecond = 1;
  if (activeAnimation < 0) return;
  const Animation& a = animations[static_cast<std::size_t>(activeAnimation)];
  // A rate that is zero, negative, NaN or infinite would spoil the conversion from frames to
  // ticks, so it counts as one tick per second.
  ticksPerSecond = a.ticksPerSecond > 0 && std::isfinite(a.ticksPerSecond) ? a.ticksPerSecond : 1.0;
  firstKeyTicks = a.firstKeyTicks;
  // Channels naming no existing node are skipped. If several channels name the same node, the last
  // one is used.
  for (const NodeAnimation& ch : a.channels)
    if (ch.node >= 0 && static_cast<std::size_t>(ch.node) < nodes.size()) nodes[ch.node].track = &ch;
}

namespace {

/// Weights of a morph at a time: the node's weights track, else the defaults.
void morphWeights(const Morph& morph, const SceneNode* node, double ticks, std::vector<float>& out) {
  // Starts from the default weights, cut or padded with zeros to one weight per target, so every
  // early return below leaves a complete set.
  out = morph.weights;
  out.resize(morph.positionDeltas.size(), 0.0f);
  if (node == nullptr || node->track == nullptr || node->track->weightTimes.empty()) return;
  const NodeAnimation& a = *node->track;
  const std::vector<double>& times = a.weightTimes;
  const std::size_t w = a.weightCount, keys = times.size();
  const bool cubic = a.weightMode == Interpolation::CubicSpline;
  // Values are stored key by key in rows of w. A spline key has three rows: in-tangents, values,
  // out-tangents. With w = 2, value(1, 0) is entry (3 + 1) * 2 = 8, the out-tangent of key 0
  // starts at entry 4 and the in-tangent of key 1 at entry 6.
  const std::size_t per = cubic ? 3 : 1;
  // A track with fewer values than its keys call for is ignored as a whole, and the defaults
  // stand; this is what keeps the indexing below within the array.
  if (w == 0 || a.weightValues.size() < keys * w * per) return;
  auto value = [&](std::size_t k, std::size_t j) {
    return a.weightValues[(k * per + (cubic ? 1 : 0)) * w + j];
  };
  // Track and morph may disagree on the number of targets. Extra track weights are dropped, and
  // targets beyond the track keep their defaults.
  const std::size_t n = std::min(w, out.size());
  if (ticks <= times.front() || keys == 1) {
    for (std::size_t j = 0; j < n; ++j) out[j] = value(0, j);
    return;
  }
  if (ticks >= times.back()) {
    for (std::size_t j = 0; j < n; ++j) out[j] = value(keys - 1, j);
    return;
  }
  // ticks lies strictly between the first and last time here, so k and k + 1 are both valid keys.
  const auto it = std::upper_bound(times.begin(), times.end(), ticks);
  const std::size_t k = static_cast<std::size_t>(it - times.begin()) - 1;
  const double d = times[k + 1] - times[k];
  const double s = d > 0 ? (ticks - times[k]) / d : 0.0;
  for (std::size_t j = 0; j < n; ++j) {
    if (a.weightMode == Interpolation::Step) {
      out[j] = value(k, j);
    } else if (cubic) {
      const auto h = hermite(s);
      const float outTangent = a.weightValues[(k * 3 + 2) * w + j];
      const float inTangent = a.weightValues[((k + 1) * 3) * w + j];
      out[j] = static_cast<float>(h[0] * value(k, j) + h[1] * d * outTangent + h[2] * value(k + 1, j) +
                                  h[3] * d * inTangent);
    } else {
      out[j] = static_cast<float>(value(k, j) + (value(k + 1, j) - value(k, j)) * s);
    }
  }
}

/// A 3 x 4 affine matrix in floats, rows of (linear part, translation).
using Affine = std::array<float, 12>;

// Drops the last row, which is 0, 0, 0, 1 for an affine matrix, and narrows to float for the loops
// over vertices.
Affine affine(const Mat4& m) {
  Affine a;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) a[r * 4 + c] = static_cast<float>(m.m[r][c]);
  return a;
}

/// The blend of a vertex's joints (a skin's weighted joint matrices); false, leaving `m` as it is,
/// for a vertex that no joint holds.
bool blendJoints(const Skin& skin, const std::vector<Affine>& joints, std::size_t v, Affine& m) {
  // The influences of all vertices lie in one array, and firstInfluence, with one entry more than
  // there are vertices, marks where each vertex's begin. For 0, 2, 2, 5, vertex 1 has none and
  // returns false, while vertex 2 has entries 2, 3 and 4. The weights are used as given, without
  // being normalised here.
  const std::uint32_t b = skin.firstInfluence[v], e = skin.firstInfluence[v + 1];
  if (b >= e) return false;
  m.fill(0.0f);
  for (std::uint32_t k = b; k < e; ++k) {
    const Affine& j = joints[skin.influences[k].joint];
    const float w = skin.influences[k].weight;
    for (int c = 0; c < 12; ++c) m[c] += w * j[c];
  }
  return true;
}

/// A normal through a blended joint matrix: by the inverse transpose up to its determinant (its
/// cofactors); the normal is renormalised, so only the determinant's sign matters.
Vec3 blendedNormal(const Affine& m, const Vec3& nv) {
  // Cofactors need no division, so a blend that has collapsed flat still gives finite numbers.
  // With a stretch of 2 along x, they are diag(1, 2, 2) and the normal (1, 1, 0) becomes (1, 2,
  // 0), turning away from the stretched axis as it should.
  const float a = m[0], b = m[1], c = m[2], d = m[4], e = m[5], f = m[6], g = m[8], h = m[9], k = m[10];
  const float c00 = e * k - f * h, c01 = f * g - d * k, c02 = d * h - e * g;
  const float c10 = c * h - b * k, c11 = a * k - c * g, c12 = b * g - a * h;
  const float c20 = b * f - c * e, c21 = c * d - a * f, c22 = a * e - b * d;
  const float det = a * c00 + b * c01 + c * c02;
  // The cofactor matrix is the inverse transpose times the determinant, so a mirroring blend would
  // turn the normal round; the sign undoes that.
  const float sign = det < 0 ? -1.0f : 1.0f;
  return {sign * (c00 * nv.x + c01 * nv.y + c02 * nv.z), sign * (c10 * nv.x + c11 * nv.y + c12 * nv.z),
          sign * (c20 * nv.x + c21 * nv.y + c22 * nv.z)};
}

}  // namespace

// Poses object i at one time, in world space. Targets are added first, in the mesh's own space,
// and then the joints or the rigid matrix carry the result to the world. Either output may be
// null: `out` takes corners with normals, positionsOut positions alone. For a skinned object
// `worlds` must hold the node matrices of the same `ticks`, or the joints and the rest of the mesh
// would be posed at different times.
void Scene::Impl::deformObject(std::size_t i, double ticks, const std::vector<Mat4>& worlds,
                               ShadingVertex* out, Vec3* positionsOut) const {
  const Object& o = objects[i];
  const std::size_t n = o.positions.size();
  const Skin* skin = i < skins.size() && !skins[i].empty() ? &skins[i] : nullptr;
  const Morph* morph = i < morphs.size() && !morphs[i].empty() ? &morphs[i] : nullptr;
  std::vector<float> weights;
  if (morph != nullptr)
    morphWeights(*morph, morph->weightsNode >= 0 ? &nodes[morph->weightsNode] : nullptr, ticks, weights);
  // Targets of no weight cost nothing.
  std::vector<std::size_t> active;
  for (std::size_t k = 0; k < weights.size(); ++k)
    if (weights[k] != 0.0f) active.push_back(k);
  std::vector<Affine> joints;
  if (skin != nullptr) {
    joints.resize(skin->joints.size());
    // Read from right to left: bindInverse takes a vertex from the mesh to the joint's space, and
    // the joint's world matrix takes it on to the world. The result is already in world space, so
    // the mesh's own node matrix must not be applied on top.
    for (std::size_t j = 0; j < joints.size(); ++j)
      joints[j] = affine(worlds[static_cast<std::size_t>(skin->joints[j])] * skin->bindInverse[j]);
  }
  const Mat4 toWorld = objectNode[i] >= 0 ? nodeWorld(objectNode[i], ticks) : o.objectToWorld;
  const Affine rigid = affine(toWorld);
  const Affine rigidNormal = affine(toWorld.inverse().transposed());
  // Each vertex reads shared input and writes only its own slots, so how the range is split among
  // threads cannot change the result.
  parallelFor(tbb::blocked_range<std::size_t>(0, n, 1 << 12), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t v = r.begin(); v != r.end(); ++v) {
      Vec3 p = o.positions[v];
      Vec3 nv = v < o.normals.size() ? o.normals[v] : Vec3{0, 0, 1};
      for (const std::size_t k : active) {
        const float w = weights[k];
        const Vec3& dp = morph->positionDeltas[k][v];
        p = {p.x + w * dp.x, p.y + w * dp.y, p.z + w * dp.z};
        if (!morph->normalDeltas[k].empty()) {
          const Vec3& dn = morph->normalDeltas[k][v];
          nv = {nv.x + w * dn.x, nv.y + w * dn.y, nv.z + w * dn.z};
        }
      }
      // Starts as the rigid placement and is overwritten only if joints hold this vertex, so
      // unweighted vertices of a skinned mesh follow the object's own matrix.
      Affine m = rigid;
      const bool skinned = skin != nullptr && blendJoints(*skin, joints, v, m);
      const Vec3 wp{m[0] * p.x + m[1] * p.y + m[2] * p.z + m[3], m[4] * p.x + m[5] * p.y + m[6] * p.z + m[7],
                    m[8] * p.x + m[9] * p.y + m[10] * p.z + m[11]};
      if (positionsOut != nullptr) positionsOut[v] = wp;
      if (out == nullptr) continue;
      Vec3 wn;
      // A blended matrix differs from vertex to vertex, so its normal transform is worked out
      // here, while rigid vertices share the one computed before the loop.
      if (skinned) {
        wn = blendedNormal(m, nv);
      } else {
        const Affine& q = rigidNormal;
        wn = {q[0] * nv.x + q[1] * nv.y + q[2] * nv.z, q[4] * nv.x + q[5] * nv.y + q[6] * nv.z,
              q[8] * nv.x + q[9] * nv.y + q[10] * nv.z};
      }
      out[v] = {wp, normalized(wn)};
    }
  });
}

// Says that the object has a skin or a morph at all, whether or not its shape changes over time;
// `deforms` records the latter. Such an object cannot be an instance, because its corners are its
// own. The size tests matter before build has brought both arrays up to the number of objects.
bool Scene::Impl::deformed(std::size_t i) const {
  return (i < skins.size() && !skins[i].empty()) || (i < morphs.size() && !morphs[i].empty());
}

// Brings matrices, deform flags and camera to `frame`, and must run before placeObjects reads
// them. It computes no vertices and leaves Embree alone.
void Scene::Impl::evaluateFrame() {
  // Frames become seconds and then ticks. Frame 12 at 24 frames a second with 1000 ticks a second
  // is tick 500, and the next frame is tick 541.67. Motion is measured between these two times.
  ticksNow = frame / framesPerSecond * ticksPerSecond;
  ticksNext = (frame + 1) / framesPerSecond * ticksPerSecond;
  deforms.assign(objects.size(), 0);
  bool anySkin = false;
  for (const Skin& skin : skins) anySkin = anySkin || !skin.empty();
  worldsNow.clear();
  worldsNext.clear();
  // All nodes' matrices are needed only for joints, so a scene without skins does not pay for
  // them.
  if (anySkin) {
    nodeWorlds(ticksNow, worldsNow);
    nodeWorlds(ticksNext, worldsNext);
  }
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // Objects not tied to a node, such as those from addObject, keep the matrices and the animated
    // flag they came with.
    if (objectNode[i] < 0) continue;
    Object& o = objects[i];
    o.objectToWorld = nodeWorld(objectNode[i], ticksNow);
    o.objectToWorldNext = nodeWorld(objectNode[i], ticksNext);
    // True only if the object's matrix differs between this frame and the next; an object resting
    // at this point of its animation is not animated here.
    o.animated = !sameMatrix(o.objectToWorld, o.objectToWorldNext);
    bool changes = false;
    if (i < skins.size())
      for (const int j : skins[i].joints) changes = changes || nodeMoves(j);
    if (i < morphs.size() && !morphs[i].empty() && morphs[i].weightsNode >= 0) {
      const SceneNode& n = nodes[morphs[i].weightsNode];
      changes = changes || (n.track != nullptr && !n.track->weightTimes.empty());
    }
    // A skinned mesh follows its joints; its node's own move does not place it.
    if (i < skins.size() && !skins[i].empty())
      changes = changes || o.animated;
    else if (deformed(i))
      changes = changes || nodeMoves(objectNode[i]);
    // deforms makes updateFrame place the object again even when its matrix is unchanged, since
    // its corners can still have moved. Setting `animated` as well makes placeObject compute the
    // per-vertex motion and motionAt use it.
    deforms[i] = changes ? 1 : 0;
    if (changes) o.animated = true;
  }
  evaluateCamera();
}

// Does nothing unless the scene uses a camera from the file. It reads ticksNow and ticksNext, so
// evaluateFrame calls it last.
void Scene::Impl::evaluateCamera() {
  if (cameras.empty() || !fileCamera) return;
  const FileCamera& fc = cameras[std::min(selectedCamera, cameras.size() - 1)];
  camera = fc.camera;
  // The camera sits at fc.local within its node. The matrices for this frame and the next and both
  // inverses are renewed together, as each pair has to describe the same pose.
  if (fc.node >= 0 && nodeMoves(fc.node)) {
    camera.cameraToWorld = nodeWorld(fc.node, ticksNow) * fc.local;
    camera.worldToCamera = camera.cameraToWorld.inverse();
    camera.cameraToWorldNext = nodeWorld(fc.node, ticksNext) * fc.local;
    camera.worldToCameraNext = camera.cameraToWorldNext.inverse();
    camera.moving = !sameMatrix(camera.cameraToWorld, camera.cameraToWorldNext);
  } else {
    camera.holdStill();
  }
}

// Computes all that depends on object i's matrices: motion matrix, mirror flag, world corners with
// normals, and the cast table's entry; it returns the world box. placeObjects runs it for several
// objects at once, so it must write only to slot i of the shared arrays. It throws SceneError when
// a corner is out of range.
std::array<Vec3, 2> Scene::Impl::placeObject(std::size_t i) {
  const Object& o = objects[i];
  const Mat4 normalMatrix = o.objectToWorld.inverse().transposed();
  // Takes a world point of this frame back into the object and out again with the next frame's
  // matrix. motionAt subtracts the point itself to get its move.
  const Mat4 mm = o.objectToWorldNext * o.worldToObject();
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) motionMatrix[i][r * 4 + c] = static_cast<float>(mm.m[r][c]);
  const double(*t)[4] = o.objectToWorld.m;
  const double det = t[0][0] * (t[1][1] * t[2][2] - t[1][2] * t[2][1]) -
                     t[0][1] * (t[1][0] * t[2][2] - t[1][2] * t[2][0]) +
                     t[0][2] * (t[1][0] * t[2][1] - t[1][1] * t[2][0]);
  // A negative determinant reverses the winding of the triangles, and with it the normal that
  // intersect derives from their corners; the flag lets intersect turn it back. Deformed objects
  // are left out because this matrix alone does not place their corners.
  mirrored[i] = det < 0 && !deformed(i) ? 1 : 0;
  if (prototypeOf[i] >= 0) return placeInstance(i, normalMatrix);
  auto& sv = shadingVertices[i];
  // Same size, same storage: Embree keeps reading the vertices where they are.
  sv.resize(o.positions.size());
  const std::size_t n = o.positions.size();
  const bool deformedObject = deformed(i);
  if (deformedObject) {
    deformObject(i, ticksNow, worldsNow, sv.data(), nullptr);
    auto& motion = vertexMotion[i];
    if (o.animated) {
      // The next frame's positions, and the move of each vertex to them.
      motion.resize(n);
      // The buffer first receives the next frame's positions and is then turned into moves by
      // subtracting this frame's, so no second array is needed. sv must already be filled at that
      // point.
      deformObject(i, ticksNext, worldsNext, nullptr, motion.data());
      parallelFor(tbb::blocked_range<std::size_t>(0, n, 1 << 14),
                  [&](const tbb::blocked_range<std::size_t>& r) {
                    for (std::size_t v = r.begin(); v != r.end(); ++v)
                      motion[v] = sub(motion[v], sv[v].position);
                  });
    } else {
      // An empty array means that there is no per-vertex motion for this object.
      motion.clear();
    }
  }
  // World-space corners, each vertex on its own: the same result in any order and on any thread.
  constexpr float kHuge = std::numeric_limits<float>::max();
  // The box starts inside out, so that the first vertex replaces both ends. An object without
  // vertices keeps it that way, and gatherBounds can merge it without effect.
  const std::array<Vec3, 2> empty{Vec3{kHuge, kHuge, kHuge}, Vec3{-kHuge, -kHuge, -kHuge}};
  // Only raised, never lowered, by the workers; relaxed order is enough because it is read after
  // the loop has joined them.
  std::atomic<bool> outOfRange{false};
  const std::array<Vec3, 2> box = parallelReduce(
      tbb::blocked_range<std::size_t>(0, n, 1 << 14), empty,
      [&](const tbb::blocked_range<std::size_t>& range, std::array<Vec3, 2> b) {
        for (std::size_t v = range.begin(); v != range.end(); ++v) {
          // deformObject has already written these corners and normals, so only the box and the
          // range test remain to be done.
          if (deformedObject) {
            const Vec3 wp = sv[v].position;
            if (!withinRange(wp)) outOfRange.store(true, std::memory_order_relaxed);
            b[0] = {std::min(b[0].x, wp.x), std::min(b[0].y, wp.y), std::min(b[0].z, wp.z)};
            b[1] = {std::max(b[1].x, wp.x), std::max(b[1].y, wp.y), std::max(b[1].z, wp.z)};
            continue;
          }
          const Vec3 wp = o.objectToWorld.point(o.positions[v]);
          if (!withinRange(wp)) outOfRange.store(true, std::memory_order_relaxed);
          sv[v] = {wp, normalized(normalMatrix.vector(v < o.normals.size() ? o.normals[v] : Vec3{0, 0, 1}))};
          b[0] = {std::min(b[0].x, wp.x), std::min(b[0].y, wp.y), std::min(b[0].z, wp.z)};
          b[1] = {std::max(b[1].x, wp.x), std::max(b[1].y, wp.y), std::max(b[1].z, wp.z)};
        }
        return b;
      },
      [](const std::array<Vec3, 2>& a, const std::array<Vec3, 2>& b) {
        return std::array<Vec3, 2>{
            Vec3{std::min(a[0].x, b[0].x), std::min(a[0].y, b[0].y), std::min(a[0].z, b[0].z)},
            Vec3{std::max(a[1].x, b[1].x), std::max(a[1].y, b[1].y), std::max(a[1].z, b[1].z)}};
      });
  // The workers only raise a flag, since which of them met a bad vertex first varies from run to
  // run. This serial scan names the one of lowest index every time.
  if (outOfRange.load()) {
    // The first such vertex, for the message.
    for (const ShadingVertex& v : sv)
      if (!withinRange(v.position))
        throw SceneError("object \"" + o.name + "\" has a vertex at (" + std::to_string(v.position.x) + ", " +
                         std::to_string(v.position.y) + ", " + std::to_string(v.position.z) +
                         "), beyond the coordinates the renderer traces (" + kMaxCoordinateText + ")");
  }
  // The two null matrices tell readers that these corners are already in world space and need no
  // placing.
  castGeometry[i] = {o.triangles.data(), sv.data(), o.instanceId, nullptr, nullptr, mirrored[i] != 0, false};
  return box;
}

// Places an object that shares its mesh. No vertices are written: the prototype's stay in mesh
// space, and only this object's matrices, box and cast entry are filled in.
std::array<Vec3, 2> Scene::Impl::placeInstance(std::size_t i, const Mat4& normalMatrix) {
  const Object& o = objects[i];
  const Prototype& p = prototypes[static_cast<std::size_t>(prototypeOf[i])];
  Placement& place = placements[i];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) {
      // Both are rows of four floats, the first in the layout handed to Embree as the instance's
      // transform. A normal does not shift with the object, so its fourth column is zero.
      place.toWorld[r * 4 + c] = static_cast<float>(o.objectToWorld.m[r][c]);
      place.normalToWorld[r * 4 + c] = c < 3 ? static_cast<float>(normalMatrix.m[r][c]) : 0.0f;
    }
  // The world box of the mesh's box: its eight corners, placed.
  constexpr float kHuge = std::numeric_limits<float>::max();
  std::array<Vec3, 2> box{Vec3{kHuge, kHuge, kHuge}, Vec3{-kHuge, -kHuge, -kHuge}};
  // Skips a mesh without vertices, whose box is still inside out; its huge corners would otherwise
  // fail the range test.
  if (p.bounds[0].x <= p.bounds[1].x)
    for (int k = 0; k < 8; ++k) {
      // The bits of k choose the low or high end for x, y and z: k = 5 takes high x, low y, high
      // z. An affine matrix keeps the mesh inside the box of its eight placed corners, so testing
      // them covers every vertex, though the box may be larger than the tightest one.
      const Vec3 corner{p.bounds[(k & 1) != 0].x, p.bounds[(k & 2) != 0].y, p.bounds[(k & 4) != 0].z};
      const Vec3 wp = o.objectToWorld.point(corner);
      if (!withinRange(wp))
        throw SceneError("object \"" + o.name + "\" reaches (" + std::to_string(wp.x) + ", " +
                         std::to_string(wp.y) + ", " + std::to_string(wp.z) +
                         "), beyond the coordinates the renderer traces (" + kMaxCoordinateText + ")");
      box[0] = {std::min(box[0].x, wp.x), std::min(box[0].y, wp.y), std::min(box[0].z, wp.z)};
      box[1] = {std::max(box[1].x, wp.x), std::max(box[1].y, wp.y), std::max(box[1].z, wp.z)};
    }
  // Embree's geometric normal of an instance is in object space, carried out by the normal matrix:
  // it keeps its outside under a mirror.
  // Uniform: the normal matrix's columns orthogonal and of one length.
  double gram[3][3];
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b)
      gram[a][b] = normalMatrix.m[0][a] * normalMatrix.m[0][b] + normalMatrix.m[1][a] * normalMatrix.m[1][b] +
                   normalMatrix.m[2][a] * normalMatrix.m[2][b];
  // gram is the normal matrix's transpose times itself. A rotation with scale 2 gives 0.25 on the
  // diagonal and zeros elsewhere, which is uniform; scales 2, 2, 1 give 0.25, 0.25, 1, which is
  // not. The tolerance is relative, so the object's size does not matter.
  const double scale = gram[0][0];
  bool uniform = scale > 0;
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b)
      uniform = uniform && std::fabs(gram[a][b] - (a == b ? scale : 0.0)) <= 1e-6 * scale;
  // The entry points into the prototype's arrays and into placements[i], so neither may be resized
  // while the cast table is in use.
  castGeometry[i] = {p.geometry->triangles.data(),
                     p.vertices.data(),
                     o.instanceId,
                     place.toWorld,
                     place.normalToWorld,
                     false,
                     uniform};
  return box;
}

// Merges the boxes placeObject returned. Inside-out boxes of empty objects change nothing, and if
// no object has a vertex the result stays inside out, which build and bounds() recognise by lo.x >
// hi.x.
void Scene::Impl::gatherBounds() {
  constexpr float kHuge = std::numeric_limits<float>::max();
  boundsLo = {kHuge, kHuge, kHuge};
  boundsHi = {-kHuge, -kHuge, -kHuge};
  for (const auto& b : objectBounds) {
    boundsLo = {std::min(boundsLo.x, b[0].x), std::min(boundsLo.y, b[0].y), std::min(boundsLo.z, b[0].z)};
    boundsHi = {std::max(boundsHi.x, b[1].x), std::max(boundsHi.y, b[1].y), std::max(boundsHi.z, b[1].z)};
  }
}

namespace {

/// Whether a file object's node or one of its parents carries animation tracks.
bool movesOverTime(const std::vector<SceneNode>& nodes, int node) {
  for (int n = node; n >= 0; n = nodes[n].parent)
    if (nodes[n].animated()) return true;
  return false;
}

}  // namespace

namespace {

// Counts elements in use rather than capacity, and leaves out the triangles, which the callers add
// to indexBytes.
std::size_t geometryBytes(const Geometry& g) {
  std::size_t bytes = (g.positions.size() + g.normals.size() + g.colors.size()) * sizeof(Vec3);
  for (const auto& set : g.uvSets) bytes += set.size() * sizeof(Vec3);
  return bytes;
}

}  // namespace

// Gives each distinct shared mesh one prototype and records in prototypeOf which one an object
// uses, or -1 if it has its own corners. Meshes are told apart by address, so equal copies are not
// merged. Objects sharing A, B, A get 0, 1, 0.
void Scene::Impl::gatherPrototypes() {
  for (Prototype& p : prototypes)
    if (p.rtc != nullptr) rtcReleaseScene(p.rtc);
  prototypes.clear();
  prototypeOf.assign(objects.size(), -1);
  std::unordered_map<const Geometry*, int> index;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    Object& o = objects[i];
    if (!o.shared) continue;
    if (deformed(i)) {
      // A deformer writes the object's own world-space corners: it takes a copy of its own.
      static_cast<Geometry&>(o) = *o.shared;
      // Only after the copy: this may be the last reference, and dropping it earlier would free
      // the mesh being copied.
      o.shared.reset();
      continue;
    }
    // emplace inserts only when the mesh is new, and the size passed along is then the index the
    // prototype gets from the push_back below.
    const auto [it, fresh] = index.emplace(o.shared.get(), static_cast<int>(prototypes.size()));
    if (fresh) {
      Prototype p;
      p.geometry = o.shared;
      prototypes.push_back(std::move(p));
    }
    prototypeOf[i] = it->second;
  }
}

void Scene::Impl::buildPrototypes() {
  // Embree is given this array with a stride of one ShadingVertex and reads three floats at offset
  // 0, so the position must stay the first member.
  static_assert(sizeof(ShadingVertex) == 24 && offsetof(ShadingVertex, position) == 0);
  for (Prototype& p : prototypes) {
    const Geometry& g = *p.geometry;
    const std::size_t n = g.positions.size();
    p.vertices.resize(n);
    constexpr float kHuge = std::numeric_limits<float>::max();
    const std::array<Vec3, 2> empty{Vec3{kHuge, kHuge, kHuge}, Vec3{-kHuge, -kHuge, -kHuge}};
    std::atomic<bool> outOfRange{false};
    // Writes the mesh-space corners and gathers their box in one pass. The range test applies to
    // mesh space too, since the prototype's BVH is built over these coordinates before any
    // placement.
    p.bounds = parallelReduce(
        tbb::blocked_range<std::size_t>(0, n, 1 << 14), empty,
        [&](const tbb::blocked_range<std::size_t>& range, std::array<Vec3, 2> b) {
          for (std::size_t v = range.begin(); v != range.end(); ++v) {
            const Vec3& q = g.positions[v];
            if (!withinRange(q)) outOfRange.store(true, std::memory_order_relaxed);
            p.vertices[v] = {q, normalized(v < g.normals.size() ? g.normals[v] : Vec3{0, 0, 1})};
            b[0] = {std::min(b[0].x, q.x), std::min(b[0].y, q.y), std::min(b[0].z, q.z)};
            b[1] = {std::max(b[1].x, q.x), std::max(b[1].y, q.y), std::max(b[1].z, q.z)};
          }
          return b;
        },
        [](const std::array<Vec3, 2>& a, const std::array<Vec3, 2>& b) {
          return std::array<Vec3, 2>{
              Vec3{std::min(a[0].x, b[0].x), std::min(a[0].y, b[0].y), std::min(a[0].z, b[0].z)},
              Vec3{std::max(a[1].x, b[1].x), std::max(a[1].y, b[1].y), std::max(a[1].z, b[1].z)}};
        });
    std::string user;  // the first object that places it, for messages
    for (std::size_t i = 0; i < objects.size() && user.empty(); ++i)
      if (prototypeOf[i] >= 0 && prototypes[static_cast<std::size_t>(prototypeOf[i])].geometry == p.geometry)
        user = objects[i].name;
    if (outOfRange.load())
      throw SceneError("object \"" + user + "\" has a vertex beyond the coordinates the renderer traces (" +
                       kMaxCoordinateText + ")");
    // Stored in the prototype at once, so that if a later step throws, the next gatherPrototypes
    // or the destructor still releases it.
    p.rtc = rtcNewScene(device);
    rtcSetSceneFlags(p.rtc, RTC_SCENE_FLAG_ROBUST);
    rtcSetSceneBuildQuality(p.rtc, RTC_BUILD_QUALITY_HIGH);
    static ShadingVertex none[1];  // stands for an empty array, which has no address
    RTCGeometry geometry = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
    rtcSetSharedGeometryBuffer(geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3,
                               p.vertices.empty() ? none : p.vertices.data(), 0, sizeof(ShadingVertex),
                               p.vertices.size());
    rtcSetSharedGeometryBuffer(geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3,
                               g.triangles.empty() ? static_cast<const void*>(none) : g.triangles.data(), 0,
                               sizeof(g.triangles[0]), g.triangles.size());
    // rtcGetDeviceError returns the stored error and clears it, so this check covers the calls
    // since the last one. The geometry is not attached to a scene yet and has to be released here
    // by hand.
    if (rtcGetDeviceError(device) != RTC_ERROR_NONE) {
      rtcReleaseGeometry(geometry);
      throw SceneError("ray tracing buffers could not be set for object \"" + user + "\"");
    }
    rtcCommitGeometry(geometry);
    rtcAttachGeometryByID(p.rtc, geometry, 0);
    // Attaching gave the scene its own reference; this drops the local one, and the geometry then
    // lives as long as the scene.
    rtcReleaseGeometry(geometry);
    // Must come before build makes instances of this scene, as Embree needs an instanced scene
    // committed before the one that holds it.
    commitInSmallPages(p.rtc);
    if (rtcGetDeviceError(device) != RTC_ERROR_NONE)
      throw SceneError("the BVH of object \"" + user + "\"'s mesh could not be built");
    stats.vertexBytes += p.vertices.size() * sizeof(ShadingVertex) + geometryBytes(g);
    stats.indexBytes += g.triangles.size() * sizeof(g.triangles[0]);
  }
}

// Rebuilds everything from the objects' current matrices. The order is fixed: prototypes first,
// because placing an instance reads their boxes and vertices; then the objects; then the top-level
// scene over both. For an animated scene evaluateFrame must have run before.
void Scene::Impl::build() {
  const auto t0 = std::chrono::steady_clock::now();
  if (rtc != nullptr) rtcReleaseScene(rtc);
  rtc = nullptr;
  // Cleared before any work, so a build that throws leaves a scene that intersect refuses to cast
  // into.
  committed = false;
  shadingVertices.assign(objects.size(), {});
  vertexMotion.assign(objects.size(), {});
  skins.resize(objects.size());
  morphs.resize(objects.size());
  // Normally sized by evaluateFrame; a scene committed without it starts with no deforming
  // objects.
  if (deforms.size() != objects.size()) deforms.assign(objects.size(), 0);
  castGeometry.assign(objects.size(), {});
  motionMatrix.assign(objects.size(), {});
  objectBounds.assign(objects.size(), {});
  placements.assign(objects.size(), {});
  mirrored.assign(objects.size(), 0);
  stats.vertexBytes = stats.indexBytes = 0;
  // The peak restarts from what is allocated now, so the figure belongs to this build and not to
  // an earlier, larger one.
  embreePeak.store(embreeBytes.load());
  gatherPrototypes();
  const auto p0 = std::chrono::steady_clock::now();
  buildPrototypes();
  const double prototypeSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - p0).count();
  stats.sharedMeshes = prototypes.size();
  stats.instancedObjects = static_cast<std::size_t>(
      std::count_if(prototypeOf.begin(), prototypeOf.end(), [](int p) { return p >= 0; }));
  bool anyMoving = false;
  std::vector<std::size_t> all(objects.size());
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
  placeObjects(all);
  for (std::size_t i = 0; i < objects.size(); ++i) {
    const Object& o = objects[i];
    // A scene is built for motion if any object can move or deform at some time, even if it is
    // still at this frame, because the flags cannot wait until setFrame needs them.
    anyMoving = anyMoving || (objectNode[i] >= 0 && movesOverTime(nodes, objectNode[i])) || deforms[i] != 0;
    stats.vertexBytes += shadingVertices[i].size() * sizeof(ShadingVertex) + geometryBytes(o);
    stats.indexBytes += o.triangles.size() * sizeof(o.triangles[0]);
  }
  gatherBounds();
  const auto t1 = std::chrono::steady_clock::now();

  // Embree reads the corners and the triangles where they are: the positions inside the shading
  // vertices (one stride further on, the normal keeps the last position's 16-byte read inside the
  // array) and the objects' own index arrays.
  rtc = rtcNewScene(device);
  // A scene with animation keeps a BVH per object, so that a new frame refits the moving
  // objects' trees and leaves the others as they are.
  rtcSetSceneFlags(rtc, anyMoving ? (RTC_SCENE_FLAG_ROBUST | RTC_SCENE_FLAG_DYNAMIC) : RTC_SCENE_FLAG_ROBUST);
  rtcSetSceneBuildQuality(rtc, RTC_BUILD_QUALITY_HIGH);
  static_assert(sizeof(std::array<std::uint32_t, 3>) == 12);
  for (std::size_t i = 0; i < objects.size(); ++i) {
    const Object& o = objects[i];
    if (prototypeOf[i] >= 0) {
      // A shared mesh: its BVH placed by the object's transform.
      RTCGeometry g = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_INSTANCE);
      rtcSetGeometryInstancedScene(g, prototypes[static_cast<std::size_t>(prototypeOf[i])].rtc);
      rtcSetGeometryTransform(g, 0, RTC_FORMAT_FLOAT3X4_ROW_MAJOR, placements[i].toWorld);
      rtcCommitGeometry(g);
      // The id is the object's index. intersect and updateFrame go from id to object and back on
      // that basis, so objects and geometries must keep the same order.
      rtcAttachGeometryByID(rtc, g, static_cast<unsigned>(i));
      rtcReleaseGeometry(g);
      continue;
    }
    static ShadingVertex none[1];  // stands for an empty array, which has no address
    RTCGeometry g = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
    // Asks for a refit when such an object's vertices change: its tree keeps its structure and
    // only its boxes are renewed, which is much cheaper than a new build.
    if ((objectNode[i] >= 0 && movesOverTime(nodes, objectNode[i])) || deforms[i] != 0)
      rtcSetGeometryBuildQuality(g, RTC_BUILD_QUALITY_REFIT);
    const auto& sv = shadingVertices[i];
    rtcSetSharedGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, sv.empty() ? none : sv.data(),
                               0, sizeof(ShadingVertex), sv.size());
    rtcSetSharedGeometryBuffer(g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3,
                               o.triangles.empty() ? static_cast<const void*>(none) : o.triangles.data(), 0,
                               sizeof(o.triangles[0]), o.triangles.size());
    if (rtcGetDeviceError(device) != RTC_ERROR_NONE) {
      rtcReleaseGeometry(g);
      throw SceneError("ray tracing buffers could not be set for object \"" + o.name + "\"");
    }
    rtcCommitGeometry(g);
    rtcAttachGeometryByID(rtc, g, static_cast<unsigned>(i));
    rtcReleaseGeometry(g);
  }
  commitInSmallPages(rtc);
  if (rtcGetDeviceError(device) != RTC_ERROR_NONE) throw SceneError("the scene's BVH could not be built");
  committed = true;
  const auto t2 = std::chrono::steady_clock::now();
  // The shared meshes' own BVHs count with the scene's.
  stats.convertSeconds += std::chrono::duration<double>(t1 - t0).count() - prototypeSeconds;
  // Building the prototypes falls between t0 and t1, so its time is taken from the conversion and
  // added here. With 3 s up to t1, 1 s of it for prototypes, and 2 s after, conversion gains 2 s
  // and the BVH figure is 3 s.
  stats.bvhSeconds = std::chrono::duration<double>(t2 - t1).count() + prototypeSeconds;
  stats.bvhBytes = static_cast<std::size_t>(std::max<std::int64_t>(0, embreePeak.load()));

  // cameraSet is left false, so each full build frames the scene again, while updateFrame moves
  // objects under an unchanged camera.
  if (!cameraSet) {
    // Framing camera: looks down -z at the centre of the bounds from far enough to see them whole.
    // A scene flat in x or y (one polygon, a floor), which that view would see edge on as nothing,
    // is seen across its flat side instead: down -x, or from above down -y.
    Vec3 lo = boundsLo, hi = boundsHi;
    // Without any vertices the bounds are inside out; a point at the origin stands in, so the
    // arithmetic below stays finite.
    if (lo.x > hi.x) lo = hi = {};
    const Vec3 c{(lo.x + hi.x) / 2, (lo.y + hi.y) / 2, (lo.z + hi.z) / 2};
    const Vec3 d = sub(hi, lo);
    const double radius = std::max(0.5 * std::sqrt(dot(d, d)), 1e-3);
    const double yfov = 45.0 * 3.14159265358979323846 / 180.0;
    // A sphere of this radius just touches the edges of the view at radius / sin(yfov / 2), and 5
    // percent is added as a margin: radius 1 gives about 2.74. The image is wider than high, so
    // fitting the height is enough. The radius has a floor of 1e-3, which keeps the eye off a
    // single point.
    const double distance = radius / std::sin(yfov / 2) * 1.05;
    const float flat = 1e-6f * std::max({d.x, d.y, d.z});
    Vec3 eye{c.x, c.y, static_cast<float>(c.z + distance)}, up{0, 1, 0};
    // A 10 by 0 by 10 floor has flat = 1e-5 and d.y = 0, so it is seen from above. The up vector
    // then has to change to -z, since y would run along the line of sight. A scene flat in z needs
    // no change, as the usual view already faces it.
    if (d.z > flat && d.x <= flat) {
      eye = {static_cast<float>(c.x + distance), c.y, c.z};
    } else if (d.z > flat && d.y <= flat) {
      eye = {c.x, static_cast<float>(c.y + distance), c.z};
      up = {0, 0, -1};
    }
    camera = Camera::lookAt(eye, c, up, yfov, 4.0 / 3.0);
    camera.znear = distance * 1e-3;
    camera.zfar = distance * 10 + radius;
    camera.source = "framing";
    camera.check();
  }
}

Scene::Scene() : impl_(std::make_unique<Impl>()) {}
Scene::~Scene() = default;
// Moving hands over the pointer only; the Impl stays where it is, and with it everything that
// points into it.
Scene::Scene(Scene&&) noexcept = default;
Scene& Scene::operator=(Scene&&) noexcept = default;

namespace {

/// The animation that plays: the one asked for, by name or number, else the first; -1 for none.
int animationToPlay(const std::vector<Animation>& animations, const LoadOptions& options,
                    const std::filesystem::path& file) {
  int play = animations.empty() ? -1 : 0;
  // A name is tried before a number, so an animation called '2' wins over the one at index 2.
  // Among equal names the first is taken.
  if (options.animation) {
    const std::string& want = *options.animation;
    play = -1;
    for (std::size_t i = 0; i < animations.size() && play < 0; ++i)
      if (animations[i].name == want) play = static_cast<int>(i);
    // At most nine digits and nothing else, so stoul can neither throw nor overflow; signs and
    // spaces are refused by the digit test.
    if (play < 0 && !want.empty() && want.size() < 10 &&
        std::all_of(want.begin(), want.end(), [](unsigned char c) { return std::isdigit(c) != 0; })) {
      const unsigned long index = std::stoul(want);
      if (index < animations.size()) play = static_cast<int>(index);
    }
    if (play < 0) {
      std::string names;
      for (std::size_t i = 0; i < animations.size(); ++i)
        names += (i > 0 ? ", " : "") + std::to_string(i) + " '" + animations[i].name + "'";
      throw SceneError(file.string() + ": no animation '" + want + "' (" +
                       (animations.empty() ? std::string("the file has none") : "the file has " + names) +
                       ")");
    }
  }
  return play;
}

}  // namespace

// Checks the file and the options, imports, chooses cameras, frame rate and animation, and then
// builds. The frame rate and the animation must be settled before startFrame is asked, because the
// default frame is computed from both.
Scene Scene::load(const std::filesystem::path& file, const LoadOptions& options) {
  std::error_code ec;
  // The error_code overloads report a failed query as false instead of throwing, so every refusal
  // here reaches the caller as a SceneError.
  if (!std::filesystem::exists(file, ec)) throw SceneError(file.string() + ": scene file not found");
  if (std::filesystem::is_directory(file, ec))
    throw SceneError(file.string() + ": is a directory, not a scene file");
  // A FIFO or a device would be read without end (or block until someone writes to it).
  if (!std::filesystem::is_regular_file(file, ec))
    throw SceneError(file.string() +
                     ": is not a regular file (a FIFO, a device or a socket), not a scene file");
  // The negated form also refuses NaN, which would pass a plain `<= 0` test.
  if (options.framesPerSecond && !(*options.framesPerSecond > 0 && std::isfinite(*options.framesPerSecond)))
    throw SceneError(file.string() + ": frame rate must be positive and finite");
  if (options.frame && !std::isfinite(*options.frame))
    throw SceneError(file.string() + ": frame must be finite");
  if (options.importSeconds && !(*options.importSeconds > 0 && std::isfinite(*options.importSeconds)))
    throw SceneError(file.string() + ": the importer's time must be positive and finite");
  Scene s;

  std::string ext = file.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  const bool gltf = ext == ".gltf" || ext == ".glb";
  // glTF cameras come from the file's own numbers, read with its meshes (or without them, when the
  // meshes are left to the other importer): the importer's reading of them is not trusted.
  std::vector<GltfCamera> gltfCameras;
  Impl& m = *s.impl_;
  std::vector<int> gltfNodes;
  // Tries the library's own glTF reader first; whatever it declines, and every other format, goes
  // to Assimp. The cameras it read are used in both cases.
  const bool ownRead = gltf && importGltf(file, m, gltfCameras, &gltfNodes);
  if (!ownRead) importWithAssimp(file, m, options.importSeconds);
  for (std::string& w : m.warnings) w = oneLine(w);  // names from the file may hold line breaks
  if (gltf) {
    m.cameras.clear();
    for (const GltfCamera& c : gltfCameras) {
      FileCamera fc;
      fc.camera = c.camera;
      // A camera can follow its node only if the same reader made the nodes, as gltfNodes
      // translates the file's node numbers into this scene's. Otherwise the camera stays where it
      // was read.
      if (ownRead && c.gltfNode >= 0 && static_cast<std::size_t>(c.gltfNode) < gltfNodes.size())
        fc.node = gltfNodes[static_cast<std::size_t>(c.gltfNode)];
      m.cameras.push_back(std::move(fc));
    }
    m.metresPerUnit = 1.0;  // glTF's unit is the metre
  }
  m.selectedCamera = 0;
  m.fileCamera = m.cameraSet = !m.cameras.empty();
  if (m.fileCamera) m.camera = m.cameras.front().camera;

  if (options.framesPerSecond)
    m.frameRateSource = "option";
  else if (m.fileFramesPerSecond)
    m.frameRateSource = m.formatFrameRate ? "format" : "file";
  else
    m.frameRateSource = "default";
  // The option comes first, then the file's rate, then 30. The branches above must keep to the
  // same order, or frameRateSource would name the wrong origin.
  m.framesPerSecond = options.framesPerSecond.value_or(m.fileFramesPerSecond.value_or(30.0));

  m.playAnimation(animationToPlay(m.animations, options, file));
  m.animationInfo.clear();
  for (const Animation& a : m.animations) {
    AnimationInfo info;
    info.name = a.name;
    const double tps = a.ticksPerSecond > 0 && std::isfinite(a.ticksPerSecond) ? a.ticksPerSecond : 1.0;
    // Ticks become seconds and then frames: tick 2000 at 1000 ticks a second and 24 frames a
    // second is frame 48. Without a last key the range shrinks to the first, and without any key
    // to frame 0.
    info.firstFrame = a.firstKeyTicks.value_or(0) / tps * m.framesPerSecond;
    info.lastFrame = a.lastKeyTicks.value_or(a.firstKeyTicks.value_or(0)) / tps * m.framesPerSecond;
    m.animationInfo.push_back(std::move(info));
  }

  const double frame = options.frame.value_or(s.startFrame());
  // The scene is built at frame 0 and then moved to the frame asked for, so that a scene without
  // a camera is framed the same whichever frame is rendered.
  try {
    m.frame = 0;
    // evaluateFrame has to come before build, which places the objects by the matrices set here.
    m.evaluateFrame();
    m.build();
    if (frame != 0) s.setFrame(frame);
    m.camera.check();
  } catch (const SceneError& e) {
    throw SceneError(file.string() + ": " + e.what());
  }
  return s;
}

// Ids are the index plus one, which leaves 0 to mean no object; an id already in `object` is
// overwritten. Triangle indices are checked before the scene is touched, so a refused object
// changes nothing, and casts and lookups can later index vertices without testing.
std::uint32_t Scene::addObject(Object object) {
  object.instanceId = static_cast<std::uint32_t>(impl_->objects.size() + 1);
  if (object.name.empty()) object.name = "object" + std::to_string(object.instanceId);
  object.animated = !sameMatrix(object.objectToWorld, object.objectToWorldNext);
  for (const auto& t : object.geometry().triangles)
    for (auto v : t)
      if (v >= object.geometry().positions.size())
        throw SceneError("object \"" + object.name + "\": triangle index out of range");
  // The BVH reads the objects' own arrays, which may move now: it goes until the next commit.
  if (impl_->rtc != nullptr) rtcReleaseScene(impl_->rtc);
  impl_->rtc = nullptr;
  impl_->committed = false;
  impl_->objects.push_back(std::move(object));
  // Keeps this array in step with `objects`. The -1 marks an object without a node, whose matrices
  // evaluateFrame leaves alone.
  impl_->objectNode.push_back(-1);
  return impl_->objects.back().instanceId;
}

// cameraSet keeps later builds from replacing this camera with the framing one.
void Scene::setCamera(const Camera& camera) {
  impl_->camera = camera;
  impl_->cameraSet = true;
}

// Resets the figures, those of an import included, and builds from the matrices as they stand,
// without evaluating the frame first.
void Scene::commit() {
  impl_->stats = {};
  impl_->build();
}

void Scene::Impl::placeObjects(const std::vector<std::size_t>& which) {
  // Objects side by side, and each one's vertices side by side: many small deformed meshes keep
  // every core busy. The first failure in object order is the one reported.
  std::vector<std::string> errors(which.size());
  parallelFor(tbb::blocked_range<std::size_t>(0, which.size()),
              [&](const tbb::blocked_range<std::size_t>& r) {
                for (std::size_t k = r.begin(); k != r.end(); ++k) {
                  try {
                    objectBounds[which[k]] = placeObject(which[k]);
                  } catch (const SceneError& e) {
                    // Kept per object instead of being let out of the loop: TBB would cancel the
                    // remaining work, and which error came out would depend on timing. Each
                    // iteration writes only its own entry.
                    errors[k] = e.what();
                  }
                }
              });
  for (const std::string& e : errors)
    if (!e.empty()) throw SceneError(e);
}

// Moves a built scene to the new frame without rebuilding it. The old matrices are saved first,
// because evaluateFrame overwrites them and the comparison decides what has to be done.
void Scene::Impl::updateFrame() {
  std::vector<Mat4> before(objects.size()), beforeNext(objects.size());
  for (std::size_t i = 0; i < objects.size(); ++i)
    before[i] = objects[i].objectToWorld, beforeNext[i] = objects[i].objectToWorldNext;
  evaluateFrame();
  std::vector<std::size_t> replace, moved;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    const bool placeChanged = !sameMatrix(before[i], objects[i].objectToWorld) || deforms[i] != 0;
    if (!placeChanged && sameMatrix(beforeNext[i], objects[i].objectToWorldNext)) continue;
    // `replace` holds the objects whose corners or motion need computing again, `moved` those
    // among them whose geometry Embree must hear about. An object at rest until frame 10 and
    // moving from then on, taken from frame 9 to 10, keeps its place but gains motion: it enters
    // the first list only.
    replace.push_back(i);  // the motion changes even when the place does not
    if (placeChanged) moved.push_back(i);
  }
  placeObjects(replace);
  for (const std::size_t i : moved) {
    // Needs no release: rtcGetGeometry does not add a reference.
    RTCGeometry g = rtcGetGeometry(rtc, static_cast<unsigned>(i));
    if (prototypeOf[i] >= 0)
      rtcSetGeometryTransform(g, 0, RTC_FORMAT_FLOAT3X4_ROW_MAJOR, placements[i].toWorld);
    else
      rtcUpdateGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, 0);
    // A changed geometry must be committed before its scene is; the commit below then picks up the
    // change.
    rtcCommitGeometry(g);
  }
  // When only motion changed, the bounds and the BVH are still right, and the costly commit is
  // skipped.
  if (!moved.empty()) {
    gatherBounds();
    commitInSmallPages(rtc);
    if (rtcGetDeviceError(device) != RTC_ERROR_NONE) throw SceneError("the scene's BVH could not be updated");
  }
}

void Scene::setFrame(double frame) {
  if (!std::isfinite(frame)) throw SceneError("frame must be finite");
  // Asking for the current frame again costs nothing once the scene is committed. Before that, the
  // call goes through and builds it.
  if (frame == impl_->frame && impl_->committed) return;
  impl_->frame = frame;
  // A built scene moves to the frame in place; one with objects added since is built anew.
  if (impl_->committed && impl_->rtc != nullptr && impl_->shadingVertices.size() == impl_->objects.size()) {
    impl_->updateFrame();
    return;
  }
  impl_->evaluateFrame();
  impl_->stats = {};
  impl_->build();
}

double Scene::frame() const {
  return impl_->frame;
}
double Scene::framesPerSecond() const {
  return impl_->framesPerSecond;
}
std::optional<double> Scene::metresPerUnit() const {
  return impl_->metresPerUnit;
}
std::optional<double> Scene::fileFramesPerSecond() const {
  return impl_->fileFramesPerSecond;
}
// The playing animation's first key in frames, possibly a fraction: tick 500 at 1000 ticks a
// second and 24 frames a second is frame 12. Without an animation or a first key it is 0.
double Scene::startFrame() const {
  if (!impl_->firstKeyTicks) return 0;
  return *impl_->firstKeyTicks / impl_->ticksPerSecond * impl_->framesPerSecond;
}
const std::vector<Object>& Scene::objects() const {
  return impl_->objects;
}

// Ids start at 1. The pointer is into the object list, so a later addObject may invalidate it.
const Object* Scene::object(std::uint32_t id) const {
  if (id == 0 || id > impl_->objects.size()) return nullptr;
  return &impl_->objects[id - 1];
}

const Camera& Scene::camera() const {
  return impl_->camera;
}
bool Scene::hasFileCamera() const {
  return impl_->fileCamera;
}

std::vector<CameraInfo> Scene::cameras() const {
  std::vector<CameraInfo> out;
  for (const FileCamera& c : impl_->cameras)
    out.push_back({c.camera.source, c.camera.orthographic, c.node >= 0 && impl_->nodeMoves(c.node)});
  return out;
}

// Takes the first camera of that name. The choice is stored, so later frames keep it, and the
// camera is placed for the current frame at once. An unknown name changes nothing and is answered
// with the names there are.
void Scene::selectCamera(const std::string& name) {
  Impl& m = *impl_;
  for (std::size_t i = 0; i < m.cameras.size(); ++i) {
    if (m.cameras[i].camera.source != name) continue;
    m.selectedCamera = i;
    m.evaluateCamera();
    m.camera.check();
    return;
  }
  std::string names;
  for (std::size_t i = 0; i < m.cameras.size(); ++i)
    names += (i > 0 ? "', '" : "'") + m.cameras[i].camera.source;
  throw SceneError(
      "no camera named '" + name + "' (" +
      (m.cameras.empty() ? std::string("the scene has no camera") : "the scene's cameras: " + names + "'") +
      ")");
}

const std::string& Scene::frameRateSource() const {
  return impl_->frameRateSource;
}
const std::vector<AnimationInfo>& Scene::animations() const {
  return impl_->animationInfo;
}
int Scene::animationIndex() const {
  return impl_->activeAnimation;
}

Camera Scene::camera(const CameraOverride& o) const {
  Camera c = impl_->camera;
  if (o.empty()) return c;
  // With everything else absent and the override not empty, the aspect must be what was given. The
  // camera is copied instead of rebuilt because lookAt below would lose its move between frames
  // and its orthographic view.
  if (!o.position && !o.target && !o.up && !o.yfovDegrees && (c.moving || c.orthographic)) {
    // Only the image's shape: the camera keeps its place, its move and its projection.
    c.aspect = *o.aspect;
    c.check();
    return c;
  }
  const Vec3 eye = o.position ? *o.position : c.position();
  Vec3 target;
  if (o.target) {
    target = *o.target;
  } else {
    const Vec3 forward = c.cameraToWorld.vector({0, 0, -1});
    // Without a target the camera keeps its direction: the target is set one step along its -z
    // axis from the eye, even if the eye itself was overridden.
    target = {eye.x + forward.x, eye.y + forward.y, eye.z + forward.z};
  }
  if (eye.x == target.x && eye.y == target.y && eye.z == target.z)
    throw SceneError("camera: position and target are the same point");
  const Vec3 up = o.up ? *o.up : c.cameraToWorld.vector({0, 1, 0});
  const double yfov = o.yfovDegrees ? *o.yfovDegrees * 3.14159265358979323846 / 180.0 : c.yfov;
  const double aspect = o.aspect ? *o.aspect : c.aspect;
  Camera r = Camera::lookAt(eye, target, up, yfov, aspect);
  r.znear = c.znear;
  r.zfar = c.zfar;
  // Asking for a field of view only makes sense in perspective, so it turns an orthographic camera
  // into a perspective one; otherwise the projection is kept, with its height from ymag.
  r.orthographic = c.orthographic && !o.yfovDegrees;
  r.ymag = c.ymag;
  r.source = "override";
  r.check();
  return r;
}

// An inside-out box means that there is no geometry, and is given out as a box of size zero at the
// origin.
std::array<Vec3, 2> Scene::bounds() const {
  const Vec3 lo = impl_->boundsLo, hi = impl_->boundsHi;
  if (lo.x > hi.x) return {Vec3{}, Vec3{}};
  return {lo, hi};
}

// Counts what is seen rather than what is stored: a mesh shared by three objects counts three
// times.
std::size_t Scene::triangleCount() const {
  std::size_t n = 0;
  for (const auto& o : impl_->objects) n += o.geometry().triangles.size();
  return n;
}

int Scene::maxUvSets() const {
  std::size_t n = 0;
  for (const auto& o : impl_->objects) n = std::max(n, o.geometry().uvSets.size());
  return static_cast<int>(n);
}

// Finds the nearest hit within [tnear, tfar] and fills `hit` from the scene's own corners instead
// of Embree's. On a miss it returns false and leaves `hit` untouched.
bool Scene::intersect(const Ray& ray, Hit& hit) const {
  if (!impl_->committed) throw SceneError("scene cast before it was committed");
  RTCIntersectContext context;
  rtcInitIntersectContext(&context);
  RTCRayHit rh;
  rh.ray.org_x = ray.org.x;
  rh.ray.org_y = ray.org.y;
  rh.ray.org_z = ray.org.z;
  rh.ray.dir_x = ray.dir.x;
  rh.ray.dir_y = ray.dir.y;
  rh.ray.dir_z = ray.dir.z;
  rh.ray.tnear = ray.tnear;
  rh.ray.tfar = ray.tfar;
  rh.ray.time = 0;
  rh.ray.mask = 0xFFFFFFFFu;
  rh.ray.id = 0;
  rh.ray.flags = 0;
  // Both ids must be reset before the cast. Embree leaves them alone on a miss, which is how a
  // miss is recognised, and instID stays invalid when the triangle hit belongs to no instance.
  rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
  rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
  rtcIntersect1(impl_->rtc, &context, &rh);
  if (rh.hit.geomID == RTC_INVALID_GEOMETRY_ID) return false;

  // For an instance geomID is the id inside the prototype, which is 0 for all of them; the
  // object's index is then in instID.
  const unsigned g = rh.hit.instID[0] != RTC_INVALID_GEOMETRY_ID ? rh.hit.instID[0] : rh.hit.geomID;
  const CastGeometry& cg = impl_->castGeometry[g];
  const auto& tri = cg.triangles[rh.hit.primID];
  // Copies, because the corners of an instance are placed in the world below while the prototype's
  // array is shared by other objects.
  ShadingVertex a = cg.vertices[tri[0]], b = cg.vertices[tri[1]], c = cg.vertices[tri[2]];
  if (cg.toWorld != nullptr) {
    // An instance's corners, placed as the object's own would be: the same world corners, in
    // double precision, whether the mesh is shared or not.
    const Mat4& toWorld = impl_->objects[g].objectToWorld;
    const float* q = cg.normalToWorld;
    for (ShadingVertex* corner : {&a, &b, &c}) {
      const Vec3 n = corner->normal;
      *corner = {toWorld.point(corner->position),
                 normalized({q[0] * n.x + q[1] * n.y + q[2] * n.z, q[4] * n.x + q[5] * n.y + q[6] * n.z,
                             q[8] * n.x + q[9] * n.y + q[10] * n.z})};
    }
  }
  // Embree shortens tfar to the hit. It is measured in lengths of ray.dir, so it is a world
  // distance only for a unit direction.
  hit.dist = rh.ray.tfar;
  hit.u = rh.hit.u;
  hit.v = rh.hit.v;
  hit.primId = rh.hit.primID;
  hit.instanceId = cg.instanceId;
  hit.object = &impl_->objects[g];
  // Taken from the corners rather than along the ray, which keeps the point on the triangle even
  // when the hit is far from the ray's origin.
  hit.point = interpolate(a.position, b.position, c.position, hit.u, hit.v);
  hit.geomNormal = normalized(cross(sub(b.position, a.position), sub(c.position, a.position)));
  // Has to come before the back-face test, which needs the normal to point to the mesh's outside.
  if (impl_->mirrored[g] != 0) hit.geomNormal = {-hit.geomNormal.x, -hit.geomNormal.y, -hit.geomNormal.z};
  hit.normal = normalized(interpolate(a.normal, b.normal, c.normal, hit.u, hit.v));
  // The ray runs the same way as the outward normal, so it struck the inside. Both normals are
  // then turned together, which keeps them on the same side and geomNormal facing the ray's
  // origin; backFace remembers the turn.
  hit.backFace = dot(hit.geomNormal, ray.dir) > 0;
  if (hit.backFace) {
    hit.geomNormal = {-hit.geomNormal.x, -hit.geomNormal.y, -hit.geomNormal.z};
    hit.normal = {-hit.normal.x, -hit.normal.y, -hit.normal.z};
  }
  return true;
}

// Works for shared meshes too, since geometry() yields whichever mesh the object uses and primId
// indexes its triangles. A set that does not exist gives zeros, not an error.
Vec3 Scene::uvAt(const Hit& hit, int set) const {
  if (hit.object == nullptr) return {};
  const Geometry& g = hit.object->geometry();
  if (set < 0 || set >= static_cast<int>(g.uvSets.size())) return {};
  const auto& uv = g.uvSets[set];
  const auto& tri = g.triangles[hit.primId];
  return interpolate(uv[tri[0]], uv[tri[1]], uv[tri[2]], hit.u, hit.v);
}

Vec3 Scene::colorAt(const Hit& hit) const {
  if (hit.object == nullptr || hit.object->geometry().colors.empty()) return {};
  const auto& c = hit.object->geometry().colors;
  const auto& tri = hit.object->geometry().triangles[hit.primId];
  return interpolate(c[tri[0]], c[tri[1]], c[tri[2]], hit.u, hit.v);
}

// Channel 0 is the vertex colour and channel n the UV set n - 1, so channel 3 reads set 2. A
// negative channel falls through to uvAt, which returns zeros.
Vec3 Scene::mapChannelAt(const Hit& hit, int channel) const {
  return channel == 0 ? colorAt(hit) : uvAt(hit, channel - 1);
}

Vec3 Scene::motionAt(const Hit& hit) const {
  if (hit.object == nullptr || !hit.object->animated) return {};
  // Deformed objects have a move per vertex, blended like any other attribute. They never share a
  // mesh, so their own triangle array is the right one to index.
  if (const auto& vm = impl_->vertexMotion[hit.instanceId - 1]; !vm.empty()) {
    const auto& tri = hit.object->triangles[hit.primId];
    return interpolate(vm[tri[0]], vm[tri[1]], vm[tri[2]], hit.u, hit.v);
  }
  const auto& m = impl_->motionMatrix[hit.instanceId - 1];
  const Vec3& p = hit.point;
  // The moved point minus the point itself: a matrix that shifts by 2 along x gives (2, 0, 0)
  // wherever the hit lies.
  return {m[0] * p.x + m[1] * p.y + m[2] * p.z + m[3] - p.x,
          m[4] * p.x + m[5] * p.y + m[6] * p.z + m[7] - p.y,
          m[8] * p.x + m[9] * p.y + m[10] * p.z + m[11] - p.z};
}

SurfaceSample Scene::surface(const Hit& hit, const Camera& camera) const {
  SurfaceSample s;
  s.point = hit.point;
  s.normal = hit.normal;
  s.geomNormal = hit.geomNormal;
  s.backFace = hit.backFace;
  s.instanceId = hit.instanceId;
  s.motion = camera.relativeMotion(hit.point, motionAt(hit));
  s.worldToCamera = camera.worldToCamera;
  if (hit.object != nullptr) {
    s.objectToWorld = hit.object->objectToWorld;
    s.worldToObject = hit.object->worldToObject();
    // One entry more than there are UV sets, because entry 0 holds the vertex colour, numbered as
    // in mapChannelAt.
    s.uvw.resize(hit.object->geometry().uvSets.size() + 1);
    for (std::size_t k = 0; k < s.uvw.size(); ++k) s.uvw[k] = mapChannelAt(hit, static_cast<int>(k));
  }
  return s;
}

// The handle is borrowed, not handed over. It is null before the first build and after addObject,
// and each build replaces it.
void* Scene::nativeHandle() const {
  return impl_->rtc;
}

// Indexed by the same ids as the Embree scene, so a caller tracing through nativeHandle can look
// its hits up here. Null while there is no committed scene to match it.
const CastGeometry* Scene::castGeometry() const {
  return impl_->committed ? impl_->castGeometry.data() : nullptr;
}

std::vector<Vec3> Scene::worldPositions(std::uint32_t id) const {
  std::vector<Vec3> out;
  // Tests against the built arrays and not the object list, so an object added since the last
  // build gives an empty result.
  if (id == 0 || id > impl_->shadingVertices.size()) return out;
  // An instance has no world corners stored, so they are computed here from the shared mesh and
  // the object's current matrix.
  if (const Object& o = impl_->objects[id - 1]; o.shared) {
    for (const Vec3& p : o.shared->positions) out.push_back(o.objectToWorld.point(p));
    return out;
  }
  const auto& sv = impl_->shadingVertices[id - 1];
  out.reserve(sv.size());
  for (const ShadingVertex& v : sv) out.push_back(v.position);
  return out;
}

// Each run of control characters becomes a single space, and spaces at the end are removed:
// "a\r\nb\n" becomes "a b".
std::string oneLine(std::string_view text) {
  std::string line;
  line.reserve(text.size());
  bool control = false;
  for (const char c : text) {
    // Without this cast, bytes of UTF-8 text above 0x7F would be negative where char is signed,
    // and would be taken for control characters.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) {
      if (!control) line.push_back(' ');
      control = true;
    } else {
      line.push_back(c);
      control = false;
    }
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

const std::vector<std::string>& Scene::warnings() const {
  return impl_->warnings;
}

const LoadStats& Scene::loadStats() const {
  return impl_->stats;
}

}  // namespace quorvane::scene
