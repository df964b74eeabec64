// Scene: frames, camera, BVH construction and closest-hit casts.
#include "SceneImpl.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <limits>

namespace quorvane::scene {

namespace {

inline Vec3 sub(const Vec3& a, const Vec3& b) {
  return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline Vec3 cross(const Vec3& a, const Vec3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline float dot(const Vec3& a, const Vec3& b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline Vec3 normalized(const Vec3& v) {
  const float l = std::sqrt(dot(v, v));
  return l > 0 ? Vec3{v.x / l, v.y / l, v.z / l} : v;
}
inline Vec3 interpolate(const Vec3& a, const Vec3& b, const Vec3& c, float u, float v) {
  const float w = 1.0f - u - v;
  return {w * a.x + u * b.x + v * c.x, w * a.y + u * b.y + v * c.y, w * a.z + u * b.z + v * c.z};
}

Vec3 lerp(const Vec3& a, const Vec3& b, double t) {
  return {static_cast<float>(a.x + (b.x - a.x) * t), static_cast<float>(a.y + (b.y - a.y) * t),
          static_cast<float>(a.z + (b.z - a.z) * t)};
}

std::array<double, 4> slerp(std::array<double, 4> a, std::array<double, 4> b, double t) {
  double c = a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
  if (c < 0) {
    for (double& x : b) x = -x;
    c = -c;
  }
  double wa = 1 - t, wb = t;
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
  if (t <= keys.front().time) return keys.front().value;
  if (t >= keys.back().time) return keys.back().value;
  const auto it =
      std::upper_bound(keys.begin(), keys.end(), t, [](double x, const Key& k) { return x < k.time; });
  const Key& b = *it;
  const Key& a = *(it - 1);
  const double span = b.time - a.time;
  return mix(a.value, b.value, span > 0 ? (t - a.time) / span : 0.0);
}

/// Decomposes a node's rest matrix into translation, rotation and scale, for the parts of a
/// transform that a track does not animate.
void decompose(const Mat4& m, Vec3& t, std::array<double, 4>& q, Vec3& s) {
  t = {static_cast<float>(m.m[0][3]), static_cast<float>(m.m[1][3]), static_cast<float>(m.m[2][3])};
  double sx = std::sqrt(m.m[0][0] * m.m[0][0] + m.m[1][0] * m.m[1][0] + m.m[2][0] * m.m[2][0]);
  const double sy = std::sqrt(m.m[0][1] * m.m[0][1] + m.m[1][1] * m.m[1][1] + m.m[2][1] * m.m[2][1]);
  const double sz = std::sqrt(m.m[0][2] * m.m[0][2] + m.m[1][2] * m.m[1][2] + m.m[2][2] * m.m[2][2]);
  double r[3][3];
  const double det = m.m[0][0] * (m.m[1][1] * m.m[2][2] - m.m[1][2] * m.m[2][1]) -
                     m.m[0][1] * (m.m[1][0] * m.m[2][2] - m.m[1][2] * m.m[2][0]) +
                     m.m[0][2] * (m.m[1][0] * m.m[2][1] - m.m[1][1] * m.m[2][0]);
  if (det < 0) sx = -sx;
  const double sc[3] = {sx, sy, sz};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[i][j] = sc[j] != 0 ? m.m[i][j] / sc[j] : (i == j ? 1 : 0);
  s = {static_cast<float>(sx), static_cast<float>(sy), static_cast<float>(sz)};
  const double tr = r[0][0] + r[1][1] + r[2][2];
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

const std::string kMaxCoordinateText = "magnitude up to 1e18";

bool withinRange(const Vec3& p) {
  return std::fabs(p.x) <= kMaxCoordinate && std::fabs(p.y) <= kMaxCoordinate && std::fabs(p.z) <= kMaxCoordinate;
}

bool sameMatrix(const Mat4& a, const Mat4& b) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      if (a.m[i][j] != b.m[i][j]) return false;
  return true;
}

}  // namespace

Scene::Impl::Impl() {
  device = rtcNewDevice(nullptr);
  if (device == nullptr) throw SceneError("ray tracing device could not be created");
  // Counts what Embree allocates, for the load's figures; it never refuses.
  rtcSetDeviceMemoryMonitorFunction(
      device,
      [](void* user, ssize_t bytes, bool) {
        auto* impl = static_cast<Impl*>(user);
        const std::int64_t now = impl->embreeBytes.fetch_add(bytes, std::memory_order_relaxed) + bytes;
        std::int64_t peak = impl->embreePeak.load(std::memory_order_relaxed);
        while (now > peak && !impl->embreePeak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
        }
        return true;
      },
      this);
}

Scene::Impl::~Impl() {
  if (rtc != nullptr) rtcReleaseScene(rtc);
  if (device != nullptr) rtcReleaseDevice(device);
}

Mat4 Scene::Impl::nodeWorld(int node, double ticks) const {
  Mat4 world;
  for (int n = node; n >= 0; n = nodes[n].parent) {
    const SceneNode& sn = nodes[n];
    Mat4 local = sn.local;
    if (sn.animated()) {
      Vec3 t, s;
      std::array<double, 4> q;
      decompose(sn.local, t, q, s);
      if (!sn.positions.empty()) t = sample<VectorKey, Vec3>(sn.positions, ticks, lerp);
      if (!sn.scalings.empty()) s = sample<VectorKey, Vec3>(sn.scalings, ticks, lerp);
      if (!sn.rotations.empty()) q = sample<RotationKey, std::array<double, 4>>(sn.rotations, ticks, slerp);
      local = Mat4::trs(t, q, s);
    }
    world = local * world;
  }
  return world;
}

void Scene::Impl::evaluateFrame() {
  const double ticksNow = frame / framesPerSecond * ticksPerSecond;
  const double ticksNext = (frame + 1) / framesPerSecond * ticksPerSecond;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    if (objectNode[i] < 0) continue;
    Object& o = objects[i];
    o.objectToWorld = nodeWorld(objectNode[i], ticksNow);
    o.objectToWorldNext = nodeWorld(objectNode[i], ticksNext);
    o.animated = !sameMatrix(o.objectToWorld, o.objectToWorldNext);
  }
}

std::array<Vec3, 2> Scene::Impl::placeObject(std::size_t i) {
  const Object& o = objects[i];
  const Mat4 normalMatrix = o.objectToWorld.inverse().transposed();
  auto& sv = shadingVertices[i];
  // Same size, same storage: Embree keeps reading the vertices where they are.
  sv.resize(o.positions.size());
  const std::size_t n = o.positions.size();
  // World-space corners, each vertex on its own: the same result in any order and on any thread.
  constexpr float kHuge = std::numeric_limits<float>::max();
  const std::array<Vec3, 2> empty{Vec3{kHuge, kHuge, kHuge}, Vec3{-kHuge, -kHuge, -kHuge}};
  std::atomic<bool> outOfRange{false};
  const std::array<Vec3, 2> box = tbb::parallel_reduce(
      tbb::blocked_range<std::size_t>(0, n, 1 << 14), empty,
      [&](const tbb::blocked_range<std::size_t>& range, std::array<Vec3, 2> b) {
        for (std::size_t v = range.begin(); v != range.end(); ++v) {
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
  if (outOfRange.load()) {
    // The first such vertex, for the message.
    for (const ShadingVertex& v : sv)
      if (!withinRange(v.position))
        throw SceneError("object \"" + o.name + "\" has a vertex at (" + std::to_string(v.position.x) + ", " +
                         std::to_string(v.position.y) + ", " + std::to_string(v.position.z) +
                         "), beyond the coordinates the renderer traces (" + kMaxCoordinateText + ")");
  }
  castGeometry[i] = {o.triangles.data(), sv.data(), o.instanceId};
  const Mat4 mm = o.objectToWorldNext * o.worldToObject();
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) motionMatrix[i][r * 4 + c] = static_cast<float>(mm.m[r][c]);
  return box;
}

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

void Scene::Impl::build() {
  const auto t0 = std::chrono::steady_clock::now();
  if (rtc != nullptr) rtcReleaseScene(rtc);
  rtc = nullptr;
  committed = false;
  shadingVertices.assign(objects.size(), {});
  castGeometry.assign(objects.size(), {});
  motionMatrix.assign(objects.size(), {});
  objectBounds.assign(objects.size(), {});
  stats.vertexBytes = stats.indexBytes = 0;
  bool anyMoving = false;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    const Object& o = objects[i];
    objectBounds[i] = placeObject(i);
    anyMoving = anyMoving || (objectNode[i] >= 0 && movesOverTime(nodes, objectNode[i]));
    stats.vertexBytes += shadingVertices[i].size() * sizeof(ShadingVertex) + o.positions.size() * sizeof(Vec3) +
                         o.normals.size() * sizeof(Vec3) + o.colors.size() * sizeof(Vec3);
    for (const auto& set : o.uvSets) stats.vertexBytes += set.size() * sizeof(Vec3);
    stats.indexBytes += o.triangles.size() * sizeof(o.triangles[0]);
  }
  gatherBounds();
  const auto t1 = std::chrono::steady_clock::now();

  // Embree reads the corners and the triangles where they are: the positions inside the shading
  // vertices (one stride further on, the normal keeps the last position's 16-byte read inside the
  // array) and the objects' own index arrays.
  embreePeak.store(embreeBytes.load());
  rtc = rtcNewScene(device);
  // A scene with animation keeps a BVH per object, so that a new frame refits the moving
  // objects' trees and leaves the others as they are.
  rtcSetSceneFlags(rtc, anyMoving ? (RTC_SCENE_FLAG_ROBUST | RTC_SCENE_FLAG_DYNAMIC) : RTC_SCENE_FLAG_ROBUST);
  rtcSetSceneBuildQuality(rtc, RTC_BUILD_QUALITY_HIGH);
  static_assert(sizeof(ShadingVertex) == 24 && offsetof(ShadingVertex, position) == 0);
  static_assert(sizeof(std::array<std::uint32_t, 3>) == 12);
  for (std::size_t i = 0; i < objects.size(); ++i) {
    const Object& o = objects[i];
    static ShadingVertex none[1];  // stands for an empty array, which has no address
    RTCGeometry g = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
    if (objectNode[i] >= 0 && movesOverTime(nodes, objectNode[i]))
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
  rtcCommitScene(rtc);
  if (rtcGetDeviceError(device) != RTC_ERROR_NONE) throw SceneError("the scene's BVH could not be built");
  committed = true;
  const auto t2 = std::chrono::steady_clock::now();
  stats.convertSeconds += std::chrono::duration<double>(t1 - t0).count();
  stats.bvhSeconds = std::chrono::duration<double>(t2 - t1).count();
  stats.bvhBytes = static_cast<std::size_t>(std::max<std::int64_t>(0, embreePeak.load()));

  if (!cameraSet) {
    // Framing camera: looks down -z at the centre of the bounds from far enough to see them whole.
    Vec3 lo = boundsLo, hi = boundsHi;
    if (lo.x > hi.x) lo = hi = {};
    const Vec3 c{(lo.x + hi.x) / 2, (lo.y + hi.y) / 2, (lo.z + hi.z) / 2};
    const Vec3 d = sub(hi, lo);
    const double radius = std::max(0.5 * std::sqrt(dot(d, d)), 1e-3);
    const double yfov = 45.0 * 3.14159265358979323846 / 180.0;
    const double distance = radius / std::sin(yfov / 2) * 1.05;
    camera = Camera::lookAt({c.x, c.y, static_cast<float>(c.z + distance)}, c, {0, 1, 0}, yfov, 4.0 / 3.0);
    camera.znear = distance * 1e-3;
    camera.zfar = distance * 10 + radius;
    camera.source = "framing";
    camera.check();
  }
}

Scene::Scene() : impl_(std::make_unique<Impl>()) {}
Scene::~Scene() = default;
Scene::Scene(Scene&&) noexcept = default;
Scene& Scene::operator=(Scene&&) noexcept = default;

Scene Scene::load(const std::filesystem::path& file, const LoadOptions& options) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) throw SceneError(file.string() + ": scene file not found");
  if (std::filesystem::is_directory(file, ec))
    throw SceneError(file.string() + ": is a directory, not a scene file");
  if (options.framesPerSecond && !(*options.framesPerSecond > 0 && std::isfinite(*options.framesPerSecond)))
    throw SceneError(file.string() + ": frame rate must be positive and finite");
  if (options.frame && !std::isfinite(*options.frame))
    throw SceneError(file.string() + ": frame must be finite");
  Scene s;

  std::string ext = file.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  Camera gltfCamera;
  bool haveGltfCamera = false;
  // glTF cameras come from the file's own numbers: the importer's reading of them is not trusted.
  const auto t0 = std::chrono::steady_clock::now();
  if (ext == ".gltf" || ext == ".glb") haveGltfCamera = readGltfCamera(file, gltfCamera);
  s.impl_->stats.readSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

  if ((ext != ".gltf" && ext != ".glb") || !importGltf(file, *s.impl_)) importWithAssimp(file, *s.impl_);
  if (ext == ".gltf" || ext == ".glb") {
    s.impl_->fileCamera = haveGltfCamera;
    s.impl_->cameraSet = haveGltfCamera;
    if (haveGltfCamera) s.impl_->camera = gltfCamera;
  }
  if (ext == ".gltf" || ext == ".glb") s.impl_->metresPerUnit = 1.0;  // glTF's unit is the metre
  Impl& m = *s.impl_;
  m.framesPerSecond = options.framesPerSecond.value_or(m.fileFramesPerSecond.value_or(30.0));
  const double frame = options.frame.value_or(s.startFrame());
  // The scene is built at frame 0 and then moved to the frame asked for, so that a scene without
  // a camera is framed the same whichever frame is rendered.
  try {
    m.frame = 0;
    m.evaluateFrame();
    m.build();
    if (frame != 0) s.setFrame(frame);
    m.camera.check();
  } catch (const SceneError& e) {
    throw SceneError(file.string() + ": " + e.what());
  }
  return s;
}

std::uint32_t Scene::addObject(Object object) {
  object.instanceId = static_cast<std::uint32_t>(impl_->objects.size() + 1);
  if (object.name.empty()) object.name = "object" + std::to_string(object.instanceId);
  object.animated = !sameMatrix(object.objectToWorld, object.objectToWorldNext);
  for (const auto& t : object.triangles)
    for (auto v : t)
      if (v >= object.positions.size())
        throw SceneError("object \"" + object.name + "\": triangle index out of range");
  // The BVH reads the objects' own arrays, which may move now: it goes until the next commit.
  if (impl_->rtc != nullptr) rtcReleaseScene(impl_->rtc);
  impl_->rtc = nullptr;
  impl_->committed = false;
  impl_->objects.push_back(std::move(object));
  impl_->objectNode.push_back(-1);
  return impl_->objects.back().instanceId;
}

void Scene::setCamera(const Camera& camera) {
  impl_->camera = camera;
  impl_->cameraSet = true;
}

void Scene::commit() {
  impl_->stats = {};
  impl_->build();
}

void Scene::Impl::updateFrame() {
  std::vector<Mat4> before(objects.size()), beforeNext(objects.size());
  for (std::size_t i = 0; i < objects.size(); ++i)
    before[i] = objects[i].objectToWorld, beforeNext[i] = objects[i].objectToWorldNext;
  evaluateFrame();
  bool moved = false;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    const bool placeChanged = !sameMatrix(before[i], objects[i].objectToWorld);
    if (!placeChanged && sameMatrix(beforeNext[i], objects[i].objectToWorldNext)) continue;
    objectBounds[i] = placeObject(i);  // the motion changes even when the place does not
    if (!placeChanged) continue;
    RTCGeometry g = rtcGetGeometry(rtc, static_cast<unsigned>(i));
    rtcUpdateGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, 0);
    rtcCommitGeometry(g);
    moved = true;
  }
  if (moved) {
    gatherBounds();
    rtcCommitScene(rtc);
    if (rtcGetDeviceError(device) != RTC_ERROR_NONE) throw SceneError("the scene's BVH could not be updated");
  }
}

void Scene::setFrame(double frame) {
  if (!std::isfinite(frame)) throw SceneError("frame must be finite");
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
double Scene::startFrame() const {
  if (!impl_->firstKeyTicks) return 0;
  return *impl_->firstKeyTicks / impl_->ticksPerSecond * impl_->framesPerSecond;
}
const std::vector<Object>& Scene::objects() const {
  return impl_->objects;
}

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

Camera Scene::camera(const CameraOverride& o) const {
  Camera c = impl_->camera;
  if (o.empty()) return c;
  const Vec3 eye = o.position ? *o.position : c.position();
  Vec3 target;
  if (o.target) {
    target = *o.target;
  } else {
    const Vec3 forward = c.cameraToWorld.vector({0, 0, -1});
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
  r.source = "override";
  r.check();
  return r;
}

std::array<Vec3, 2> Scene::bounds() const {
  const Vec3 lo = impl_->boundsLo, hi = impl_->boundsHi;
  if (lo.x > hi.x) return {Vec3{}, Vec3{}};
  return {lo, hi};
}

std::size_t Scene::triangleCount() const {
  std::size_t n = 0;
  for (const auto& o : impl_->objects) n += o.triangles.size();
  return n;
}

int Scene::maxUvSets() const {
  std::size_t n = 0;
  for (const auto& o : impl_->objects) n = std::max(n, o.uvSets.size());
  return static_cast<int>(n);
}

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
  rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
  rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
  rtcIntersect1(impl_->rtc, &context, &rh);
  if (rh.hit.geomID == RTC_INVALID_GEOMETRY_ID) return false;

  const unsigned g = rh.hit.geomID;
  const CastGeometry& cg = impl_->castGeometry[g];
  const auto& tri = cg.triangles[rh.hit.primID];
  const ShadingVertex &a = cg.vertices[tri[0]], &b = cg.vertices[tri[1]], &c = cg.vertices[tri[2]];
  hit.dist = rh.ray.tfar;
  hit.u = rh.hit.u;
  hit.v = rh.hit.v;
  hit.primId = rh.hit.primID;
  hit.instanceId = cg.instanceId;
  hit.object = &impl_->objects[g];
  hit.point = interpolate(a.position, b.position, c.position, hit.u, hit.v);
  hit.geomNormal = normalized(cross(sub(b.position, a.position), sub(c.position, a.position)));
  hit.normal = normalized(interpolate(a.normal, b.normal, c.normal, hit.u, hit.v));
  hit.backFace = dot(hit.geomNormal, ray.dir) > 0;
  if (hit.backFace) {
    hit.geomNormal = {-hit.geomNormal.x, -hit.geomNormal.y, -hit.geomNormal.z};
    hit.normal = {-hit.normal.x, -hit.normal.y, -hit.normal.z};
  }
  return true;
}

Vec3 Scene::uvAt(const Hit& hit, int set) const {
  if (hit.object == nullptr || set < 0 || set >= static_cast<int>(hit.object->uvSets.size())) return {};
  const auto& uv = hit.object->uvSets[set];
  const auto& tri = hit.object->triangles[hit.primId];
  return interpolate(uv[tri[0]], uv[tri[1]], uv[tri[2]], hit.u, hit.v);
}

Vec3 Scene::colorAt(const Hit& hit) const {
  if (hit.object == nullptr || hit.object->colors.empty()) return {};
  const auto& c = hit.object->colors;
  const auto& tri = hit.object->triangles[hit.primId];
  return interpolate(c[tri[0]], c[tri[1]], c[tri[2]], hit.u, hit.v);
}

Vec3 Scene::mapChannelAt(const Hit& hit, int channel) const {
  return channel == 0 ? colorAt(hit) : uvAt(hit, channel - 1);
}

Vec3 Scene::motionAt(const Hit& hit) const {
  if (hit.object == nullptr || !hit.object->animated) return {};
  const auto& m = impl_->motionMatrix[hit.instanceId - 1];
  const Vec3& p = hit.point;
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
  s.motion = motionAt(hit);
  s.worldToCamera = camera.worldToCamera;
  if (hit.object != nullptr) {
    s.objectToWorld = hit.object->objectToWorld;
    s.worldToObject = hit.object->worldToObject();
    s.uvw.resize(hit.object->uvSets.size() + 1);
    for (std::size_t k = 0; k < s.uvw.size(); ++k) s.uvw[k] = mapChannelAt(hit, static_cast<int>(k));
  }
  return s;
}

void* Scene::nativeHandle() const {
  return impl_->rtc;
}

const CastGeometry* Scene::castGeometry() const {
  return impl_->committed ? impl_->castGeometry.data() : nullptr;
}

std::vector<Vec3> Scene::worldPositions(std::uint32_t id) const {
  std::vector<Vec3> out;
  if (id == 0 || id > impl_->shadingVertices.size()) return out;
  const auto& sv = impl_->shadingVertices[id - 1];
  out.reserve(sv.size());
  for (const ShadingVertex& v : sv) out.push_back(v.position);
  return out;
}

const LoadStats& Scene::loadStats() const {
  return impl_->stats;
}

}  // namespace quorvane::scene
