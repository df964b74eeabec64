// The scanline path: every sample's primary hit becomes a shade context, and every enabled
// element writes its colour into its slot of the shade output through PostIllum.
#include "AppInternal.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace quorvane::max {

namespace fs = std::filesystem;
namespace mr = quorvane::mentalray;
using scene::Mat4;
using scene::Vec3;

namespace {

Point3 toPoint3(const Vec3& v) {
  return {v.x, v.y, v.z};
}
Vec3 toVec3(const Point3& p) {
  return {p.x, p.y, p.z};
}

Vec3 normalized(const Vec3& v) {
  float len = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  return len > 0 ? Vec3{v.x / len, v.y / len, v.z / len} : v;
}

/// What stays fixed over one render: the camera, the image and the objects' inverse transforms.
struct Frame {
  const scene::Scene* scene = nullptr;
  scene::Camera camera;
  int width = 0, height = 0;
  double tanHalfY = 0, tanHalfX = 0;
  bool orthographic = false;
  double magY = 0, magX = 0;        ///< orthographic: half the view's height and width
  Vec3 axis;                        ///< orthographic: the direction of every ray, unit
  bool hasMotion = false;           ///< an object or the camera moves
  std::vector<Mat4> worldToObject;  ///< by instance id

  /// Camera-space point to pixel coordinates (x right, y down) and depth.
  Vec3 toPixel(const Vec3& c) const {
    double depth = -c.z;
    double ndcX, ndcY;
    if (orthographic) {
      ndcX = c.x / magX;
      ndcY = c.y / magY;
    } else {
      if (depth <= 0) depth = 1e-12;
      ndcX = c.x / (depth * tanHalfX);
      ndcY = c.y / (depth * tanHalfY);
    }
    return {static_cast<float>((ndcX + 1) * 0.5 * width), static_cast<float>((1 - ndcY) * 0.5 * height),
            static_cast<float>(depth)};
  }

  /// The primary ray through image point (px, py), counted in pixels from the top left corner.
  scene::Ray primaryRay(double px, double py, const Vec3& eye) const {
    scene::Ray ray;
    if (orthographic) {
      const Vec3 onPlane{static_cast<float>((2 * px / width - 1) * magX),
                         static_cast<float>((1 - 2 * py / height) * magY), 0.0f};
      ray.org = camera.cameraToWorld.point(onPlane);
      ray.dir = axis;
      return ray;
    }
    const Vec3 dirCam{static_cast<float>((2 * px / width - 1) * tanHalfX),
                      static_cast<float>((1 - 2 * py / height) * tanHalfY), -1.0f};
    ray.org = eye;
    ray.dir = normalized(camera.cameraToWorld.vector(dirCam));
    return ray;
  }
};

/// Screen motion of the sample over one frame, when the scene moves.
class HostVelocity : public IShadeContextVelocity {
 public:
  Point3 velocity;
  Point3 GetVelocity() override { return velocity; }
};

/// One sample of the scanline renderer. One per render task; refilled for every sample.
class HostShadeContext : public ShadeContext {
 public:
  explicit HostShadeContext(const Frame& frame) : frame_(frame) {}

  void setBackground() {
    hit_ = nullptr;
    p_ = {};
    n_ = {};
    dist_ = 0;
    backFace = FALSE;
    velocity_.velocity = {};
    reset();
  }

  void setHit(const scene::Hit& hit) {
    hit_ = &hit;
    const Mat4& w2c = frame_.camera.worldToCamera;
    p_ = w2c.point(hit.point);
    n_ = normalized(w2c.vector(hit.normal));
    dist_ = hit.dist;
    backFace = hit.backFace ? TRUE : FALSE;
    velocity_.velocity = {};
    if (frame_.hasMotion) {
      // The surface's move relative to the camera's, so that the camera's own move shows too.
      Vec3 m = frame_.camera.relativeMotion(hit.point, frame_.scene->motionAt(hit));
      Vec3 next = w2c.point({hit.point.x + m.x, hit.point.y + m.y, hit.point.z + m.z});
      Vec3 a = frame_.toPixel(p_), b = frame_.toPixel(next);
      velocity_.velocity = {b.x - a.x, b.y - a.y, b.z - a.z};
    }
    reset();
  }

