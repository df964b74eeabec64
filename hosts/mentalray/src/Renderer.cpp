// Loading a shader library, and rendering a scene with its instances on all
// cores: the calling order version, init (shader, then instances), shader per
// sample, exit (instances, then shader).
#include "Runtime.h"

#include <quorvane/mentalray/RenderPlan.h>
#include <quorvane/scene/FaultIn.h>

#include <dlfcn.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>

#include <unistd.h>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

namespace quorvane::mentalray {

namespace {

using ShaderFn = miBoolean (*)(miColor*, miState*, void*);
using InitFn = miBoolean (*)(miState*, void*, miBoolean*);
using ExitFn = miBoolean (*)(miState*, void*);
using VersionFn = int (*)();
using ModuleHandleFn = void (*)(void*);

std::mutex& renderMutex() {
  static std::mutex m;
  return m;
}

/// The module handle of this library itself, for the shader to bind the renderer functions from.
void* ownHandle() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&mi_query), &info) == 0 || info.dli_fname == nullptr) return nullptr;
  return dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
}

/// The map-channel data block of an object: an integer array from byte 24 (index, count, storage),
/// element k the texture space that holds 3ds Max map channel k. Channel k >= 1 is texture set k - 1;
/// channel 0 is the vertex colours, kept after the texture sets, or -1 when the object has none.
std::vector<std::uint8_t> mapChannelBlock(const scene::Object& o) {
  const std::int32_t sets = static_cast<std::int32_t>(o.geometry().uvSets.size());
  const std::int32_t count = sets + 1;
  std::vector<std::uint8_t> block(32 + 4 * static_cast<std::size_t>(count), 0);
  const std::int32_t index = 0;
  std::memcpy(block.data() + 24, &index, 4);
  std::memcpy(block.data() + 28, &count, 4);
  const std::int32_t channel0 = o.geometry().colors.empty() ? -1 : sets;
  std::memcpy(block.data() + 32, &channel0, 4);
  for (std::int32_t k = 1; k <= sets; ++k) {
    const std::int32_t set = k - 1;
    std::memcpy(block.data() + 32 + 4 * k, &set, 4);
  }
  return block;
}

/// The render threads' work: one call per tile. Renders run one at a time.
struct TileJob {
  void* body;
  void (*run)(void*, int);
  std::atomic<int> finished;
  int tileCount;
  /// With `inRows`, the tiles are taken in order from `next`, so that the rows of the image are
  /// finished from the top; `failed` stops the takers once a tile has thrown.
  bool inRows = false;
  std::atomic<int> next{0};
  std::atomic<bool> failed{false};
};
std::atomic<TileJob*> activeJob{nullptr};

bool averagesByDefault(const ShaderInstance& instance) {
  switch (instance.filter()) {
    case ShaderInstance::Filter::Average:
      return true;
    case ShaderInstance::Filter::Nearest:
      return false;
    case ShaderInstance::Filter::Automatic:
      break;
  }
  // The shader's module word names the pass: curvature (5) and thickness (6) are measured
  // quantities that anti-alias; the data passes keep one true sample per pixel.
  const int p = instance.declaration().findParam("module");
  if (p < 0 || instance.declaration().params[p].isArray ||
      instance.declaration().params[p].type != ParamType::Integer)
    return false;
  const auto word = static_cast<std::uint32_t>(instance.integer("module"));
  const int kind = (word & 0x00F00000u) != 0 ? static_cast<int>(word >> 24) : 0;
  return kind == 5 || kind == 6;
}

/// The bytes that a machine could give now: the kernel's estimate of available memory.
std::uint64_t availableMemory() {
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  std::uint64_t kib = 0;
  std::string unit;
  while (meminfo >> key >> kib >> unit)
    if (key == "MemAvailable:") return kib * 1024;
  const long pages = sysconf(_SC_AVPHYS_PAGES), page = sysconf(_SC_PAGESIZE);
  return pages > 0 && page > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page)
                               : UINT64_MAX;
}

std::string gigabytes(double bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f GB", bytes / 1e9);
  return text;
}

}  // namespace

int imageHeight(int width, double aspect, int maxHeight) {
  const double h = std::round(width / aspect);
  if (!(h <= maxHeight)) {
    char text[160];
    std::snprintf(
        text, sizeof text,
        "the camera's aspect ratio %g makes an image %d pixels wide %.0f pixels high, more than %d; "
        "give the height",
        aspect, width, h, maxHeight);
    throw RenderError(text);
  }
  return std::max(1, static_cast<int>(h));
}

