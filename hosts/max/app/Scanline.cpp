// The scanline path: every sample's primary hit becomes a shade context, and every enabled
// element writes its colour into its slot of the shade output through PostIllum.
#include "AppInternal.h"

#include <quorvane/mentalray/RenderPlan.h>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <optional>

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

/// The scanline options as the renderer's: checked and derived by the same rules.
mr::RenderOptions renderRequest(const ScanlineOptions& options) {
  mr::RenderOptions request;
  request.width = options.width;
  request.height = options.height;
  request.samplesPerPixel = options.samplesPerPixel;
  request.threads = options.threads;
  request.frame = options.frame;
  request.camera = options.camera;
  request.region = options.region;
  return request;
}

/// The enabled elements as the scanline renderer takes them, their names noted in the result.
std::vector<MaxRenderElement*> scanlineElements(const std::vector<IRenderElement*>& list,
                                                RenderResult& result) {
  std::vector<MaxRenderElement*> elements;
  for (IRenderElement* e : list) {
    auto* m = dynamic_cast<MaxRenderElement*>(e);
    if (m == nullptr)
      throw HostError("render element " + inQuotes(e->ElementName()) +
                      ": not a render element of the scanline renderer");
    elements.push_back(m);
    result.elementNames.emplace_back(e->ElementName());
  }
  return elements;
}

/// The frame of a view: its projection and the objects' inverse transforms.
void prepareFrame(Frame& frame, const scene::Scene& scene, const mr::RenderView& view) {
  frame.scene = &scene;
  frame.camera = view.camera;
  frame.width = view.width;
  frame.height = view.height;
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
}

/// Every sample of the plan on every pixel of the frame, each element's colour averaged into its
/// image, rows on all threads of the arena.
class ScanlineKernel {
 public:
  ScanlineKernel(const scene::Scene& scene, const Frame& frame, const mr::SamplePlan& plan,
                 const std::vector<MaxRenderElement*>& elements, std::vector<mr::Image>& images)
      : scene_(scene),
        frame_(frame),
        plan_(plan),
        elements_(elements),
        images_(images),
        weight_(1.0f / static_cast<float>(plan.samples)),
        eye_(frame.camera.position()) {}

  void operator()(const tbb::blocked_range<int>& rows) const {
    HostShadeContext sc(frame_);
    sc.out.nElements = static_cast<int>(elements_.size());
    IllumParams hitIllum;
    hitIllum.pShader = reinterpret_cast<Shader*>(&surfaceShader);
    IllumParams backgroundIllum;
    scene::Hit hit;
    std::uint64_t cast = 0, met = 0;
    for (int y = rows.begin(); y != rows.end(); ++y)
      for (int x = 0; x < frame_.width; ++x)
        for (int s = 0; s < plan_.samples; ++s) {
          // The sample positions of the ray-traced path, in its own precision.
          const float px = static_cast<float>(x) + plan_.offsets[s][0];
          const float py = static_cast<float>(y) + plan_.offsets[s][1];
          const scene::Ray ray = frame_.primaryRay(px, py, eye_);
          ++cast;
          IllumParams* ip = &backgroundIllum;
          if (scene_.intersect(ray, hit)) {
            sc.setHit(hit);
            ip = &hitIllum;
            ++met;
          } else {
            sc.setBackground();
          }
          addSample(sc, *ip, (static_cast<std::size_t>(y) * frame_.width + x) * 4);
        }
    rays_.fetch_add(cast, std::memory_order_relaxed);
    hits_.fetch_add(met, std::memory_order_relaxed);
  }

  std::uint64_t rays() const { return rays_.load(); }
  std::uint64_t hits() const { return hits_.load(); }

 private:
  void addSample(HostShadeContext& sc, IllumParams& ip, std::size_t at) const {
    for (std::size_t e = 0; e < elements_.size(); ++e) {
      elements_[e]->PostIllum(sc, ip);
      const AColor& c = sc.out.elementVals[e];
      float* dst = &images_[e].rgba[at];
      dst[0] += c.r * weight_;
      dst[1] += c.g * weight_;
      dst[2] += c.b * weight_;
      dst[3] += c.a * weight_;
    }
  }

  const scene::Scene& scene_;
  const Frame& frame_;
  const mr::SamplePlan& plan_;
  const std::vector<MaxRenderElement*>& elements_;
  std::vector<mr::Image>& images_;
  const float weight_;
  const Vec3 eye_;
  mutable std::atomic<std::uint64_t> rays_{0}, hits_{0};
};