  Point3 P() override { return toPoint3(p_); }
  Point3 Normal() override { return toPoint3(n_); }
  Point3 UVW(int channel) override {
    if (hit_ == nullptr) return {};
    return toPoint3(frame_.scene->mapChannelAt(*hit_, channel));
  }
  Point3 PointTo(const Point3& p, RefFrame ito) override {
    if (ito == REF_CAMERA) return p;
    Vec3 w = frame_.camera.cameraToWorld.point(toVec3(p));
    if (ito == REF_OBJECT) w = toObject().point(w);
    return toPoint3(w);
  }
  Point3 VectorTo(const Point3& p, RefFrame ito) override {
    if (ito == REF_CAMERA) return p;
    Vec3 w = frame_.camera.cameraToWorld.vector(toVec3(p));
    if (ito == REF_OBJECT) w = toObject().vector(w);
    return toPoint3(w);
  }
  Point3 PointFrom(const Point3& p, RefFrame ifrom) override {
    if (ifrom == REF_CAMERA) return p;
    Vec3 w = ifrom == REF_OBJECT ? toWorld().point(toVec3(p)) : toVec3(p);
    return toPoint3(frame_.camera.worldToCamera.point(w));
  }
  Point3 VectorFrom(const Point3& p, RefFrame ifrom) override {
    if (ifrom == REF_CAMERA) return p;
    Vec3 w = ifrom == REF_OBJECT ? toWorld().vector(toVec3(p)) : toVec3(p);
    return toPoint3(frame_.camera.worldToCamera.vector(w));
  }
  float CamDist() override { return dist_; }

  // Every surface sample has a velocity: zero when nothing in the scene moves.
  BaseInterface* GetInterface(Interface_ID id) override {
    if (id == IID_SHADE_CONTEXT_VELOCITY && hit_ != nullptr) return &velocity_;
    return nullptr;
  }

 private:
  void reset() {
    filterMaps = TRUE;
    for (AColor& c : out.elementVals) c = AColor(0, 0, 0, 0);
  }
  const Mat4& toObject() const {
    static const Mat4 identity;
    if (hit_ == nullptr || hit_->instanceId >= frame_.worldToObject.size()) return identity;
    return frame_.worldToObject[hit_->instanceId];
  }
  const Mat4& toWorld() const {
    static const Mat4 identity;
    if (hit_ == nullptr || hit_->object == nullptr) return identity;
    return hit_->object->objectToWorld;
  }

  const Frame& frame_;
  const scene::Hit* hit_ = nullptr;
  Vec3 p_, n_;
  float dist_ = 0;
  HostVelocity velocity_;
};

/// Stands for the material of a hit: the elements only ask whether there is one.
struct SurfaceShader {
  int unused = 0;
} surfaceShader;

}  // namespace