std::string imageMemoryText(int width, int height, std::size_t layers) {
  const double bytes = static_cast<double>(width) * height * 4 * sizeof(float) * static_cast<double>(layers);
  return "an image of " + std::to_string(width) + " x " + std::to_string(height) + " pixels with " +
         std::to_string(layers) + (layers == 1 ? " layer" : " layers") + " needs " + gigabytes(bytes) +
         " of memory";
}

void checkImageMemory(int width, int height, std::size_t layers, std::uint64_t limit) {
  const double bytes = static_cast<double>(width) * height * 4 * sizeof(float) * static_cast<double>(layers);
  const std::uint64_t available = limit > 0 ? limit : availableMemory();
  if (bytes > static_cast<double>(available))
    throw RenderError(imageMemoryText(width, height, layers) + ", more than the " +
                      gigabytes(static_cast<double>(available)) + " available");
}

struct Renderer::Impl {
  std::filesystem::path path;
  ShaderDeclaration decl;
  void* library = nullptr;
  void* self = nullptr;
  ShaderFn shader = nullptr;
  InitFn init = nullptr;
  ExitFn exit = nullptr;
  int version = 0;
  RenderStats stats;

  ~Impl() {
    if (library != nullptr) dlclose(library);
    if (self != nullptr) dlclose(self);
  }
};