/// The scanline path renders the frame whole; the output keeps only the region.
void cropToRegion(std::vector<mr::Image>& images, const mr::PixelRegion& r) {
  for (mr::Image& image : images) {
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

/// The settings for the header come from the elements' translation, as mental ray would get
/// them: with the given declaration, else QuorvaneShader.mi beside the shader library. None when
/// there is no declaration or it does not translate; the header then names the classes only.
std::optional<std::vector<mr::ShaderInstance>> headerTranslation(Application& app, fs::path declarationFile,
                                                                 const scene::Scene& scene) {
  if (declarationFile.empty()) {
    const fs::path library = findShaderLibrary();
    if (!library.empty()) declarationFile = library.parent_path() / "QuorvaneShader.mi";
  }
  std::error_code ec;
  if (declarationFile.empty() || !fs::is_regular_file(declarationFile, ec)) return std::nullopt;
  try {
    return app.translate(declarationFile, scene.frame(), scene.framesPerSecond());
  } catch (const HostError&) {
    return std::nullopt;
  }
}

}  // namespace

RenderResult Application::renderScanline(scene::Scene& scene, const ScanlineOptions& options,
                                         const std::filesystem::path& exr) {
  Impl& d = *impl_;
  RenderResult result;
  result.timings.pluginLoad = d.loadSeconds;
  const mr::RenderOptions request = renderRequest(options);
  try {
    mr::checkRenderOptions(request);
  } catch (const mr::RenderError& e) {
    throw HostError(std::string("scanline options: ").append(e.what()));
  }

  std::vector<IRenderElement*> list = d.enabledElements();
  if (list.empty()) throw HostError("render: no enabled render element");
  if (list.size() > N_MAX_RENDER_ELEMENTS)
    throw HostError("render: " + std::to_string(list.size()) +
                    " enabled render elements, the scanline renderer takes " +
                    std::to_string(N_MAX_RENDER_ELEMENTS));
  d.checkLayerNames(list);
  const std::vector<MaxRenderElement*> elements = scanlineElements(list, result);

  Clock::time_point start = Clock::now();
  Frame frame;
  try {
    const mr::RenderView view = mr::renderView(scene, request);
    mr::checkImageMemory(view.width, view.height, elements.size());
    prepareFrame(frame, scene, view);
  } catch (const mr::RenderError& e) {
    throw HostError(e.what());
  }
  TimeValue t = frameToTicks(scene.frame(), scene.framesPerSecond());
  for (std::size_t i = 0; i < elements.size(); ++i) {
    elements[i]->RenderBegin(t);
    elements[i]->SetShadeOutputIndex(static_cast<int>(i));
  }
  result.timings.translation = secondsSince(start);

  // The samples of a pixel lie where the ray-traced path puts them, and all of them average.
  const mr::SamplePlan plan = mr::samplePlan(options.samplesPerPixel, false);
  result.images.resize(elements.size());
  for (std::size_t i = 0; i < elements.size(); ++i) {
    mr::Image& image = result.images[i];
    image.name = result.elementNames[i];
    image.width = frame.width;
    image.height = frame.height;
    image.samplesPerPixel = plan.samples;
    image.averaged = plan.samples > 1;
    image.rgba.assign(static_cast<std::size_t>(frame.width) * frame.height * 4, 0.0f);
  }

  start = Clock::now();
  const ScanlineKernel kernel(scene, frame, plan, elements, result.images);
  int threads = options.threads > 0 ? options.threads : tbb::this_task_arena::max_concurrency();
  try {
    tbb::task_arena arena(threads);
    arena.execute([&] {
      tbb::parallel_for(tbb::blocked_range<int>(0, frame.height, 4),
                        [&kernel](const tbb::blocked_range<int>& rows) { kernel(rows); });
    });
  } catch (const std::exception& e) {
    for (MaxRenderElement* m : elements) m->RenderEnd(t);
    throw HostError(std::string("scanline render: ") + e.what());
  }
  result.timings.render = secondsSince(start);
  for (MaxRenderElement* m : elements) m->RenderEnd(t);

  result.camera = frame.camera;
  result.stats.primaryRays = kernel.rays();
  result.stats.primaryHits = kernel.hits();
  result.stats.shaderCalls = kernel.rays() * elements.size();
  result.stats.seconds = result.timings.render;
  result.stats.threads = threads;
  result.stats.camera = frame.camera;
  result.framesPerSecond = scene.framesPerSecond();
  if (options.region) cropToRegion(result.images, *options.region);

  const std::optional<std::vector<mr::ShaderInstance>> instances =
      headerTranslation(*this, options.declarationFile, scene);
  describeImages(result.images, result.camera, d.enabledClasses(), instances ? &*instances : nullptr,
                 options.output, scene, true);

  if (!exr.empty()) writeOutput(exr, result, options.output, scene);
  return result;
}

}  // namespace quorvane::max