RenderResult Application::renderScanline(scene::Scene& scene, const ScanlineOptions& options,
                                         const std::filesystem::path& exr) {
  Impl& d = *impl_;
  RenderResult result;
  result.timings.pluginLoad = d.loadSeconds;
  if (options.width <= 0)
    throw HostError("scanline option width: must be positive, not " + std::to_string(options.width));
  if (options.height < 0) throw HostError("scanline option height: must not be negative");
  if (options.samplesPerPixel < 1)
    throw HostError("scanline option samplesPerPixel: must be at least 1, not " +
                    std::to_string(options.samplesPerPixel));
  if (options.threads < 0) throw HostError("scanline option threads: must not be negative");

  std::vector<IRenderElement*> list = d.enabledElements();
  if (list.empty()) throw HostError("render: no enabled render element");
  if (list.size() > N_MAX_RENDER_ELEMENTS)
    throw HostError("render: " + std::to_string(list.size()) +
                    " enabled render elements, the scanline renderer takes " +
                    std::to_string(N_MAX_RENDER_ELEMENTS));
  d.checkLayerNames(list);
  std::vector<MaxRenderElement*> elements;
  for (IRenderElement* e : list) {
    auto* m = dynamic_cast<MaxRenderElement*>(e);
    if (m == nullptr)
      throw HostError("render element " + inQuotes(e->ElementName()) +
                      ": not a render element of the scanline renderer");
    elements.push_back(m);
    result.elementNames.emplace_back(e->ElementName());
  }

  Clock::time_point start = Clock::now();
  Frame frame;
  frame.scene = &scene;
  frame.width = options.width;
  try {
    if (options.frame) scene.setFrame(*options.frame);
    frame.camera = scene.camera(options.camera);
    frame.camera.check();
    frame.height = options.height > 0
                       ? options.height
                       : mr::imageHeight(options.width, frame.camera.aspect, mr::kMaxImageSide);
    frame.camera.aspect = static_cast<double>(frame.width) / frame.height;
    frame.camera.check();
    mr::checkImageMemory(frame.width, frame.height, elements.size());
  } catch (const scene::SceneError& e) {
    throw HostError(e.what());
  } catch (const mr::RenderError& e) {
    throw HostError(e.what());
  }
  TimeValue t = frameToTicks(scene.frame(), scene.framesPerSecond());
  frame.tanHalfY = std::tan(frame.camera.yfov * 0.5);
  frame.tanHalfX = frame.tanHalfY * frame.width / frame.height;
  frame.orthographic = frame.camera.orthographic;
  frame.magY = frame.camera.ymag;
  frame.magX = frame.camera.xmag();
  frame.axis = normalized(frame.camera.cameraToWorld.vector({0.0f, 0.0f, -1.0f}));
  frame.hasMotion = frame.camera.moving;
  frame.worldToObject.resize(scene.objects().size() + 1);
  for (const scene::Object& o : scene.objects()) {
    if (o.instanceId >= frame.worldToObject.size()) frame.worldToObject.resize(o.instanceId + 1);
    frame.worldToObject[o.instanceId] = o.worldToObject();
    frame.hasMotion = frame.hasMotion || o.animated;
  }
  for (std::size_t i = 0; i < elements.size(); ++i) {
    elements[i]->RenderBegin(t);
    elements[i]->SetShadeOutputIndex(static_cast<int>(i));
  }
  result.timings.translation = secondsSince(start);

  // The samples of a pixel lie on a square grid: the largest that the asked-for count fills.
  const int grid =
      std::max(1, static_cast<int>(std::floor(std::sqrt(static_cast<double>(options.samplesPerPixel)))));
  const int samples = grid * grid;
  result.images.resize(elements.size());
  for (std::size_t i = 0; i < elements.size(); ++i) {
    mr::Image& image = result.images[i];
    image.name = result.elementNames[i];
    image.width = frame.width;
    image.height = frame.height;
    image.samplesPerPixel = samples;
    image.averaged = samples > 1;
    image.rgba.assign(static_cast<std::size_t>(frame.width) * frame.height * 4, 0.0f);
  }

  start = Clock::now();
  const float weight = 1.0f / static_cast<float>(samples);
  const Vec3 eye = frame.camera.position();
  std::atomic<std::uint64_t> rays{0}, hits{0};

  auto renderRows = [&](const tbb::blocked_range<int>& rows) {
    HostShadeContext sc(frame);
    sc.out.nElements = static_cast<int>(elements.size());
    IllumParams hitIllum;
    hitIllum.pShader = reinterpret_cast<Shader*>(&surfaceShader);
    IllumParams backgroundIllum;
    scene::Hit hit;
    std::uint64_t cast = 0, met = 0;
    for (int y = rows.begin(); y != rows.end(); ++y) {
      for (int x = 0; x < frame.width; ++x) {
        for (int s = 0; s < samples; ++s) {
          double px = x + (s % grid + 0.5) / grid;
          double py = y + (s / grid + 0.5) / grid;
          const scene::Ray ray = frame.primaryRay(px, py, eye);
          ++cast;
          IllumParams* ip = &backgroundIllum;
          if (scene.intersect(ray, hit)) {
            sc.setHit(hit);
            ip = &hitIllum;
            ++met;
          } else {
            sc.setBackground();
          }
          std::size_t at = (static_cast<std::size_t>(y) * frame.width + x) * 4;
          for (std::size_t e = 0; e < elements.size(); ++e) {
            elements[e]->PostIllum(sc, *ip);
            const AColor& c = sc.out.elementVals[e];
            float* dst = &result.images[e].rgba[at];
            dst[0] += c.r * weight;
            dst[1] += c.g * weight;
            dst[2] += c.b * weight;
            dst[3] += c.a * weight;
          }
        }
      }
    }
    rays.fetch_add(cast, std::memory_order_relaxed);
    hits.fetch_add(met, std::memory_order_relaxed);
  };

  int threads = options.threads > 0 ? options.threads : tbb::this_task_arena::max_concurrency();
  try {
    tbb::task_arena arena(threads);
    arena.execute([&] { tbb::parallel_for(tbb::blocked_range<int>(0, frame.height, 4), renderRows); });
  } catch (const std::exception& e) {
    for (MaxRenderElement* m : elements) m->RenderEnd(t);
    throw HostError(std::string("scanline render: ") + e.what());
  }
  result.timings.render = secondsSince(start);
  for (MaxRenderElement* m : elements) m->RenderEnd(t);

  result.camera = frame.camera;
  result.stats.primaryRays = rays.load();
  result.stats.primaryHits = hits.load();
  result.stats.shaderCalls = rays.load() * elements.size();
  result.stats.seconds = result.timings.render;
  result.stats.threads = threads;
  result.stats.camera = frame.camera;
  result.framesPerSecond = scene.framesPerSecond();

  if (options.region) {
    // The scanline path renders the frame whole; the output keeps only the region.
    const mr::PixelRegion& r = *options.region;
    if (r.x0 < 0 || r.y0 < 0 || r.x1 > frame.width || r.y1 > frame.height || r.width() <= 0 ||
        r.height() <= 0)
      throw HostError("region " + std::to_string(r.x0) + "," + std::to_string(r.y0) + "," +
                      std::to_string(r.x1) + "," + std::to_string(r.y1) + " is not a part of the " +
                      std::to_string(frame.width) + "x" + std::to_string(frame.height) + " image");
    for (mr::Image& image : result.images) {
      std::vector<float> crop(static_cast<std::size_t>(r.width()) * r.height() * 4);
      for (int y = 0; y < r.height(); ++y)
        std::copy_n(&image.rgba[(static_cast<std::size_t>(y + r.y0) * image.width + r.x0) * 4],
                    static_cast<std::size_t>(r.width()) * 4,
                    &crop[static_cast<std::size_t>(y) * r.width() * 4]);
      image.rgba = std::move(crop);
      image.fullWidth = image.width;
      image.fullHeight = image.height;
      image.originX = r.x0;
      image.originY = r.y0;
      image.width = r.width();
      image.height = r.height();
    }
  }

  // The settings for the header come from the elements' translation, as mental ray would get them.
  std::vector<mr::ShaderInstance> instances;
  fs::path declarationFile = options.declarationFile;
  if (declarationFile.empty()) {
    const fs::path library = findShaderLibrary();
    if (!library.empty()) declarationFile = library.parent_path() / "QuorvaneShader.mi";
  }
  std::error_code ec;
  bool described = false;
  if (!declarationFile.empty() && fs::is_regular_file(declarationFile, ec)) {
    try {
      instances = translate(declarationFile, scene.frame(), scene.framesPerSecond());
      described = true;
    } catch (const HostError&) {
      // Without a translation the header names the classes only.
    }
  }
  describeImages(result, d.enabledClasses(), described ? &instances : nullptr, options.output, scene, true);

  if (!exr.empty()) writeOutput(exr, result, options.output, scene);
  return result;
}

}  // namespace quorvane::max