Renderer::Renderer(const std::filesystem::path& shaderLibrary, const ShaderDeclaration& declaration)
    : impl_(std::make_unique<Impl>()) {
  Impl& m = *impl_;
  m.path = shaderLibrary;
  m.decl = declaration;
  const std::string lib = shaderLibrary.string();
  std::error_code ec;
  if (!std::filesystem::exists(shaderLibrary, ec)) throw RenderError(lib + ": shader library not found");
  // A path without a directory would make dlopen search the system: always hand it a path.
  const std::string openPath = shaderLibrary.has_parent_path() ? lib : "./" + lib;
  m.library = dlopen(openPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (m.library == nullptr) {
    const char* why = dlerror();
    throw RenderError(lib + ": cannot load shader library: " + (why != nullptr ? why : "unknown reason"));
  }
  const std::string name = declaration.name;
  m.shader = reinterpret_cast<ShaderFn>(dlsym(m.library, name.c_str()));
  m.init = reinterpret_cast<InitFn>(dlsym(m.library, (name + "_init").c_str()));
  m.exit = reinterpret_cast<ExitFn>(dlsym(m.library, (name + "_exit").c_str()));
  auto versionFn = reinterpret_cast<VersionFn>(dlsym(m.library, (name + "_version").c_str()));
  auto setHandle = reinterpret_cast<ModuleHandleFn>(dlsym(m.library, "miSetModuleHandle"));
  if (m.shader == nullptr)
    throw RenderError(lib + ": shader library does not export shader \"" + name + "\"");
  if (versionFn == nullptr)
    throw RenderError(lib + ": shader library does not export \"" + name + "_version\"");

  m.self = ownHandle();
  if (setHandle != nullptr) {
    if (m.self == nullptr) throw RenderError(lib + ": the renderer cannot find its own module handle");
    setHandle(m.self);
  }

  m.version = versionFn();
  if (m.version != declaration.version)
    throw RenderError(lib + ": shader \"" + name + "\" has version " + std::to_string(m.version) + ", but " +
                      declaration.sourceFile.string() + " declares version " +
                      std::to_string(declaration.version));
}

Renderer::~Renderer() = default;
const ShaderDeclaration& Renderer::declaration() const {
  return impl_->decl;
}
int Renderer::libraryVersion() const {
  return impl_->version;
}
const RenderStats& Renderer::lastStats() const {
  return impl_->stats;
}

namespace {

/// Every instance must be of the renderer's own declaration.
void checkInstances(const ShaderDeclaration& decl, const std::vector<ShaderInstance>& instances) {
  for (const ShaderInstance& inst : instances) {
    if (inst.declaration().name != decl.name || inst.declaration().params.size() != decl.params.size())
      throw RenderError("shader instance \"" + inst.name() + "\" is of shader \"" + inst.declaration().name +
                        "\", not \"" + decl.name + "\"");
  }
}

/// The transpose of a to-world matrix's linear part: what takes normals from world space into
/// the matrix's own space.
detail::Affine normalMatrix(const scene::Mat4& toWorld) {
  detail::Affine a = detail::Affine::from(toWorld.transposed());
  for (int i = 0; i < 3; ++i) a.m[i * 4 + 3] = 0;
  return a;
}

/// The render's conversions and per-object data. Returns the most texture spaces an object
/// has (at least 1): the length of every thread's texture list.
int prepareObjects(detail::RenderContext& rc, scene::Scene& scene, const scene::Camera& camera) {
  rc.scene = &scene;
  rc.rtc = static_cast<RTCScene>(scene.nativeHandle());
  rc.geometry = scene.castGeometry();
  rc.worldToCamera = detail::Affine::from(camera.worldToCamera);
  rc.normalToCamera = normalMatrix(camera.cameraToWorld);
  rc.objects.resize(scene.objects().size());
  int maxSets = 1;
  for (std::size_t i = 0; i < scene.objects().size(); ++i) {
    const scene::Object& o = scene.objects()[i];
    rc.objects[i].worldToObject = detail::Affine::from(o.worldToObject());
    rc.objects[i].normalToObject = normalMatrix(o.objectToWorld);
    rc.objects[i].mapChannels = mapChannelBlock(o);
    const scene::Geometry& g = o.geometry();
    maxSets = std::max(maxSets, static_cast<int>(g.uvSets.size()) + (g.colors.empty() ? 0 : 1));
  }
  return maxSets;
}

/// The camera as the shader reads it, and the bound on a surface point's rounding that probes
/// step off by.
void prepareCamera(detail::RenderContext& rc, const scene::Scene& scene, const RenderView& view) {
  // A perspective camera spreads its rays over tan(fov/2) on either side of the axis at focal
  // distance 1; an orthographic one casts them parallel from a view xmag by ymag units wide on
  // either side of the axis, its full width the aperture as mental ray gives it.
  const scene::Camera& camera = view.camera;
  const bool orthographic = camera.orthographic;
  const double tanX = std::tan(camera.yfov * 0.5) * camera.aspect;
  rc.camera.orthographic = orthographic ? miTRUE : miFALSE;
  rc.camera.focal = 1.0f;
  rc.camera.aperture = static_cast<float>(orthographic ? 2.0 * camera.xmag() : 2.0 * tanX);
  rc.camera.aspect = static_cast<float>(camera.aspect);
  rc.camera.x_resolution = view.width;
  rc.camera.y_resolution = view.height;
  rc.camera.clip_min = static_cast<float>(camera.znear);
  rc.camera.clip_max = static_cast<float>(camera.zfar);
  const auto b = scene.bounds();
  const float extent =
      std::fmax(std::fmax(std::fmax(std::fabs(b[0].x), std::fabs(b[0].y)), std::fabs(b[0].z)),
                std::fmax(std::fmax(std::fabs(b[1].x), std::fabs(b[1].y)), std::fabs(b[1].z)));
  rc.selfHitScale = 64.0f * FLT_EPSILON;
  rc.selfHitFloor = rc.selfHitScale * extent * 1e-3f;
}

/// The shader's side of the instances: their parameter records, the renderer's function record
/// of each and one of the shader itself (for its own init and exit), and how each instance's
/// samples combine. The records point into each other: made in place, never copied.
struct ShaderRecords {
  std::vector<std::vector<std::uint8_t>> records;
  std::vector<detail::InstanceData> instanceData;
  std::vector<miFunction> functions;
  std::vector<char> averaged;  ///< 1: the instance averages its samples, 0: takes the centre one
  detail::InstanceData shaderWideData;
  miFunction shaderWide{};

  explicit ShaderRecords(const std::vector<ShaderInstance>& instances)
      : records(instances.size()),
        instanceData(instances.size()),
        functions(instances.size()),
        averaged(instances.size()) {
    for (std::size_t i = 0; i < instances.size(); ++i) {
      int fixed = 0;
      records[i] = instances[i].layout(&fixed);
      functions[i] = {};
      functions[i].function_decl = 1;
      functions[i].ghost_offs = 0;
      functions[i].param_size = fixed;
      functions[i].renderer = &instanceData[i];
      functions[i].parameters = records[i].data();
      averaged[i] = averagesByDefault(instances[i]) ? 1 : 0;
    }
    shaderWide.function_decl = 1;
    shaderWide.renderer = &shaderWideData;
  }
  ShaderRecords(const ShaderRecords&) = delete;
  ShaderRecords& operator=(const ShaderRecords&) = delete;

  std::size_t size() const { return functions.size(); }
  bool anyNearest() const {
    bool any = false;
    for (const char a : averaged) any = any || a == 0;
    return any;
  }
};

/// One context per render thread and one more, the last, for the calling thread: states linked
/// to each other and to the render, and a texture list of `textureSpaces` entries.
void prepareThreadContexts(std::vector<detail::ThreadContext>& contexts, detail::RenderContext& rc,
                           int textureSpaces) {
  for (std::size_t t = 0; t < contexts.size(); ++t) {
    detail::ThreadContext& c = contexts[t];
    c.render = &rc;
    c.tex.assign(static_cast<std::size_t>(textureSpaces), miVector{0, 0, 0});
    c.state.thread = static_cast<miInteger>(t);
    c.state.camera = &rc.camera;
    c.state.child = &c.child;
    c.state.user = &c;
    c.state.tex_list = c.tex.data();
    c.child.parent = &c.state;
    c.child.thread = c.state.thread;
    c.child.camera = &rc.camera;
    c.child.user = &c;
  }
}

/// One cleared image per instance, of the region's size.
std::vector<Image> makeImages(const std::vector<ShaderInstance>& instances, const ShaderRecords& shaders,
                              const RenderView& view, int samplesPerPixel) {
  const PixelRegion& region = view.region;
  std::vector<Image> images(instances.size());
  try {
    for (std::size_t i = 0; i < images.size(); ++i) {
      images[i].name = instances[i].name();
      images[i].width = region.width();
      images[i].height = region.height();
      images[i].originX = region.x0;
      images[i].originY = region.y0;
      images[i].fullWidth = view.width;
      images[i].fullHeight = view.height;
      images[i].averaged = shaders.averaged[i] != 0;
      images[i].samplesPerPixel = images[i].averaged ? samplesPerPixel : 1;
      // Each image's pages are faulted in on all cores, not by the one thread that clears it.
      const std::size_t values = static_cast<std::size_t>(region.width()) * region.height() * 4;
      images[i].rgba.reserve(values);
      scene::faultInOnAllCores(images[i].rgba.data(), values * sizeof(float));
      images[i].rgba.assign(values, 0.0f);
    }
  } catch (const std::bad_alloc&) {
    throw RenderError(imageMemoryText(region.width(), region.height(), images.size()) +
                      ", and that much could not be allocated");
  }
  return images;
}

/// Init once for the shader with no parameters, then once per instance when it asks for it. Exit
/// follows whatever happens once init has begun, a render thread that throws included: every
/// initialised instance, then the shader.
class InitExitGuard {
 public:
  InitExitGuard(InitFn init, ExitFn exit, detail::ThreadContext& context, ShaderRecords& shaders)
      : init_(init), exit_(exit), context_(context), shaders_(shaders), initialised_(shaders.size(), 0) {}
  InitExitGuard(const InitExitGuard&) = delete;
  InitExitGuard& operator=(const InitExitGuard&) = delete;
  ~InitExitGuard() { exitAll(); }

  void initAll() {
    if (init_ == nullptr) return;
    miBoolean perInstanceInit = miFALSE;
    context_.state.shader = &shaders_.shaderWide;
    init_(&context_.state, nullptr, &perInstanceInit);
    if (!perInstanceInit) return;
    for (std::size_t i = 0; i < shaders_.size(); ++i) {
      context_.state.shader = &shaders_.functions[i];
      miBoolean unused = miFALSE;
      init_(&context_.state, shaders_.functions[i].parameters, &unused);
      initialised_[i] = 1;
    }
  }

  void exitAll() {
    if (done_ || exit_ == nullptr) return;
    done_ = true;
    for (std::size_t i = 0; i < shaders_.size(); ++i) {
      if (!initialised_[i]) continue;
      context_.state.shader = &shaders_.functions[i];
      exit_(&context_.state, shaders_.functions[i].parameters);
    }
    context_.state.shader = &shaders_.shaderWide;
    exit_(&context_.state, nullptr);
  }

 private:
  InitFn init_;
  ExitFn exit_;
  detail::ThreadContext& context_;
  ShaderRecords& shaders_;
  std::vector<char> initialised_;
  bool done_ = false;
};

/// The primary ray through a point of the image, counted in pixels from the top left corner.
/// Camera space looks down -z. Perspective rays leave the eye; orthographic rays all take the
/// view axis, their origins on the camera's plane.
struct PrimaryRays {
  scene::Mat4 c2w;
  detail::Affine cameraToWorld;
  miVector eye{0, 0, 0};
  miVector axis{0, 0, -1};
  bool orthographic = false;
  double tanX = 0, tanY = 0, magX = 0, magY = 0;
  int width = 0, height = 0;

  explicit PrimaryRays(const RenderView& view)
      : c2w(view.camera.cameraToWorld),
        cameraToWorld(detail::Affine::from(c2w)),
        eye{static_cast<float>(c2w.m[0][3]), static_cast<float>(c2w.m[1][3]),
            static_cast<float>(c2w.m[2][3])},
        axis(cameraToWorld.vector(miVector{0.0f, 0.0f, -1.0f})),
        orthographic(view.camera.orthographic),
        tanX(std::tan(view.camera.yfov * 0.5) * view.camera.aspect),
        tanY(std::tan(view.camera.yfov * 0.5)),
        magX(view.camera.xmag()),
        magY(view.camera.ymag),
        width(view.width),
        height(view.height) {
    const float al = std::sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
    axis = {axis.x / al, axis.y / al, axis.z / al};
  }

  void through(float fx, float fy, miVector& org, miVector& dir) const {
    org = eye;
    dir = axis;
    if (orthographic) {
      const double cx = (2.0 * fx / width - 1.0) * magX, cy = (1.0 - 2.0 * fy / height) * magY;
      org = {static_cast<float>(c2w.m[0][3] + c2w.m[0][0] * cx + c2w.m[0][1] * cy),
             static_cast<float>(c2w.m[1][3] + c2w.m[1][0] * cx + c2w.m[1][1] * cy),
             static_cast<float>(c2w.m[2][3] + c2w.m[2][0] * cx + c2w.m[2][1] * cy)};
      return;
    }
    const miVector dirCam{static_cast<float>((2.0 * fx / width - 1.0) * tanX),
                          static_cast<float>((1.0 - 2.0 * fy / height) * tanY), -1.0f};
    dir = cameraToWorld.vector(dirCam);
    const float dl = std::sqrt(dir.x * dir.x + dir.y * dir.y + dir.z * dir.z);
    dir = {dir.x / dl, dir.y / dl, dir.z / dl};
  }
};

/// The state's view of the primary hit: the surface, its motion on the image and its texture
/// spaces; all zero when the ray met nothing.
void fillHitState(detail::ThreadContext& ctx, const scene::Scene& scene, const scene::Camera& camera,
                  const scene::Hit* hit) {
  miState& st = ctx.state;
  if (hit == nullptr) {
    st.dist = 0;
    st.point = {0, 0, 0};
    st.normal = {0, 0, 0};
    st.normal_geom = {0, 0, 0};
    st.inv_normal = miFALSE;
    st.instance = 0;
    st.motion = {0, 0, 0};
    st.tex_count = 0;
    for (miVector& v : ctx.tex) v = {0, 0, 0};
    return;
  }
  st.dist = hit->dist;
  st.point = {hit->point.x, hit->point.y, hit->point.z};
  st.normal = {hit->normal.x, hit->normal.y, hit->normal.z};
  st.normal_geom = {hit->geomNormal.x, hit->geomNormal.y, hit->geomNormal.z};
  st.inv_normal = hit->backFace ? miTRUE : miFALSE;
  st.instance = hit->instanceId;
  // The surface's own move made relative to the camera's: a still surface under a moving camera
  // moves on the image. The object's motion itself while the camera holds.
  const scene::Vec3 mo = camera.relativeMotion(hit->point, scene.motionAt(*hit));
  st.motion = {mo.x, mo.y, mo.z};
  const scene::Object& o = *hit->object;
  const int sets = static_cast<int>(o.geometry().uvSets.size());
  for (int k = 0; k < sets; ++k) {
    const scene::Vec3 uv = scene.uvAt(*hit, k);
    ctx.tex[k] = {uv.x, uv.y, uv.z};
  }
  if (!o.geometry().colors.empty()) {
    const scene::Vec3 c = scene.colorAt(*hit);
    ctx.tex[sets] = {c.x, c.y, c.z};
  }
  st.tex_count = sets + (o.geometry().colors.empty() ? 0 : 1);
}

/// The work of the render threads, one call per tile: every sample of a pixel traced once and
/// shaded for each instance that takes it, an averaging instance its strata, the others the
/// sample at the pixel centre.
class TileKernel {
 public:
  struct Setup {
    const scene::Scene& scene;
    const RenderView& view;
    const SamplePlan& plan;
    ShaderRecords& shaders;
    ShaderFn shader;
    std::vector<detail::ThreadContext>& contexts;
    std::vector<Image>& images;
    const RenderOptions& options;
  };

  explicit TileKernel(const Setup& s)
      : scene_(s.scene),
        camera_(s.view.camera),
        region_(s.view.region),
        rays_(s.view),
        plan_(s.plan),
        shaders_(s.shaders),
        shader_(s.shader),
        contexts_(s.contexts),
        images_(s.images),
        progress_(s.options.progress),
        rowsFinished_(s.options.rowsFinished),
        threads_(static_cast<int>(s.contexts.size()) - 1),
        tile_(s.options.tileSize),
        tilesX_((region_.width() + tile_ - 1) / tile_),
        tileRows_((region_.height() + tile_ - 1) / tile_),
        tileCount_(tilesX_ * tileRows_),
        invSpp_(1.0f / static_cast<float>(s.plan.samples)),
        tilesOfRow_(rowsFinished_ ? std::make_unique<std::atomic<int>[]>(static_cast<std::size_t>(tileRows_))
                                  : nullptr) {}

  int tileCount() const { return tileCount_; }

  void operator()(int t) {
    detail::ThreadContext& ctx = claimContext();
    const int x0 = region_.x0 + (t % tilesX_) * tile_, y0 = region_.y0 + (t / tilesX_) * tile_;
    const int x1 = std::min(x0 + tile_, region_.x1), y1 = std::min(y0 + tile_, region_.y1);
    for (int py = y0; py < y1; ++py)
      for (int px = x0; px < x1; ++px) renderPixel(ctx, px, py);
    ctx.busy.store(false, std::memory_order_release);
    if (tilesOfRow_) reportRows(t / tilesX_);
    reportProgress();
  }

 private:
  /// The context of this thread's slot in the arena. Slots pass between threads over time, so a
  /// tile claims its context with an atomic flag: that orders the threads that share one, and a
  /// context that is somehow taken is never used twice at once.
  detail::ThreadContext& claimContext() {
    int slot = tbb::this_task_arena::current_thread_index();
    if (slot < 0 || slot >= threads_) slot = threads_;
    detail::ThreadContext* claimed = &contexts_[static_cast<std::size_t>(slot)];
    while (claimed->busy.exchange(true, std::memory_order_acquire)) {
      claimed = &contexts_[static_cast<std::size_t>(slot = (slot + 1) % (threads_ + 1))];
    }
    return *claimed;
  }

  void renderPixel(detail::ThreadContext& ctx, int px, int py) {
    miState& st = ctx.state;
    const std::size_t pixel = (static_cast<std::size_t>(py - region_.y0) * region_.width() +
                               static_cast<std::size_t>(px - region_.x0)) *
                              4;
    for (int s = 0; s < plan_.raysPerPixel; ++s) {
      const float fx = static_cast<float>(px) + plan_.offsets[s][0];
      const float fy = static_cast<float>(py) + plan_.offsets[s][1];
      miVector org, dir;
      rays_.through(fx, fy, org, dir);

      scene::Ray ray;
      ray.org = {org.x, org.y, org.z};
      ray.dir = {dir.x, dir.y, dir.z};
      scene::Hit hit;
      ++ctx.primaryRays;
      const bool found = scene_.intersect(ray, hit);
      ctx.primaryHits += found ? 1 : 0;

      st.raster_x = fx;
      st.raster_y = static_cast<float>(rays_.height) - fy;
      st.org = org;
      st.dir = dir;
      st.parent = nullptr;
      st.child = &ctx.child;
      fillHitState(ctx, scene_, camera_, found ? &hit : nullptr);
      st.tex_list = ctx.tex.data();
      void* const pri = found ? detail::encodePrimitive(hit.instanceId, hit.primId) : nullptr;
      shadeSample(ctx, s, pri, org, pixel);
    }
  }

  void shadeSample(detail::ThreadContext& ctx, int s, void* pri, const miVector& org, std::size_t pixel) {
    miState& st = ctx.state;
    for (std::size_t i = 0; i < shaders_.size(); ++i) {
      const bool avg = shaders_.averaged[i] != 0;
      if (avg ? s >= plan_.samples : s != plan_.nearest) continue;
      st.shader = &shaders_.functions[i];
      st.pri = pri;
      st.org = org;
      miColor c{0, 0, 0, 0};
      shader_(&c, &st, shaders_.functions[i].parameters);
      ++ctx.shaderCalls;
      float* out = &images_[i].rgba[pixel];
      if (avg) {
        out[0] += c.r * invSpp_, out[1] += c.g * invSpp_, out[2] += c.b * invSpp_, out[3] += c.a * invSpp_;
      } else {
        out[0] = c.r, out[1] = c.g, out[2] = c.b, out[3] = c.a;
      }
    }
  }

  /// Counts a finished tile of a row of tiles; the thread that finishes the rows from the top up
  /// to some row says so. Each count is a read-modify-write, so the thread that sees a row whole
  /// sees every pixel its tiles wrote, and so does whoever it tells.
  void reportRows(int row) {
    if (tilesOfRow_[static_cast<std::size_t>(row)].fetch_add(1, std::memory_order_acq_rel) + 1 != tilesX_)
      return;
    int done = rowsDone_.load(std::memory_order_acquire);
    bool advanced = false;
    while (done < tileRows_ &&
           tilesOfRow_[static_cast<std::size_t>(done)].load(std::memory_order_acquire) == tilesX_) {
      if (rowsDone_.compare_exchange_weak(done, done + 1, std::memory_order_acq_rel)) {
        ++done;
        advanced = true;
      }
    }
    if (!advanced) return;
    try {
      rowsFinished_(std::min(done * tile_, region_.height()));
    } catch (...) {
    }
  }

  void reportProgress() {
    const int done = tilesDone_.fetch_add(1, std::memory_order_relaxed) + 1;
    bool idle = false;
    if (progress_ && reporting_.compare_exchange_strong(idle, true, std::memory_order_acquire)) {
      try {
        progress_(static_cast<double>(done) / tileCount_);
      } catch (...) {
      }
      reporting_.store(false, std::memory_order_release);
    }
  }

  const scene::Scene& scene_;
  const scene::Camera& camera_;
  const PixelRegion region_;
  const PrimaryRays rays_;
  const SamplePlan& plan_;
  ShaderRecords& shaders_;
  const ShaderFn shader_;
  std::vector<detail::ThreadContext>& contexts_;
  std::vector<Image>& images_;
  const std::function<void(double)>& progress_;
  const std::function<void(int)>& rowsFinished_;
  const int threads_, tile_, tilesX_, tileRows_, tileCount_;
  const float invSpp_;
  std::atomic<int> tilesDone_{0};
  std::atomic<bool> reporting_{false};
  /// Per row of tiles, its finished tiles; and the rows of tiles finished from the top.
  std::unique_ptr<std::atomic<int>[]> tilesOfRow_;
  std::atomic<int> rowsDone_{0};
};

/// Takes tiles in order until none is left or one has thrown.
void takeTiles(TileJob& job) {
  for (int t; !job.failed.load(std::memory_order_relaxed) &&
              (t = job.next.fetch_add(1, std::memory_order_relaxed)) < job.tileCount;) {
    try {
      job.run(job.body, t);
    } catch (...) {
      job.failed.store(true, std::memory_order_relaxed);
      throw;
    }
  }
}

/// Renders every tile on the arena's threads. Everything the render threads read was written
/// before; everything they write is read after. The job goes to them through an atomic and comes
/// back through another, so both hand-overs are explicit (and visible to race checkers, which do
/// not see the task scheduler's own synchronisation); the scheduler's tasks carry no data of the
/// render. A failure of a render thread comes back as a RenderError.
///
/// Where nobody waits for the rows, the scheduler splits the tiles among the threads, each thread
/// taking runs of neighbouring tiles (5 to 10 % quicker on the cheapest passes on 15 threads than
/// tiles taken in turn); where a writer waits for them, the tiles are taken in order, row by row.
void runTiles(tbb::task_arena& arena, TileKernel& kernel, bool inRows) {
  TileJob job{&kernel, [](void* k, int t) { (*static_cast<TileKernel*>(k))(t); }, {0}, kernel.tileCount()};
  job.inRows = inRows;
  activeJob.store(&job, std::memory_order_release);
  struct JobReset {
    ~JobReset() { activeJob.store(nullptr, std::memory_order_release); }
  } jobReset;
  try {
    arena.execute([&arena] {
      TileJob* const j = activeJob.load(std::memory_order_acquire);
      // In rows: one taker of tiles per thread of the arena.
      tbb::parallel_for(
          tbb::blocked_range<int>(0, j->inRows ? arena.max_concurrency() : j->tileCount, 1),
          [](const tbb::blocked_range<int>& range) {
            TileJob* job = activeJob.load(std::memory_order_acquire);
            if (!job->inRows) {
              for (int t = range.begin(); t != range.end(); ++t) job->run(job->body, t);
            } else {
              for (int taker = range.begin(); taker != range.end(); ++taker) takeTiles(*job);
            }
            job->finished.fetch_add(1, std::memory_order_release);
          },
          tbb::simple_partitioner());
    });
  } catch (const RenderError&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw RenderError("the render ran out of memory");
  } catch (const std::exception& e) {
    throw RenderError(std::string("the render failed: ") + e.what());
  }
  (void)job.finished.load(std::memory_order_acquire);
}

/// The counters of every context, the camera and the shader memory the render left behind,
/// reported and reclaimed.
RenderStats gatherStats(const std::vector<detail::ThreadContext>& contexts, const scene::Camera& camera,
                        std::uint64_t cellsBefore, std::chrono::steady_clock::time_point start) {
  RenderStats stats;
  for (const auto& c : contexts) {
    stats.primaryRays += c.primaryRays;
    stats.primaryHits += c.primaryHits;
    stats.probeRays += c.probeRays;
    stats.shaderCalls += c.shaderCalls;
  }
  stats.threads = static_cast<int>(contexts.size()) - 1;
  stats.camera = camera;
  stats.cellsAllocated = detail::cellsAllocated() - cellsBefore;
  stats.leakedCells = detail::reclaimLiveCells();
  for (const std::string& cell : stats.leakedCells)
    detail::log(LogLevel::Error, "shader memory not released after exit, reclaimed: " + cell);
  stats.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return stats;
}

}  // namespace

std::vector<Image> Renderer::render(scene::Scene& scene, const std::vector<ShaderInstance>& instances,
                                    const RenderOptions& options) {
  Impl& m = *impl_;
  // Options and instances first: nothing of the shader runs on a bad request.
  checkRenderOptions(options);
  checkInstances(m.decl, instances);

  std::lock_guard<std::mutex> renderLock(renderMutex());
  const auto t0 = std::chrono::steady_clock::now();
  const std::uint64_t cellsBefore = detail::cellsAllocated();
  const RenderView view = renderView(scene, options);
  checkImageMemory(view.region.width(), view.region.height(), instances.size(), options.memoryLimit);

  detail::RenderContext rc;
  const int textureSpaces = prepareObjects(rc, scene, view.camera);
  prepareCamera(rc, scene, view);
  ShaderRecords shaders(instances);

  const int threads = options.threads > 0 ? options.threads : tbb::this_task_arena::max_concurrency();
  tbb::task_arena arena(threads);
  std::vector<detail::ThreadContext> contexts(static_cast<std::size_t>(threads) + 1);
  prepareThreadContexts(contexts, rc, textureSpaces);
  const SamplePlan plan = samplePlan(options.samplesPerPixel, shaders.anyNearest());
  std::vector<Image> images = makeImages(instances, shaders, view, plan.samples);
  // A failure from here on tells whoever reads the images before they go.
  struct ImagesGone {
    const RenderOptions& options;
    bool rendered = false;
    ~ImagesGone() {
      if (!rendered && options.renderFailed) options.renderFailed();
    }
  } imagesGone{options};
  if (options.imagesMade) options.imagesMade(images, view.camera);

  detail::activeRender.store(&rc, std::memory_order_release);
  struct ActiveReset {
    ~ActiveReset() { detail::activeRender.store(nullptr, std::memory_order_release); }
  } activeReset;
  InitExitGuard lifecycle(m.init, m.exit, contexts.back(), shaders);
  lifecycle.initAll();
  TileKernel kernel({scene, view, plan, shaders, m.shader, contexts, images, options});
  runTiles(arena, kernel, static_cast<bool>(options.rowsFinished));
  lifecycle.exitAll();

  m.stats = gatherStats(contexts, view.camera, cellsBefore, t0);
  imagesGone.rendered = true;
  if (options.progress) options.progress(1.0);
  return images;
}

}  // namespace quorvane::mentalray
