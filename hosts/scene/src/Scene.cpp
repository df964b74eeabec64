// Scene: frames, camera, BVH construction and closest-hit casts.
#include "SceneImpl.h"

#include <algorithm>
#include <cmath>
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

void Scene::Impl::build() {
  if (rtc != nullptr) rtcReleaseScene(rtc);
  rtc = rtcNewScene(device);
  rtcSetSceneFlags(rtc, RTC_SCENE_FLAG_ROBUST);
  rtcSetSceneBuildQuality(rtc, RTC_BUILD_QUALITY_HIGH);
  committed = false;
  worldPositions.assign(objects.size(), {});
  shadingVertices.assign(objects.size(), {});
  castGeometry.assign(objects.size(), {});
  motionMatrix.assign(objects.size(), {});
  for (std::size_t i = 0; i < objects.size(); ++i) {
    const Object& o = objects[i];
    const Mat4 normalMatrix = o.objectToWorld.inverse().transposed();
    auto& wp = worldPositions[i];
    auto& sv = shadingVertices[i];
    wp.resize(o.positions.size());
    sv.resize(o.positions.size());
    for (std::size_t v = 0; v < o.positions.size(); ++v) {
      wp[v] = o.objectToWorld.point(o.positions[v]);
      if (!withinRange(wp[v]))
        throw SceneError("object \"" + o.name + "\" has a vertex at (" + std::to_string(wp[v].x) + ", " +
                         std::to_string(wp[v].y) + ", " + std::to_string(wp[v].z) +
                         "), beyond the coordinates the renderer traces (" + kMaxCoordinateText + ")");
      sv[v] = {wp[v], normalized(normalMatrix.vector(v < o.normals.size() ? o.normals[v] : Vec3{0, 0, 1}))};
    }
    castGeometry[i] = {o.triangles.data(), sv.data(), o.instanceId};
    const Mat4 mm = o.objectToWorldNext * o.worldToObject();
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 4; ++c) motionMatrix[i][r * 4 + c] = static_cast<float>(mm.m[r][c]);

    RTCGeometry g = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
    auto* vb = static_cast<float*>(rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3,
                                                           3 * sizeof(float), wp.size()));
    auto* ib = static_cast<unsigned*>(rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3,
                                                              3 * sizeof(unsigned), o.triangles.size()));
    if (vb == nullptr || ib == nullptr) {
      rtcReleaseGeometry(g);
      throw SceneError("ray tracing buffers could not be allocated for object \"" + o.name + "\"");
    }
    for (std::size_t v = 0; v < wp.size(); ++v) {
      vb[3 * v] = wp[v].x;
      vb[3 * v + 1] = wp[v].y;
      vb[3 * v + 2] = wp[v].z;
    }
    for (std::size_t t = 0; t < o.triangles.size(); ++t)
      for (int k = 0; k < 3; ++k) ib[3 * t + k] = o.triangles[t][k];
    rtcCommitGeometry(g);
    rtcAttachGeometryByID(rtc, g, static_cast<unsigned>(i));
    rtcReleaseGeometry(g);
  }
  rtcCommitScene(rtc);
  if (rtcGetDeviceError(device) != RTC_ERROR_NONE) throw SceneError("the scene's BVH could not be built");
  committed = true;

  if (!cameraSet) {
    // Framing camera: looks down -z at the centre of the bounds from far enough to see them whole.
    Vec3 lo{std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
            std::numeric_limits<float>::max()};
    Vec3 hi{-lo.x, -lo.y, -lo.z};
    for (const auto& wpObj : worldPositions)
      for (const Vec3& p : wpObj) {
        lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
        hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
      }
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
  if (ext == ".gltf" || ext == ".glb") haveGltfCamera = readGltfCamera(file, gltfCamera);

  importWithAssimp(file, *s.impl_);
  if (ext == ".gltf" || ext == ".glb") {
    s.impl_->fileCamera = haveGltfCamera;
    s.impl_->cameraSet = haveGltfCamera;
    if (haveGltfCamera) s.impl_->camera = gltfCamera;
  }
  Impl& m = *s.impl_;
  m.framesPerSecond = options.framesPerSecond.value_or(m.fileFramesPerSecond.value_or(30.0));
  m.frame = options.frame.value_or(s.startFrame());
  try {
    m.evaluateFrame();
    m.build();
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
  impl_->objects.push_back(std::move(object));
  impl_->objectNode.push_back(-1);
  impl_->committed = false;
  return impl_->objects.back().instanceId;
}

void Scene::setCamera(const Camera& camera) {
  impl_->camera = camera;
  impl_->cameraSet = true;
}

void Scene::commit() {
  impl_->build();
}

void Scene::setFrame(double frame) {
  if (!std::isfinite(frame)) throw SceneError("frame must be finite");
  if (frame == impl_->frame && impl_->committed) return;
  impl_->frame = frame;
  impl_->evaluateFrame();
  impl_->build();
}

double Scene::frame() const {
  return impl_->frame;
}
double Scene::framesPerSecond() const {
  return impl_->framesPerSecond;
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
  Vec3 lo{std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
          std::numeric_limits<float>::max()};
  Vec3 hi{-lo.x, -lo.y, -lo.z};
  for (const auto& wp : impl_->worldPositions)
    for (const Vec3& p : wp) {
      lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
      hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
    }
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

const std::vector<Vec3>& Scene::worldPositions(std::uint32_t id) const {
  static const std::vector<Vec3> none;
  if (id == 0 || id > impl_->worldPositions.size()) return none;
  return impl_->worldPositions[id - 1];
}

}  // namespace quorvane::scene
